// The block in which the buffered files read and write, and the DOS end-of-file mark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zandrel::dos {

inline constexpr std::size_t kBlockSize = 64 * 1024;
inline constexpr std::uint8_t kEndOfFile = 0x1A;

}  // namespace zandrel::dos
