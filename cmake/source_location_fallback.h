// clang before 15 with the GNU standard library has no std::source_location (the library needs
// a builtin that such a clang lacks). This stand-in, force-included by CMakeLists.txt only when
// the compiler's own does not build, gives the same file and line of the call site through the
// builtins that clang has, so a failure keeps the code location that the g++ build reports.
#pragma once

#include <cstdint>
#include <source_location>
#include <version>

#if !defined(__cpp_lib_source_location)
namespace std {  // NOLINT: completes the standard library where it falls short

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           uint_least32_t line = __builtin_LINE(),
                                           uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }

  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};

}  // namespace std
#endif
