// The ticket reader: one entry from a *.TIC file's Area, File, Desc and further lines.
#include "inbound/tic_reader.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_path.h"
#include "inbound/link_check.h"
#include "inbound/long_names.h"
#include "inbound/received_file.h"
#include "inbound/ticket_check.h"
#include "report/run_log.h"

namespace zandrel {

namespace {

constexpr int kMaxKeys = 4;
constexpr std::size_t kNameLength = 12;
constexpr std::size_t kMaxReplaces = 64;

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
    entry.WholeName = WithoutTrailingBlanks(ValueAt(line, 6).substr(0, kLongNameLimit));
  } else if (BeginsWithFolded(line, "Desc")) {
    entry.Description = ValueAt(line, 6);
  } else {
    return false;
  }
  return true;
}

// The names the received file is looked up under, in their order, once the ticket is read;
// with LONGNAMES ALIAS a long name comes first, and the entry is listed under the File value
// when that is a DOS name, else under the long name's alias.
std::vector<std::string> TakeNames(const RunContext& run, FileEntry& entry,
                                   const AnywhereLines& anywhere) {
  std::optional<std::string_view> long_name;
  if (run.settings.LongNames) {
    long_name = AnywhereLines::First(anywhere.lfile);
    if (!long_name) long_name = AnywhereLines::First(anywhere.fullname);
    if (!long_name && !IsDosName(entry.WholeName)) long_name = entry.WholeName;
  }
  if (!long_name || !IsPlainLongName(*long_name)) {
    entry.GivenName = entry.FileName.str();
    return {entry.GivenName};
  }
  const std::string file_value = entry.WholeName;
  entry.LongName = *long_name;
  entry.GivenName = entry.LongName;
  entry.WholeName = entry.LongName;
  entry.FileName = IsDosName(file_value) ? file_value : AliasOf(entry.LongName);
  std::vector<std::string> names = {entry.LongName};
  if (file_value != entry.LongName) names.push_back(file_value);
  return names;
}

// The received file for the entry of slot EntryCount: looked up under `names`, checked against
// the ticket's Size and Crc with VERIFY YES, where a renamed copy may stand in for it. Without
// one, the entry is dropped with the messages that say why.
std::optional<ReceivedFile> TakeReceivedFile(RunContext& run, const std::vector<std::string>& names,
                                             const TicketChecks& checks) {
  FileEntry& entry = run.entries[run.entries.EntryCount()];
  std::optional<ReceivedFile> found = LookUpReceivedFile(run, names);
  if (!run.settings.Verify) {
    if (!found) DropMissing(run, entry.GivenName);
    return found;
  }
  std::optional<CheckFailure> failure;
  if (found) failure = CheckReceivedFile(run, *found, checks);
  if (found && !failure) return found;

  if (std::optional<ReceivedFile> copy =
          FindRenamedCopy(run, names, found ? &found->entry : nullptr, checks)) {
    if (found) found->file->Close();
    entry.ExpectedSize = checks.size;
    entry.ExpectedCrc = checks.crc;
    entry.Crc = checks.crc;
    entry.ReceivedBytes = copy->file->ByteSize();
    entry.FoundAs = std::string(copy->entry.name());
    LogLine(run, "- Renamed Copy: " + *entry.FoundAs + " for " + entry.GivenName);
    return copy;
  }
  if (!found) {
    DropMissing(run, entry.GivenName);
    return std::nullopt;
  }
  found->file->Close();
  DropChecked(run, *failure);
  return std::nullopt;
}

// REPLACE TICKET: the Replaces values kept with the entry, for its update. A peer's ticket
// names a few; more than kMaxReplaces would only make the update slow, and are not used.
void TakeReplacesMasks(const std::vector<std::string>& values, FileEntry& entry) {
  for (const std::string& mask : values) {
    if (entry.Replaces.size() == kMaxReplaces) break;
    if (!mask.empty()) entry.Replaces.push_back(mask);
  }
}

}  // namespace

void TakeTicLines(LineSource& lines, FileEntry& entry, AnywhereLines* anywhere) {
  std::string line = lines.ReadLine();
  int key_count = 0;
  // The end test right after each read: the last line is never examined for a key.
  while (!lines.AtEnd() && key_count < kMaxKeys) {
    if (TakeTicKey(line, entry)) ++key_count;
    if (anywhere != nullptr) TakeAnywhereLine(line, *anywhere);
    line = lines.ReadLine();
  }
  if (anywhere == nullptr) return;
  TakeAnywhereLine(line, *anywhere);
  while (!lines.AtEnd()) TakeAnywhereLine(lines.ReadLine(), *anywhere);
}

void ReadTicFile(RunContext& run, dos::TextReader& ticket) {
  FileEntry& entry = run.entries.NewEntry();
  ReaderLines lines(ticket);
  AnywhereLines anywhere;
  const Settings& settings = run.settings;
  const bool read_anywhere =
      settings.Verify || settings.LongNames || !settings.Links.empty() || settings.ReplaceTicket;
  TakeTicLines(lines, entry, read_anywhere ? &anywhere : nullptr);
  ticket.Close();

  // A ticket of no link, or without its link's password, is refused before anything of the
  // file it names is looked at.
  if (!settings.Links.empty() &&
      !CheckTicketLink(run, settings.LongNames ? entry.WholeName : entry.FileName.str(),
                       AnywhereLines::First(anywhere.from), AnywhereLines::First(anywhere.pw))) {
    return;
  }
  if (settings.ReplaceTicket) TakeReplacesMasks(anywhere.replaces, entry);

  // VERIFY YES lists only whole files: a ticket that names none (no File line examined, or an
  // empty value) makes no record.
  const bool empty = settings.LongNames ? entry.WholeName.empty() : entry.FileName.empty();
  if (settings.Verify && (entry.FileName == kBlank || empty)) {
    entry.NamesNoFile = true;
    DropMissing(run, kBlank);
    return;
  }
  if (entry.FileName == kBlank) {
    StampNoFile(entry);
    entry.ListedName = kBlank;
    return;
  }
  const std::vector<std::string> names = TakeNames(run, entry, anywhere);
  const std::optional<ReceivedFile> found = TakeReceivedFile(run, names, ChecksOf(anywhere));
  if (!found) return;

  entry.SizeBlocks = static_cast<std::uint16_t>(found->file->RecordCount());
  found->file->Close();
  const platform::DosDate& date = found->entry.date;
  StampDate(entry, date.year, date.month, date.day);
  if (entry.FileName.size() < kNameLength) PadFileName(entry);
  entry.ListedName = UnpaddedName(entry.FileName.view());
  if (!entry.LongName.empty() && !dos::EqualFolded(*entry.FoundAs, entry.ListedName)) {
    LogLine(run, "- Long Name: " + *entry.FoundAs + " listed as " + entry.ListedName);
  }
}

}  // namespace zandrel
