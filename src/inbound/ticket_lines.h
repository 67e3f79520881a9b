// The lines of a ticket that are taken from wherever they stand, past the four keys and the
// last line too: each a key in any letter case and a blank, then its value.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// The values of those lines, each key's in the order of its lines (the first one only, unless
// the key takes every line).
struct AnywhereLines {
  std::vector<std::string> size, crc, lfile, fullname, from, pw, replaces;

  // The value of the first line of `values`' key; nullopt when the ticket has none.
  static std::optional<std::string_view> First(const std::vector<std::string>& values) {
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

// What a line of such a key gives after the key and its blanks.
enum class AnywhereValue {
  kWord,  // the first word
  kRest,  // the rest of the line, without the blanks at its end
};

struct AnywhereKey {
  std::string_view key;  // matched in any letter case
  AnywhereValue value;
  std::vector<std::string> AnywhereLines::*values;
  bool every = false;  // every line of the key is kept, not only the first
};

inline constexpr std::array<AnywhereKey, 7> kAnywhereKeys = {{
    {"Size", AnywhereValue::kWord, &AnywhereLines::size},
    {"Crc", AnywhereValue::kWord, &AnywhereLines::crc},
    {"Lfile", AnywhereValue::kRest, &AnywhereLines::lfile},
    {"Fullname", AnywhereValue::kRest, &AnywhereLines::fullname},
    {"From", AnywhereValue::kWord, &AnywhereLines::from},
    {"Pw", AnywhereValue::kWord, &AnywhereLines::pw},
    {"Replaces", AnywhereValue::kWord, &AnywhereLines::replaces, true},
}};

// Takes `line` into `lines` when it is a line of one of kAnywhereKeys that is still wanted.
void TakeAnywhereLine(std::string_view line, AnywhereLines& lines);

}  // namespace zandrel
