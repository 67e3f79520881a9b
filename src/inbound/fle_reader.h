// A description file (*.FLE) into the entry of slot EntryCount.
#pragma once

#include <string_view>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "inbound/line_source.h"

namespace zandrel {

// `name` is the description file's name as the scan's search reported it.
void ReadFleFile(RunContext& run, std::string_view name);

// Stores the values of the description file's key lines in `entry`: an "Area" line with the
// two lines after it, and "Origin:" lines, until the last line or a key count of exactly 2.
void TakeFleLines(LineSource& lines, FileEntry& entry);

}  // namespace zandrel
