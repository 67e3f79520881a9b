// Putting the entry table in order of area names.
#pragma once

#include <cstddef>

#include "common/run_context.h"

namespace zandrel {

void OrderEntries(RunContext& run);
// Shell sort with halving gaps over slots 1 to count.
void SortByArea(EntryTable& table, std::size_t count);

}  // namespace zandrel
