#include "platform/failure.h"

#include <string_view>

namespace zandrel::platform {

std::uint32_t CodeLocation(const SourceLocation& where) {
  // FNV-1a over the file's base name and the line: stable across builds and checkouts.
  std::string_view file = where.file_name();
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  for (const char c : file) mix(static_cast<std::uint8_t>(c));
  for (std::uint32_t line = where.line(); line != 0; line >>= 8) mix(line & 0xFF);
  return hash;
}

void FailRun(ErrorNumber number, SourceLocation where) {
  throw RunFailed{number, CodeLocation(where)};
}

}  // namespace zandrel::platform
