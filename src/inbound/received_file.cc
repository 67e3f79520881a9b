#include "inbound/received_file.h"

#include <string>

namespace zandrel {

namespace {
constexpr int kWarningColour = 14;
constexpr int kProgressColour = 15;
}  // namespace

std::optional<ReceivedFile> FindReceivedFile(RunContext& run) {
  EntryTable& entries = run.entries;
  // Kept apart: the entry is released before the last message.
  const std::string name = entries[entries.EntryCount()].FileName.str();
  std::optional<platform::DirEntry> found;
  if (!name.empty()) found = run.files.LookUpName(run.settings.InboundDir.view(), name);
  if (found) {
    std::unique_ptr<platform::RecordFile> file = run.files.OpenRegularRecords(
        run.settings.InboundDir.str() + found->name, kReceivedRecordSize);
    if (file) return ReceivedFile{*found, std::move(file)};
  }

  run.console.SetTextColour(kWarningColour);
  LogLine(run, "- File Not in InBound Directory: " + name);
  run.console.WriteLine("-> File Not Found: " + name);
  run.console.SetTextColour(kProgressColour);
  entries.DropEntry();
  LogLine(run, "* File Not Found: " + name);
  return std::nullopt;
}

void StampNoFile(FileEntry& entry) {
  entry.SizeBlocks = 0;
  entry.DateText = "01/01/85";
  entry.DayNumber = 0;
}

}  // namespace zandrel
