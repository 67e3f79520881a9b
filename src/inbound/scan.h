// The inbound scan: every ticket file, then every description file, into the entry table.
#pragma once

#include <memory>

#include "common/run_context.h"
#include "dos/dos_files.h"

namespace zandrel {

// Returns with at least one entry, or ends the run with "No Files to Process" and code 0.
void ScanInbound(RunContext& run);

// What the scan makes of a ticket or description file that its search found.
enum class SourceState {
  kToRead,      // opened, for its reader
  kEmpty,       // passed over unopened: empty, a folder, or a name that is no plain name
  kNotRegular,  // passed over like an empty file: a symbolic link, FIFO, socket or device
};
// Opens `file` of the inbound folder into `text` when it is to be read.
SourceState ExamineSource(RunContext& run, const dos::DirEntry& file,
                          std::unique_ptr<dos::TextReader>& text);

}  // namespace zandrel
