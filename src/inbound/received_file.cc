// The received file that a ticket or description names, looked up in the inbound folder.
#include "inbound/received_file.h"

#include <string>

#include "report/run_log.h"

namespace zandrel {

std::optional<ReceivedFile> FindReceivedFile(RunContext& run) {
  EntryTable& entries = run.entries;
  // Kept apart: the entry leaves its slot before the last message.
  FileEntry& entry = entries[entries.EntryCount()];
  const std::string name = entry.FileName.str();
  entry.GivenName = name;
  std::optional<dos::DirEntry> found;
  if (!name.empty()) found = run.files.LookUpName(run.settings.InboundDir.view(), name);
  if (found) {
    // Opened where the look-up found it, read only, and only as a regular file.
    std::unique_ptr<dos::RecordFile> file =
        run.files.OpenRecords(*found, platform::OpenMode::kReadRegular, kReceivedRecordSize);
    if (file) {
      entry.ReceivedBytes = file->ByteSize();
      return ReceivedFile{*found, std::move(file)};
    }
  }

  run.console.SetTextColour(kWarningColour);
  LogLine(run, "- File Not in InBound Directory: " + name);
  run.console.WriteLine("-> File Not Found: " + name);
  run.console.SetTextColour(kProgressColour);
  entry.Outcome = EntryOutcome::kFileNotFound;
  entries.DropEntry();
  LogLine(run, "* File Not Found: " + name);
  return std::nullopt;
}

void StampNoFile(FileEntry& entry) {
  entry.NamesNoFile = true;
  entry.SizeBlocks = 0;
  entry.DateText = "01/01/85";
  entry.DayNumber = 0;
}

}  // namespace zandrel
