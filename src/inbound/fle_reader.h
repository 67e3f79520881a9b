// A description file (*.FLE) into the entry of slot EntryCount.
#pragma once

#include <string_view>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "inbound/line_source.h"

namespace zandrel {

// `description` is the description file the scan found and opened; the reader closes it.
void ReadFleFile(RunContext& run, dos::TextReader& description);

// Stores the values of the description file's key lines in `entry`: an "Area" line with the
// two lines after it, and "Origin:" lines, until the last line or a key count of exactly 2.
void TakeFleLines(LineSource& lines, FileEntry& entry);

}  // namespace zandrel
