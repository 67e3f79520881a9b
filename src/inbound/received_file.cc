// The received file that a ticket or description names, looked up in the inbound folder.
#include "inbound/received_file.h"

#include <string>

#include "report/run_log.h"

namespace zandrel {

std::optional<ReceivedFile> LookUpReceivedFile(RunContext& run,
                                               std::span<const std::string> names) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const std::optional<dos::DirEntry> found =
        run.files.LookUpName(run.settings.InboundDir.view(), name);
    if (!found) continue;
    // Opened where the look-up found it, read only, and only as a regular file.
    std::unique_ptr<dos::RecordFile> file =
        run.files.OpenRecords(*found, platform::OpenMode::kReadRegular, kReceivedRecordSize);
    if (!file) continue;
    entry.ReceivedBytes = file->ByteSize();
    entry.FoundAs = std::string(found->name());
    return ReceivedFile{*found, std::move(file)};
  }
  return std::nullopt;
}

void DropMissing(RunContext& run, std::string_view name) {
  EntryTable& entries = run.entries;
  // Kept apart: the entry leaves its slot before the last message.
  const std::string shown(name);
  run.console.SetTextColour(kWarningColour);
  LogLine(run, "- File Not in InBound Directory: " + shown);
  run.console.WriteLine("-> File Not Found: " + shown);
  run.console.SetTextColour(kProgressColour);
  entries[entries.EntryCount()].Outcome = EntryOutcome::kFileNotFound;
  entries.DropEntry();
  LogLine(run, "* File Not Found: " + shown);
}

std::optional<ReceivedFile> FindReceivedFile(RunContext& run) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  entry.GivenName = entry.FileName.str();
  entry.WholeName = entry.GivenName;
  const std::string names[] = {entry.GivenName};
  std::optional<ReceivedFile> found = LookUpReceivedFile(run, names);
  if (!found) DropMissing(run, entry.GivenName);
  return found;
}

void StampNoFile(FileEntry& entry) {
  entry.NamesNoFile = true;
  entry.SizeBlocks = 0;
  entry.DateText = "01/01/85";
  entry.DayNumber = 0;
}

}  // namespace zandrel
