// The ticket reader: one entry from a *.TIC file's Area, File, Desc and further lines.
#include "inbound/tic_reader.h"

#include <cstdint>
#include <string>

#include "dos/dos_path.h"
#include "inbound/received_file.h"
#include "inbound/ticket_check.h"

namespace zandrel {

namespace {

constexpr int kMaxKeys = 4;
constexpr std::size_t kNameLength = 12;

// "Areadesc", in any case after "Area", is the long name of the area that current ticket
// software writes right after the "Area" line; it is no "Area" key.
bool IsAreaDescription(std::string_view line) {
  return line.size() >= 8 && dos::EqualFolded(line.substr(4, 4), "desc");
}

// Stores the value of one key line; false for any other line. The ticket format's keywords
// are not case-sensitive.
bool TakeTicKey(std::string_view line, FileEntry& entry) {
  if (BeginsWithFolded(line, "Area") && !IsAreaDescription(line)) {
    entry.Area = dos::FoldUpper(ValueAt(line, 6).substr(0, decltype(entry.Area)::kCapacity));
  } else if (BeginsWithFolded(line, "Origin")) {
    entry.Uploader = ValueAt(line, 8).substr(0, 12);  // the readers keep 12 of its 36
  } else if (BeginsWithFolded(line, "File")) {
    entry.FileName = WithoutTrailingBlanks(ValueAt(line, 6).substr(0, kNameLength));
  } else if (BeginsWithFolded(line, "Desc")) {
    entry.Description = ValueAt(line, 6);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void TakeTicLines(LineSource& lines, FileEntry& entry, TicketChecks* checks) {
  std::string line = lines.ReadLine();
  int key_count = 0;
  // The end test right after each read: the last line is never examined for a key.
  while (!lines.AtEnd() && key_count < kMaxKeys) {
    if (TakeTicKey(line, entry)) ++key_count;
    if (checks != nullptr) TakeCheckLine(line, *checks);
    line = lines.ReadLine();
  }
  if (checks == nullptr) return;
  // Size and Crc may stand anywhere, the last line too.
  TakeCheckLine(line, *checks);
  while (!lines.AtEnd()) TakeCheckLine(lines.ReadLine(), *checks);
}

void ReadTicFile(RunContext& run, dos::TextReader& ticket) {
  FileEntry& entry = run.entries.NewEntry();
  ReaderLines lines(ticket);
  TicketChecks checks;
  TakeTicLines(lines, entry, run.settings.Verify ? &checks : nullptr);
  ticket.Close();

  if (entry.FileName == kBlank) {
    StampNoFile(entry);
    return;
  }
  std::optional<ReceivedFile> found = FindReceivedFile(run);
  if (!found) return;
  if (run.settings.Verify && !CheckReceivedFile(run, *found, checks)) {
    found->file->Close();
    return;
  }

  entry.SizeBlocks = static_cast<std::uint16_t>(found->file->RecordCount());
  found->file->Close();
  const platform::DosDate& date = found->entry.date;
  StampDate(entry, date.year, date.month, date.day);
  if (entry.FileName.size() < kNameLength) PadFileName(entry);
}

}  // namespace zandrel
