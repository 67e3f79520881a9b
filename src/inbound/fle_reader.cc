// The description file reader: one entry from a *.FLE file's lines.
#include "inbound/fle_reader.h"

#include <cstdint>
#include <string>

#include "dos/dos_path.h"
#include "inbound/received_file.h"

namespace zandrel {

namespace {
constexpr std::size_t kNameLength = 12;
}  // namespace

void TakeFleLines(LineSource& lines, FileEntry& entry) {
  std::string line = lines.ReadLine();
  // Two keys can be counted in one pass, so the count may pass 2 and the reading go on to the
  // last line.
  std::size_t key_count = 0;
  while (!lines.AtEnd() && key_count != 2) {
    if (BeginsWith(line, "Area")) {
      ++key_count;
      entry.Area = dos::FoldUpper(ValueAt(line, 7).substr(0, decltype(entry.Area)::kCapacity));
      // The file name and the description follow, read whatever the end test would say.
      const std::string name = lines.ReadLine();
      entry.FileName = WithoutTrailingBlanks(std::string_view(name).substr(0, kNameLength));
      line = lines.ReadLine();
      entry.Description = line;
    }
    if (BeginsWith(line, "Origin:")) {
      ++key_count;
      entry.Uploader = ValueAt(line, 9).substr(0, 12);  // the readers keep 12 of its 36
    }
    line = lines.ReadLine();
  }
}

void ReadFleFile(RunContext& run, dos::TextReader& description) {
  FileEntry& entry = run.entries.NewEntry();
  ReaderLines lines(description);
  TakeFleLines(lines, entry);
  description.Close();

  if (entry.FileName == kBlank) {
    StampNoFile(entry);
  } else {
    const std::optional<ReceivedFile> found = FindReceivedFile(run);
    if (!found) return;
    // Opened only to prove it can be: the size is the look-up's.
    found->file->Close();
    const dos::DirEntry& look_up = found->entry;
    entry.SizeBlocks = static_cast<std::uint16_t>(look_up.size / kReceivedRecordSize + 1);
    StampDate(entry, look_up.date.year, look_up.date.month, look_up.date.day);
  }
  // Every name but one of 12 characters, "Blank" included.
  if (entry.FileName.size() != kNameLength) PadFileName(entry);
  entry.ListedName = UnpaddedName(entry.FileName.view());
}

}  // namespace zandrel
