// Taking the lines of a ticket that may stand anywhere in it, by the table of their keys.
#include "inbound/ticket_lines.h"

#include <algorithm>

#include "inbound/line_source.h"

namespace zandrel {
namespace {

// The value after the key and its blanks.
std::string_view ValueAfter(std::string_view line, std::size_t key_length, AnywhereValue form) {
  std::string_view rest = line.substr(key_length);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  if (form == AnywhereValue::kWord) return rest.substr(0, rest.find(' '));
  return WithoutTrailingBlanks(rest);
}

}  // namespace

void TakeAnywhereLine(std::string_view line, AnywhereLines& lines) {
  for (const AnywhereKey& key : kAnywhereKeys) {
    const std::size_t length = key.key.size();
    if (line.size() <= length || line[length] != ' ' || !BeginsWithFolded(line, key.key)) {
      continue;
    }
    std::vector<std::string>& values = lines.*key.values;
    if (key.every || values.empty()) values.emplace_back(ValueAfter(line, length, key.value));
    return;
  }
}

}  // namespace zandrel
