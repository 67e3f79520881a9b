// The Replaces masks of REPLACE TICKET.
#include "dirfile/replaces_mask.h"

#include <cstddef>

#include "common/entry_table.h"
#include "dos/dos_path.h"

namespace zandrel {

bool ReplacesMaskUsable(std::string_view mask) {
  return mask.empty() || (mask.front() != '*' && mask.front() != '?');
}

bool ReplacesMaskMatches(std::string_view mask, std::string_view padded) {
  if (mask.empty()) return false;
  const std::string name = UnpaddedName(padded);
  // Greedy, coming back only to the last '*': every '*' before it has matched as little as
  // it can, which is as good as any.
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_name = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || dos::FoldChar(mask[m]) == dos::FoldChar(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace zandrel
