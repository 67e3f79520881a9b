// What the two readers share once a ticket or description file has been read: the look-up of
// the received file that it names, and the end of an entry that names no file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "dos/dos_files.h"

namespace zandrel {

// The received file is opened as records of this size, for reading only.
inline constexpr std::size_t kReceivedRecordSize = 128;

// A received file found in the inbound folder and open.
struct ReceivedFile {
  dos::DirEntry entry;  // what the look-up reported
  std::unique_ptr<dos::RecordFile> file;
};

// Looks up `names` in their order in the inbound folder, for the entry of slot EntryCount, and
// opens the first file found. A name that is empty, a path or a pattern names no file there,
// and one that is no regular file (a symbolic link, FIFO, socket or device) counts as missing.
// The entry's ReceivedBytes and FoundAs are the file's; nothing is shown or logged.
std::optional<ReceivedFile> LookUpReceivedFile(RunContext& run, std::span<const std::string> names);

// The messages of a file that is not in the inbound folder, naming `name`, and the entry of
// slot EntryCount dropped as file-not-found.
void DropMissing(RunContext& run, std::string_view name);

// Looks up the FileName of slot EntryCount, as read: the file found, or the messages of a
// missing file, the entry dropped and nothing returned.
std::optional<ReceivedFile> FindReceivedFile(RunContext& run);

// The values of an entry whose ticket or description file named no file.
void StampNoFile(FileEntry& entry);

}  // namespace zandrel
