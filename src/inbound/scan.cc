// The inbound scan: every *.TIC and *.FLE file handed to its reader, in the order of their names.
#include "inbound/scan.h"

#include <string>
#include <string_view>

#include "common/run_end.h"
#include "dos/dos_path.h"
#include "inbound/fle_reader.h"
#include "inbound/tic_reader.h"
#include "report/run_log.h"

namespace zandrel {

namespace {

using Reader = void (*)(RunContext&, dos::TextReader&);

SourceStatus StatusOf(SourceState state) {
  switch (state) {
    case SourceState::kToRead:
      return SourceStatus::kRead;
    case SourceState::kEmpty:
      return SourceStatus::kEmpty;
    case SourceState::kNotRegular:
      break;
  }
  return SourceStatus::kNotRegular;
}

// One search of the inbound folder, each non-empty file found handed to `read` while the table
// has room; then the empty line that closes the group.
void ScanFiles(RunContext& run, SourceKind kind, std::string_view pattern,
               std::string_view none_found, Reader read) {
  const std::vector<dos::DirEntry> found =
      run.files.FindFiles(run.settings.InboundDir.str() + std::string(pattern));
  if (found.empty()) {
    run.console.WriteLine(none_found);
    run.console.WriteLine();
  }
  for (const dos::DirEntry& file : found) {
    if (run.entries.EntryCount() >= EntryTable::kSlots) {
      // The search is not continued: nothing more is asked of the files it found.
      run.sources.push_back({std::string(file.name()), kind, SourceStatus::kNotRead});
      continue;
    }
    std::unique_ptr<dos::TextReader> text;
    const SourceState state = ExamineSource(run, file, text);
    run.sources.push_back({std::string(file.name()), kind, StatusOf(state)});
    if (state != SourceState::kToRead) continue;
    run.entries.CountSlot(file.name());
    read(run, *text);
  }
  run.console.WriteLine();
}

}  // namespace

SourceState ExamineSource(RunContext& run, const dos::DirEntry& file,
                          std::unique_ptr<dos::TextReader>& text) {
  text.reset();
  // A folder, an empty file, or a name that would lead out of the inbound folder: never opened.
  if (file.size == 0 || file.is_folder || !dos::IsPlainName(file.name())) {
    return SourceState::kEmpty;
  }
  // Opened where the search found it: read only, and only as a regular file.
  text = run.files.OpenText(file, platform::OpenMode::kReadRegular);
  return text ? SourceState::kToRead : SourceState::kNotRegular;
}

void ScanInbound(RunContext& run) {
  run.entries.Clear();
  run.sources.clear();
  run.console.WriteLine("Reading *.TIC Files....");
  ScanFiles(run, SourceKind::kTic, "*.TIC", "No *.TIC files in inbound directory", ReadTicFile);
  run.console.WriteLine("Reading *.FLE Files....");
  ScanFiles(run, SourceKind::kFle, "*.FLE", "No *.FLE files in inbound directory", ReadFleFile);
  if (run.entries.EntryCount() > 0) return;

  if (run.LogEnabled) {
    LogLine(run, "- No Files to Process");
    LogEndRun(run);
  }
  run.console.WriteLine("No Files to Process");
  run.console.WriteLine("Errorlevel = 0");
  StopRun(0);
}

}  // namespace zandrel
