// A ticket file (*.TIC) into the entry of slot EntryCount.
#pragma once

#include <string_view>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "inbound/line_source.h"
#include "inbound/ticket_lines.h"

namespace zandrel {

// `ticket` is the ticket the scan found and opened; the reader closes it.
void ReadTicFile(RunContext& run, dos::TextReader& ticket);

// Stores the values of the ticket's key lines in `entry`: every line but the last, while fewer
// than four keys have been counted; the File value whole, without its trailing blanks, in
// WholeName. With `anywhere` (a setting that needs them) every line is read, for the lines
// that may stand anywhere.
void TakeTicLines(LineSource& lines, FileEntry& entry, AnywhereLines* anywhere = nullptr);

}  // namespace zandrel
