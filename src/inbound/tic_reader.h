// A ticket file (*.TIC) into the entry of slot EntryCount.
#pragma once

#include <string_view>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "inbound/line_source.h"

namespace zandrel {

// `name` is the ticket's name as the scan's search reported it.
void ReadTicFile(RunContext& run, std::string_view name);

// Stores the values of the ticket's key lines in `entry`: every line but the last, while fewer
// than four keys have been counted.
void TakeTicLines(LineSource& lines, FileEntry& entry);

}  // namespace zandrel
