// What must hold whatever a ticket or description file says:
// - the reader returns, or fails with 5 only for the folder or the unreadable file it named;
// - no file changes but the run log, and nothing is opened outside the inbound folder;
// - an earlier slot stays as it was, and EntryCount is one lower when the entry was dropped;
// - a kept entry's texts are within their capacities, Area has no a-z, every text the file
//   gave is a piece of it and the value a plain model of the key rules takes from the file,
//   and a FileName other than "Blank" is the padded name of a file of the inbound folder whose
//   size and date the entry carries;
// - a dropped entry names the model's file name, no regular file of the inbound folder, and its
//   screen and log lines are exactly the three messages about it; a kept entry writes no
//   screen or log line;
// - a ticket read again with VERIFY YES carries the Size and Crc a plain model takes from any
//   of its lines, and a found file that differs from them is dropped as incomplete,
//   size-mismatch or crc-mismatch with exactly its screen and log line; else as above.
#include "fuzz/reader_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "dos/dos_path.h"
#include "fuzz/fuzz_support.h"
#include "inbound/fle_reader.h"
#include "inbound/tic_reader.h"
#include "inbound/ticket_check.h"
#include "report/run_log.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel::testing {
namespace {

using platform::DosDate;

enum class Reader { kTic, kFle };

// A received file with the entry values that its date must give.
struct Received {
  const char* name;
  std::size_t size;
  DosDate date;
  const char* date_text;
  std::int16_t day_number;
};

constexpr Received kReceived[] = {
    {"NEWUTIL.ZIP", 35000, {1993, 6, 15}, "06/15/93", 3087},
    {"readme.txt", 127, {2000, 2, 29}, "02/29/00", 5537},
    {"Mixed.Zip", 128, {2074, 9, 19}, "09/19/74", -32768},
    {"ABCDEFGH.ZIP", 300, {1980, 1, 1}, "01/01/80", -1827},
    {"NODOT", 5, {1980, 0, 0}, "00/00/80", -1858},
    {"SAME.TXT", 1000, {1985, 1, 1}, "01/01/85", 0},
    {"same.txt", 2000, {2001, 1, 1}, "01/01/01", 5844},
    {"x.y.z", 0, {2107, 12, 31}, "12/31/07", -20613},
    {".ZIP", 129, {1984, 12, 31}, "12/31/84", -1},
};
// Read-only, and read like any other received file.
constexpr Received kLockedFile = {"LOCKED.ZIP", 6, {}, "01/01/80", -1827};
// Found by the look-up, but not to be opened for reading: failure 5.
constexpr const char* kUnreadable = "UNREAD.ZIP";
constexpr const char* kFolder = "SUBDIR";
// No regular files: a link to a file outside, a link to a received file, a FIFO. Named by a
// ticket or description file, each is not found.
constexpr const char* kNotRegular[] = {"LINK.ZIP", "near.zip", "FIFO.ZIP"};
// Outside the inbound folder: never to be reached.
constexpr const char* kOutside[] = {"/S.ZIP", "/in/SUBDIR/I.ZIP", "/other/O.ZIP"};
constexpr const char* kLog = "/log/ZANDREL.LOG";

// The name as PadFileName must leave it: a first dot before position 9 moved there, 12 kept.
std::string Padded(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (name.size() >= 12 || dot == std::string::npos || dot >= 8) return name;
  return (name.substr(0, dot) + std::string(8 - dot, ' ') + name.substr(dot)).substr(0, 12);
}

// The values a reader must take from the file, by a plain model of the key rules over the
// text model's lines: FileName as read, before the look-up and the padding.
struct Expected {
  std::string Area{kBlank}, Uploader{kBlank}, FileName{kBlank}, Description{kBlank};
};

std::string_view Field(std::string_view line, std::size_t position, std::size_t length) {
  return position <= line.size() ? line.substr(position - 1, length) : std::string_view();
}

std::string NoTrailingBlanks(std::string_view name) {
  std::string out(name);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool KeyFolded(std::string_view line, std::string_view key) {
  return line.size() >= key.size() && dos::EqualFolded(line.substr(0, key.size()), key);
}

// Ticket keys in any letter case; "Areadesc" (any case) is no "Area" line; four keys at most;
// the last line is never examined.
Expected ModelTic(std::string_view input) {
  Expected want;
  TextModel lines(input);
  std::string line = lines.ReadLine();
  for (int keys = 0; !lines.AtEnd() && keys < 4; line = lines.ReadLine()) {
    const bool area_description =
        line.size() >= 8 && dos::EqualFolded(std::string_view(line).substr(4, 4), "DESC");
    if (KeyFolded(line, "AREA") && !area_description) {
      want.Area = dos::FoldUpper(Field(line, 6, 8));
    } else if (KeyFolded(line, "ORIGIN")) {
      want.Uploader = Field(line, 8, 12);
    } else if (KeyFolded(line, "FILE")) {
      want.FileName = NoTrailingBlanks(Field(line, 6, 12));
    } else if (KeyFolded(line, "DESC")) {
      want.Description = Field(line, 6, 78);
    } else {
      continue;
    }
    ++keys;
  }
  return want;
}

// Description-file keys in exactly their case; an "Area" line takes the next two lines whole.
Expected ModelFle(std::string_view input) {
  Expected want;
  TextModel lines(input);
  std::string line = lines.ReadLine();
  for (int keys = 0; !lines.AtEnd() && keys != 2; line = lines.ReadLine()) {
    if (line.starts_with("Area")) {
      ++keys;
      want.Area = dos::FoldUpper(Field(line, 7, 8));
      want.FileName = NoTrailingBlanks(Field(lines.ReadLine(), 1, 12));
      line = lines.ReadLine();
      want.Description = Field(line, 1, 78);
    }
    if (line.starts_with("Origin:")) {
      ++keys;
      want.Uploader = Field(line, 9, 12);
    }
  }
  return want;
}

std::string CheckModelValues(const FileEntry& entry, const Expected& want) {
  const auto differs = [](std::string_view field, const auto& got, const std::string& expected) {
    return std::string(field) + " \"" + Shown(got.str()) + "\", not \"" + Shown(expected) + "\"";
  };
  if (entry.Area.str() != want.Area) return differs("Area", entry.Area, want.Area);
  if (entry.Uploader.str() != want.Uploader)
    return differs("Uploader", entry.Uploader, want.Uploader);
  if (entry.Description.str() != want.Description) {
    return differs("Description", entry.Description, want.Description);
  }
  if (entry.FileName.str() != Padded(want.FileName)) {
    return differs("FileName", entry.FileName, Padded(want.FileName));
  }
  return "";
}

bool InInput(std::string_view input, std::string_view text, bool folded) {
  if (text.empty()) return true;
  if (!folded) return input.find(text) != std::string_view::npos;
  return dos::FoldUpper(input).find(text) != std::string::npos;
}

bool HasLowerCase(std::string_view text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

std::map<std::string, std::string> Snapshot(const MemoryPlatform& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.FilePaths()) {
    if (path != kLog) files[path] = fs.Contents(path);
  }
  return files;
}

std::string CheckEntryTexts(const FileEntry& entry, std::string_view input) {
  if (entry.Area.size() > 8 || entry.Uploader.size() > 12 || entry.FileName.size() > 12 ||
      entry.Description.size() > 78) {
    return "a text beyond its capacity";
  }
  if (!entry.DirFile.empty()) return "DirFile set by a reader";
  if (entry.Area != kBlank && HasLowerCase(entry.Area.view())) {
    return "Area \"" + Shown(entry.Area.str()) + "\" holds a-z";
  }
  if (entry.Area != kBlank && !InInput(input, entry.Area.view(), true)) {
    return "Area \"" + Shown(entry.Area.str()) + "\" is not from the file";
  }
  if (entry.Uploader != kBlank && !InInput(input, entry.Uploader.view(), false)) {
    return "Uploader \"" + Shown(entry.Uploader.str()) + "\" is not from the file";
  }
  if (entry.Description != kBlank && !InInput(input, entry.Description.view(), false)) {
    return "Description \"" + Shown(entry.Description.str()) + "\" is not from the file";
  }
  return "";
}

std::string CheckKeptName(Reader reader, const FileEntry& entry, const Received& itself) {
  if (entry.FileName == kBlank) {
    if (entry.SizeBlocks != 0 || entry.DateText != "01/01/85" || entry.DayNumber != 0) {
      return "an entry that names no file has SizeBlocks " + std::to_string(entry.SizeBlocks) +
             ", DateText \"" + Shown(entry.DateText.str()) + "\", DayNumber " +
             std::to_string(entry.DayNumber);
    }
    return "";
  }
  std::vector<Received> candidates(std::begin(kReceived), std::end(kReceived));
  candidates.push_back(kLockedFile);
  candidates.push_back(itself);
  for (const Received& file : candidates) {
    if (dos::FoldUpper(entry.FileName.view()) != dos::FoldUpper(Padded(file.name))) {
      continue;
    }
    const std::size_t blocks = reader == Reader::kTic ? file.size / 128 : file.size / 128 + 1;
    if (entry.SizeBlocks == static_cast<std::uint16_t>(blocks) &&
        entry.DateText == file.date_text && entry.DayNumber == file.day_number) {
      return "";
    }
  }
  return "kept FileName \"" + Shown(entry.FileName.str()) + "\" (SizeBlocks " +
         std::to_string(entry.SizeBlocks) + ", " + Shown(entry.DateText.str()) +
         ") is no received file's padded name, size and date";
}

bool SameEntry(const FileEntry& a, const FileEntry& b) {
  return a.Area == b.Area && a.Uploader == b.Uploader && a.FileName == b.FileName &&
         a.Description == b.Description && a.DirFile == b.DirFile && a.SizeBlocks == b.SizeBlocks &&
         a.DateText == b.DateText && a.DayNumber == b.DayNumber;
}

bool NamesInboundEntry(const std::string& name) {
  if (!dos::IsPlainName(name)) return false;
  for (const Received& file : kReceived) {
    if (dos::EqualFolded(name, file.name)) return true;
  }
  return dos::EqualFolded(name, kLockedFile.name) || dos::EqualFolded(name, kUnreadable) ||
         dos::EqualFolded(name, kFolder) || dos::EqualFolded(name, "FUZZ.TIC") ||
         dos::EqualFolded(name, "FUZZ.FLE");
}

// The messages of a dropped entry, for the name they carry; nullopt when they are not those.
std::optional<std::string> DroppedName(const std::string& transcript, const std::string& log) {
  const std::string shown = "-> File Not Found: ";
  if (!transcript.starts_with(shown) || !transcript.ends_with('\n')) return std::nullopt;
  const std::string name = transcript.substr(shown.size(), transcript.size() - shown.size() - 1);
  // The log shows a name's control bytes in caret notation.
  const std::string logged = CaretNotation(name);
  if (log !=
      "- File Not in InBound Directory: " + logged + "\r\n* File Not Found: " + logged + "\r\n") {
    return std::nullopt;
  }
  return name;
}

// VERIFY YES's values by a plain model: the first line of each key, "Size" or "Crc" in any
// case and a blank, wherever it stands; the first word after the blanks, a decimal number of
// bytes or one to eight hex digits, else not checked.
struct ExpectedChecks {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> crc;
};

ExpectedChecks ModelChecks(std::string_view input) {
  ExpectedChecks want;
  bool size_seen = false, crc_seen = false;
  TextModel lines(input);
  for (bool last = false; !last;) {
    const std::string line = lines.ReadLine();
    last = lines.AtEnd();
    const auto word = [&](std::size_t key) {
      std::string rest = line.substr(key + 1);
      rest.erase(0, rest.find_first_not_of(' '));
      return rest.substr(0, rest.find(' '));
    };
    if (!size_seen && line.size() > 4 && KeyFolded(line, "SIZE") && line[4] == ' ') {
      size_seen = true;
      const std::string value = word(4);
      if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        // Any number of leading zeros; the number itself must fit in 64 bits.
        const std::string digits =
            value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
        if (digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615")) {
          want.size = std::stoull(digits);
        }
      }
    } else if (!crc_seen && line.size() > 3 && KeyFolded(line, "CRC") && line[3] == ' ') {
      crc_seen = true;
      const std::string value = word(3);
      if (!value.empty() && value.size() <= 8 &&
          value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        want.crc = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
      }
    }
  }
  return want;
}

// With VERIFY YES, a ticket's entry as the model of its checks says: dropped as incomplete,
// size-mismatch or crc-mismatch with exactly its two messages, else as without VERIFY.
std::optional<std::string> CheckVerified(const MemoryPlatform& fs, const RunContext& run,
                                         std::string_view input, const std::string& transcript,
                                         const std::string& log) {
  const ExpectedChecks want = ModelChecks(input);
  const FileEntry* entry = nullptr;
  if (run.entries.EntryCount() == 2) {
    entry = &run.entries[2];
  } else if (!run.entries.Dropped().empty()) {
    entry = run.entries.Dropped().back().get();
  }
  if (entry == nullptr || !entry->ReceivedBytes) return std::nullopt;  // no file found
  if (entry->ExpectedSize != want.size || entry->ExpectedCrc != want.crc) {
    return "the entry carries other Size or Crc values than the ticket's";
  }
  const std::uint64_t size = *entry->ReceivedBytes;
  const std::string& name = entry->GivenName;
  // The found file's CRC-32 by zlib, not the reader's: the file of the inbound folder that
  // bears the given name in some case and has the entry's size; none where two such differ.
  std::uint32_t crc_found = 0;
  bool found = false, differ = false;
  for (const std::string& path : fs.FilePaths()) {
    if (!path.starts_with("/in/") || !dos::EqualFolded(path.substr(4), name)) continue;
    const std::string bytes = fs.Contents(path);
    if (bytes.size() != size) continue;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    differ = differ || (found && crc != crc_found);
    crc_found = crc;
    found = true;
  }
  const bool known = found && !differ;
  if (entry->Crc && known && *entry->Crc != crc_found) {
    return "the entry carries CRC " + CrcText(*entry->Crc) + ", its file's is " +
           CrcText(crc_found);
  }
  std::optional<EntryOutcome> dropped_as;
  std::string shown, logged;
  if (want.size && size < *want.size) {
    dropped_as = EntryOutcome::kIncomplete;
    shown = "-> File Incomplete: " + name;
    logged = "* File Incomplete: " + name + " (" + std::to_string(size) + " of " +
             std::to_string(*want.size) + " bytes)";
  } else if (want.size && size > *want.size) {
    dropped_as = EntryOutcome::kSizeMismatch;
    shown = "-> Size Mismatch: " + name;
    logged = "* Size Mismatch: " + name + " (" + std::to_string(size) + ", ticket " +
             std::to_string(*want.size) + " bytes)";
  } else if (want.crc &&
             (!entry->Crc || *entry->Crc != *want.crc || (known && crc_found != *want.crc))) {
    dropped_as = EntryOutcome::kCrcMismatch;
    shown = "-> CRC Mismatch: " + name;
    logged = "* CRC Mismatch: " + name + " (file " + CrcText(entry->Crc.value_or(0)) + ", ticket " +
             CrcText(*want.crc) + ")";
  }
  if (!dropped_as) {
    if (run.entries.EntryCount() != 2) return "a file that matches its ticket was dropped";
    if (want.crc && entry->Crc != want.crc) return "a CRC that was not checked";
    return std::nullopt;  // kept: the checks without VERIFY follow
  }
  if (run.entries.EntryCount() != 1 || entry->Outcome != *dropped_as) {
    return "a file that differs from its ticket was not dropped as such";
  }
  if (transcript != shown + "\n" || log != logged + "\r\n") {
    return "a dropped entry wrote \"" + Shown(transcript) + "\" and logged \"" + Shown(log) + "\"";
  }
  return "";
}

std::string CheckReader(Reader reader, std::string_view input, bool verify = false) {
  const std::string ticket = reader == Reader::kTic ? "FUZZ.TIC" : "FUZZ.FLE";
  TestRun test;
  MemoryPlatform& fs = test.fs;
  RunContext& run = test.run;
  for (const Received& file : kReceived) {
    fs.AddFile(std::string("/in/") + file.name, std::string(file.size, 'r'), file.date);
  }
  fs.AddFile(std::string("/in/") + kLockedFile.name, std::string(kLockedFile.size, 'r'));
  fs.SetReadOnly(std::string("/in/") + kLockedFile.name);
  fs.AddFile(std::string("/in/") + kUnreadable, "unreadable");
  fs.FailPath(std::string("/in/") + kUnreadable, platform::kAccessDenied);
  fs.AddFolder(std::string("/in/") + kFolder);
  fs.AddLink(std::string("/in/") + kNotRegular[0], kOutside[0]);
  fs.AddLink(std::string("/in/") + kNotRegular[1], "NEWUTIL.ZIP");
  fs.AddSpecial(std::string("/in/") + kNotRegular[2]);
  for (const char* path : kOutside) fs.AddFile(path, "outside");
  fs.AddFile("/in/" + ticket, input);
  fs.AddFolder("/log");
  run.settings.InboundDir = "\\IN\\";
  run.settings.Verify = verify;
  run.RunLog = CreateText(test.files, "\\LOG\\ZANDREL.LOG");
  run.LogEnabled = true;

  // An entry already in the table, which the reader must leave alone.
  run.entries.CountSlot();
  FileEntry& earlier = run.entries.NewEntry();
  earlier.Area = "EARLIER";
  earlier.FileName = "OLD     .ZIP";
  const FileEntry earlier_copy = earlier;
  run.entries.CountSlot();

  const Expected expected = reader == Reader::kTic ? ModelTic(input) : ModelFle(input);
  const std::map<std::string, std::string> before = Snapshot(fs);
  const std::size_t opened_before = fs.OpenedPaths().size();
  std::optional<int> failure;
  try {
    const std::unique_ptr<dos::TextReader> file = OpenRegularText(test.files, "\\IN\\" + ticket);
    reader == Reader::kTic ? ReadTicFile(run, *file) : ReadFleFile(run, *file);
  } catch (const platform::RunFailed& failed) {
    failure = failed.failure_number;
  } catch (const RunStopped& stop) {
    return "the reader stopped the run with " + std::to_string(stop.exit_code);
  }
  run.RunLog->Flush();
  const std::string log = fs.Contents(kLog);

  if (Snapshot(fs) != before) return "a file other than the run log changed";
  for (std::size_t i = opened_before; i < fs.OpenedPaths().size(); ++i) {
    const std::string& path = fs.OpenedPaths()[i];
    const bool in_inbound = path.starts_with("/in/") && path.find('/', 4) == std::string::npos;
    if (!in_inbound) return "opened " + Shown(path) + ", outside the inbound folder";
  }
  if (run.entries.EntryCount() < 1 || !SameEntry(run.entries[1], earlier_copy)) {
    return "the earlier entry was changed";
  }
  if (failure) {
    const bool named_locked = InInput(input, kUnreadable, true) || InInput(input, kFolder, true);
    if (*failure != platform::kAccessDenied || !named_locked) {
      return "the reader failed with " + std::to_string(*failure);
    }
    return "";
  }

  if (verify) {
    if (std::optional<std::string> problem =
            CheckVerified(fs, run, input, test.Transcript(), log)) {
      if (!problem->empty()) return *problem;
      return "";  // dropped as its check says
    }
  }
  if (run.entries.EntryCount() == 2) {
    if (!test.Transcript().empty() || !log.empty()) {
      return "a kept entry wrote \"" + Shown(test.Transcript()) + "\" and logged \"" + Shown(log) +
             "\"";
    }
    const FileEntry& entry = run.entries[2];
    if (std::string problem = CheckEntryTexts(entry, input); !problem.empty()) return problem;
    if (std::string problem = CheckModelValues(entry, expected); !problem.empty()) return problem;
    // The file may name itself: it too lies in the inbound folder, with the default date.
    const Received itself{ticket.c_str(), input.size(), {}, "01/01/80", -1827};
    return CheckKeptName(reader, entry, itself);
  }
  if (run.entries.EntryCount() != 1) {
    return "EntryCount " + std::to_string(run.entries.EntryCount()) + " after reading";
  }
  const std::optional<std::string> name = DroppedName(test.Transcript(), log);
  if (!name) {
    return "a dropped entry wrote \"" + Shown(test.Transcript()) + "\" and logged \"" + Shown(log) +
           "\"";
  }
  if (*name != expected.FileName) {
    return "dropped name \"" + Shown(*name) + "\", not \"" + Shown(expected.FileName) + "\"";
  }
  if (name->size() > 12 || !InInput(input, *name, false)) {
    return "dropped name \"" + Shown(*name) + "\" is not the file's";
  }
  if (NamesInboundEntry(*name)) return "dropped \"" + Shown(*name) + "\", which is there";
  return "";
}

}  // namespace

std::string CheckTicReader(std::string_view input) {
  std::string problem = CheckReader(Reader::kTic, input);
  if (!problem.empty()) return problem;
  problem = CheckReader(Reader::kTic, input, true);
  return problem.empty() ? "" : "with VERIFY YES: " + problem;
}
std::string CheckFleReader(std::string_view input) { return CheckReader(Reader::kFle, input); }

}  // namespace zandrel::testing
