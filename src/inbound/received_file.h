// What the two readers share once a ticket or description file has been read: the look-up of
// the received file that it names, and the end of an entry that names no file.
#pragma once

#include <cstddef>
#include <optional>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "platform/dos_files.h"

namespace zandrel {

// Looks up the FileName of slot EntryCount, as read, in the inbound folder. A name that is
// empty, a path or a pattern names no file there. When the file is missing the warning is
// shown and logged, the entry is dropped, and nothing is returned.
std::optional<platform::DirEntry> FindReceivedFile(RunContext& run);

// The received file is opened as records of this size, for reading and writing.
inline constexpr std::size_t kReceivedRecordSize = 128;

// The values of an entry whose ticket or description file named no file.
void StampNoFile(FileEntry& entry);

}  // namespace zandrel
