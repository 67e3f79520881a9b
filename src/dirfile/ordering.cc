// Area order of the entry table: a Shell sort with halving gaps, whose exact exchanges decide
// the order of entries that share an area.
#include "dirfile/ordering.h"

#include <algorithm>
#include <string_view>

namespace zandrel {
namespace {

// Byte by byte as unsigned values; a name that is a prefix of the other comes first.
bool AreaGreater(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < common; ++k) {
    const auto x = static_cast<unsigned char>(a[k]);
    const auto y = static_cast<unsigned char>(b[k]);
    if (x != y) return x > y;
  }
  return a.size() > b.size();
}

}  // namespace

void OrderEntries(RunContext& run) {
  if (run.entries.EntryCount() > 0) SortByArea(run.entries, run.entries.EntryCount());
}

void SortByArea(EntryTable& table, std::size_t count) {
  for (std::size_t gap = count / 2; gap > 0; gap /= 2) {
    for (std::size_t i = gap + 1; i <= count; ++i) {
      // j steps down by gap while it stays above 0.
      for (std::size_t j = i - gap;; j -= gap) {
        if (!AreaGreater(table[j].Area.view(), table[j + gap].Area.view())) break;
        table.ExchangeEntries(j, j + gap);
        if (j <= gap) break;
      }
    }
  }
}

}  // namespace zandrel
