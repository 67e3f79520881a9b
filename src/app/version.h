// The program's version text and its own credit texts.
#pragma once

#include <string_view>

namespace zandrel {

// "2.6f" and the byte 0xE1, drawn as a sharp s in code page 437.
inline constexpr std::string_view kVersion{"2.6f\xE1", 5};

}  // namespace zandrel
