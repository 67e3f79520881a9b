// What every open file shares: the copy of a range through a buffer, for a platform that has no
// better way, and the way through wrappers to the platform's own file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace zandrel::platform {

Status FileHandle::CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length,
                            std::uint64_t at, std::uint64_t& copied) {
  copied = 0;
  if (length == 0) return kOk;
  constexpr std::uint64_t kBuffer = 256 * 1024;
  const auto size = static_cast<std::size_t>(std::min(length, kBuffer));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  while (copied < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - copied));
    std::size_t got = 0;
    if (const Status error = source.ReadAt(from + copied, {buffer.get(), want}, got)) return error;
    if (got == 0) break;  // the source ends here
    std::size_t written = 0;
    const Status error = WriteAt(at + copied, {buffer.get(), got}, written);
    copied += written;
    if (error) return error;
    if (got < want) break;
  }
  return kOk;
}

FileHandle& Unwrapped(FileHandle& file) {
  FileHandle* inner = &file;
  while (FileHandle* below = inner->Wrapped()) inner = below;
  return *inner;
}

}  // namespace zandrel::platform
