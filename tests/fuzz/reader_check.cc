// What must hold whatever a ticket or description file says:
// - the reader returns, or fails with 5 only for the folder or the unreadable file it named;
// - no file changes but the run log, and nothing is opened outside the inbound folder;
// - an earlier slot stays as it was, and EntryCount is one lower when the entry was dropped;
// - a kept entry's texts are within their capacities, Area has no a-z, every text the file
//   gave is a piece of it and the value a plain model of the key rules takes from the file;
// - the received file is the one a plain model of the look-up finds under the names the model
//   takes (with LONGNAMES ALIAS a long name first, then the File value), FileName is the
//   padded name the model lists it under (the File value, or the long name's alias computed
//   with zlib), and the entry carries that file's size and date and the name it was found as;
// - a dropped entry's screen and log lines are exactly the three messages about the name the
//   model gives, and no name the model looks up names a regular file of the inbound folder; a
//   kept entry writes no screen line and logs only a long name listed under another name;
// - a ticket read again with VERIFY YES carries the Size and Crc a plain model takes from any
//   of its lines; a found file that differs from them, or none, gives way to the first
//   renamed copy the model finds by name, size and CRC, else is dropped as incomplete,
//   size-mismatch, crc-mismatch or not found with exactly its screen and log lines; a ticket
//   that names no file is dropped naming "Blank";
// - with PASSWORD lines, a ticket whose first From value is no link's address, or whose first
//   Pw value is not that link's word in any letter case, is dropped as unknown-link or
//   bad-password with exactly its screen and log lines, before anything but the ticket is
//   opened or listed; with REPLACE TICKET a kept entry carries every nonempty Replaces value
//   (the first 64) in order, and none without it.
#include "fuzz/reader_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "config/fido_address.h"
#include "config/ticket_links.h"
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
    // Long names, and a renamed copy of NEWUTIL.ZIP (its bytes are the same).
    {"linux-6.1.12-source.tar.gz", 1000, {1993, 6, 15}, "06/15/93", 3087},
    {"FreeDOS 1.4 LiveCD.zip", 200, {2000, 2, 29}, "02/29/00", 5537},
    {"NEWUTIL.ZI0", 35000, {2001, 1, 1}, "01/01/01", 5844},
    {"linux-6.1.12-source.tar.gz.1", 1000, {1985, 1, 1}, "01/01/85", 0},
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

// The PASSWORD lines of the runs that check links.
struct Link {
  int zone, net, node, point;
  const char* word;
};
constexpr Link kLinks[] = {
    {2, 250, 1, 0, "Sesame"}, {2, 250, 1, 4, "Point"}, {32767, 0, 32767, 0, "P@ss-w0rd"}};

// The name as PadFileName must leave it: a first dot before position 9 moved there, 12 kept.
std::string Padded(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (name.size() >= 12 || dot == std::string::npos || dot >= 8) return name;
  return (name.substr(0, dot) + std::string(8 - dot, ' ') + name.substr(dot)).substr(0, 12);
}

// The name PadFileName's padding leaves, without the blanks it put in.
std::string Unpadded(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (name.size() >= 12 || dot == std::string::npos || dot >= 8) return name;
  return name.substr(0, dot) + name.substr(dot, 4);
}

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

std::uint32_t ZlibCrc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex(std::uint32_t value, int digits) {
  char text[9];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// The long-name rules by regular expressions and zlib.
const std::string kLegal = "A-Za-z0-9!#$%&'()\\-@^_`{}~";

bool ModelDosName(const std::string& name) {
  static const std::regex dos("[" + kLegal + "]{1,8}(\\.[" + kLegal + "]{1,3})?");
  return std::regex_match(name, dos);
}

bool ModelPlain(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::string ModelAlias(const std::string& name) {
  static const std::regex illegal("[^" + kLegal + "]");
  const std::size_t dot = name.rfind('.');
  const bool extension = dot != std::string::npos && dot > 0;
  const auto legal3 = [](const std::string& text) {
    return dos::FoldUpper(std::regex_replace(text, illegal, "").substr(0, 3));
  };
  std::string stem = legal3(extension ? name.substr(0, dot) : name);
  if (stem.empty()) stem = "_";
  std::string alias = stem + "~" + Hex(ZlibCrc(name) & 0xFFFF, 4);
  if (extension && !legal3(name.substr(dot + 1)).empty())
    alias += "." + legal3(name.substr(dot + 1));
  return alias;
}

// The values a reader must take from the file, by a plain model of the key rules over the
// text model's lines; the record's name before the padding, the names the received file is
// looked up under in their order, and the name the messages give.
struct Expected {
  std::string Area{kBlank}, Uploader{kBlank}, FileName{kBlank}, Description{kBlank};
  std::string whole;  // the File value, whole
  std::vector<std::string> names;
  std::string given;
  std::string link_name;  // the name a refused ticket is dropped under
  bool long_name = false;
  bool names_no_file = false;  // with VERIFY YES: dropped naming "Blank"
};

// The first line of `key` (any case, then a blank) anywhere in the file: the rest of the line
// after the blanks, without those at its end.
std::optional<std::string> AnywhereRest(std::string_view input, std::string_view key) {
  TextModel lines(input);
  for (bool last = false; !last;) {
    const std::string line = lines.ReadLine();
    last = lines.AtEnd();
    if (line.size() > key.size() && KeyFolded(line, key) && line[key.size()] == ' ') {
      std::string rest = line.substr(key.size());
      rest.erase(0, rest.find_first_not_of(' '));
      return NoTrailingBlanks(rest);
    }
  }
  return std::nullopt;
}

// The first word after the blanks of each line of `key` (any case, then a blank) anywhere in
// the file, in order.
std::vector<std::string> AnywhereWords(std::string_view input, std::string_view key) {
  std::vector<std::string> words;
  TextModel lines(input);
  for (bool last = false; !last;) {
    const std::string line = lines.ReadLine();
    last = lines.AtEnd();
    if (line.size() > key.size() && KeyFolded(line, key) && line[key.size()] == ' ') {
      std::string rest = line.substr(key.size());
      rest.erase(0, rest.find_first_not_of(' '));
      words.push_back(rest.substr(0, rest.find(' ')));
    }
  }
  return words;
}

// The link a From value names, by a regular expression: ZONE:NET/NODE[.POINT][@DOMAIN].
const Link* ModelLink(const std::string& from) {
  static const std::regex address(
      "([0-9]{1,5}):([0-9]{1,5})/([0-9]{1,5})(\\.([0-9]{1,5}))?(@[-A-Za-z0-9_.]{1,32})?");
  std::smatch parts;
  if (!std::regex_match(from, parts, address)) return nullptr;
  int numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string digits = parts[i == 3 ? 5 : i + 1].str();
    numbers[i] = digits.empty() ? 0 : std::stoi(digits);
    if (numbers[i] > 32767) return nullptr;
  }
  if (numbers[0] == 0) return nullptr;
  for (const Link& link : kLinks) {
    if (link.zone == numbers[0] && link.net == numbers[1] && link.node == numbers[2] &&
        link.point == numbers[3]) {
      return &link;
    }
  }
  return nullptr;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Ticket keys in any letter case; "Areadesc" (any case) is no "Area" line; four keys at most;
// the last line is never examined. LONGNAMES ALIAS as its rules say.
Expected ModelTic(std::string_view input, bool long_names) {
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
      want.whole = NoTrailingBlanks(Field(line, 6, 255));
    } else if (KeyFolded(line, "DESC")) {
      want.Description = Field(line, 6, 78);
    } else {
      continue;
    }
    ++keys;
  }
  want.link_name = long_names ? want.whole : want.FileName;
  want.names_no_file =
      want.FileName == kBlank || (long_names ? want.whole.empty() : want.FileName.empty());
  want.given = want.FileName;
  want.names = {want.FileName};
  if (!long_names || want.FileName == kBlank) return want;
  std::optional<std::string> long_name = AnywhereRest(input, "LFILE");
  if (!long_name) long_name = AnywhereRest(input, "FULLNAME");
  if (!long_name && !ModelDosName(want.whole)) long_name = want.whole;
  if (!long_name || !ModelPlain(*long_name)) return want;
  want.long_name = true;
  want.given = *long_name;
  want.names = {*long_name};
  if (want.whole != *long_name) want.names.push_back(want.whole);
  want.FileName = ModelDosName(want.whole) ? want.whole : ModelAlias(*long_name);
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
  want.given = want.FileName;
  want.names = {want.FileName};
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

bool SameEntry(const FileEntry& a, const FileEntry& b) {
  return a.Area == b.Area && a.Uploader == b.Uploader && a.FileName == b.FileName &&
         a.Description == b.Description && a.DirFile == b.DirFile && a.SizeBlocks == b.SizeBlocks &&
         a.DateText == b.DateText && a.DayNumber == b.DayNumber;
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

// The inbound folder as the model knows it: every name and what a reader may do with it.
struct FolderName {
  std::string name;
  enum Kind { kRegular, kFails, kNotRegular } kind;
  Received file;  // kRegular: its size and date
};

std::vector<FolderName> InboundNames(const Received& itself) {
  std::vector<FolderName> names;
  for (const Received& file : kReceived) names.push_back({file.name, FolderName::kRegular, file});
  names.push_back({kLockedFile.name, FolderName::kRegular, kLockedFile});
  names.push_back({itself.name, FolderName::kRegular, itself});
  names.push_back({kUnreadable, FolderName::kFails, {}});
  names.push_back({kFolder, FolderName::kFails, {}});
  for (const char* name : kNotRegular) names.push_back({name, FolderName::kNotRegular, {}});
  return names;
}

// What the look-up of one name meets: the entry spelled so, else the first in byte order of
// those equal but for case; none for a name that is a path or a pattern.
const FolderName* ModelPick(const std::vector<FolderName>& folder, const std::string& name) {
  if (!dos::IsPlainName(name)) return nullptr;
  const FolderName* picked = nullptr;
  for (const FolderName& entry : folder) {
    if (entry.name == name) return &entry;
    if (dos::EqualFolded(entry.name, name) && (picked == nullptr || entry.name < picked->name)) {
      picked = &entry;
    }
  }
  return picked;
}

// The model's outcome of a reading.
struct Outcome {
  bool failed = false;              // failure 5 expected
  std::optional<FolderName> found;  // the file the entry is made of
  std::optional<EntryOutcome> dropped_as;
  bool refused = false;       // by the link check: nothing but the ticket opened or listed
  std::string shown, logged;  // exact screen and log lines, each ending in its line end
};

std::string Logged(const std::string& line) { return CaretNotation(line) + "\r\n"; }

Outcome DropMissingOutcome(const std::string& name) {
  Outcome out;
  out.dropped_as = EntryOutcome::kFileNotFound;
  out.shown = "-> File Not Found: " + name + "\n";
  out.logged =
      Logged("- File Not in InBound Directory: " + name) + Logged("* File Not Found: " + name);
  return out;
}

std::string BytesOf(const MemoryPlatform& fs, const FolderName& file) {
  return fs.Contents("/in/" + file.name);
}

Outcome ModelRead(const MemoryPlatform& fs, std::string_view input, const Expected& want,
                  bool verify, bool links, const Received& itself) {
  Outcome out;
  if (links) {
    const std::vector<std::string> from = AnywhereWords(input, "FROM");
    const std::vector<std::string> pw = AnywhereWords(input, "PW");
    const Link* link = from.empty() ? nullptr : ModelLink(from.front());
    if (link == nullptr || pw.empty() || AsciiLower(pw.front()) != AsciiLower(link->word)) {
      const std::string& name = want.link_name;
      // A From line without a value names no sender.
      const std::string sender = from.empty() || from.front().empty() ? "nowhere" : from.front();
      out.refused = true;
      if (link == nullptr) {
        out.dropped_as = EntryOutcome::kUnknownLink;
        out.shown = "-> Unknown Link: " + name + "\n";
        out.logged = Logged("* Unknown Link: " + name + " from " + sender);
      } else {
        out.dropped_as = EntryOutcome::kBadPassword;
        out.shown = "-> Bad Password: " + name + "\n";
        out.logged = Logged("* Bad Password: " + name + " from " + sender);
      }
      return out;
    }
  }
  if (want.FileName == kBlank && !verify) return out;
  if (verify && want.names_no_file) return DropMissingOutcome(std::string(kBlank));
  const std::vector<FolderName> folder = InboundNames(itself);
  const FolderName* found = nullptr;
  for (const std::string& name : want.names) {
    const FolderName* picked = ModelPick(folder, name);
    if (picked == nullptr || picked->kind == FolderName::kNotRegular) continue;
    if (picked->kind == FolderName::kFails) {
      out.failed = true;
      return out;
    }
    found = picked;
    break;
  }
  std::string listed = Unpadded(want.FileName);
  const auto kept = [&](const FolderName* file, std::string logged) {
    Outcome done;
    done.found = *file;
    if (want.long_name && !dos::EqualFolded(file->name, listed)) {
      logged += Logged("- Long Name: " + file->name + " listed as " + listed);
    }
    done.logged = logged;
    return done;
  };
  if (!verify) return found ? kept(found, "") : DropMissingOutcome(want.given);

  const ExpectedChecks checks = ModelChecks(input);
  Outcome failure;
  if (found) {
    const std::string bytes = BytesOf(fs, *found);
    const std::string& name = want.given;
    if (checks.size && bytes.size() < *checks.size) {
      failure.dropped_as = EntryOutcome::kIncomplete;
      failure.shown = "-> File Incomplete: " + name + "\n";
      failure.logged = Logged("* File Incomplete: " + name + " (" + std::to_string(bytes.size()) +
                              " of " + std::to_string(*checks.size) + " bytes)");
    } else if (checks.size && bytes.size() > *checks.size) {
      failure.dropped_as = EntryOutcome::kSizeMismatch;
      failure.shown = "-> Size Mismatch: " + name + "\n";
      failure.logged = Logged("* Size Mismatch: " + name + " (" + std::to_string(bytes.size()) +
                              ", ticket " + std::to_string(*checks.size) + " bytes)");
    } else if (checks.crc && ZlibCrc(bytes) != *checks.crc) {
      failure.dropped_as = EntryOutcome::kCrcMismatch;
      failure.shown = "-> CRC Mismatch: " + name + "\n";
      failure.logged = Logged("* CRC Mismatch: " + name + " (file " + Hex(ZlibCrc(bytes), 8) +
                              ", ticket " + Hex(*checks.crc, 8) + ")");
    } else {
      return kept(found, "");
    }
  } else {
    failure = DropMissingOutcome(want.given);
  }
  if (checks.size && checks.crc) {
    // Renamed copies: by the upper-cased names, ties by bytes.
    std::vector<const FolderName*> copies;
    for (const FolderName& entry : folder) {
      if (entry.kind != FolderName::kRegular || &entry == found) continue;
      const bool named = std::any_of(want.names.begin(), want.names.end(), [&](const auto& n) {
        const std::size_t dot = n.rfind('.');
        const std::string begins = dot == std::string::npos ? n : n.substr(0, dot + 1);
        return dos::IsPlainName(begins) && entry.name.size() >= begins.size() &&
               dos::EqualFolded(std::string_view(entry.name).substr(0, begins.size()), begins);
      });
      const std::string bytes = BytesOf(fs, entry);
      if (named && bytes.size() == *checks.size && ZlibCrc(bytes) == *checks.crc) {
        copies.push_back(&entry);
      }
    }
    const auto first = std::min_element(copies.begin(), copies.end(), [](auto* a, auto* b) {
      return std::pair(dos::FoldUpper(a->name), a->name) <
             std::pair(dos::FoldUpper(b->name), b->name);
    });
    if (first != copies.end()) {
      return kept(*first, Logged("- Renamed Copy: " + (*first)->name + " for " + want.given));
    }
  }
  return failure;
}

std::string CheckReader(Reader reader, std::string_view input, bool verify, bool long_names,
                        bool links) {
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
  run.settings.LongNames = long_names;
  if (links) {
    for (const Link& link : kLinks) {
      const FidoAddress address{
          static_cast<std::uint16_t>(link.zone), static_cast<std::uint16_t>(link.net),
          static_cast<std::uint16_t>(link.node), static_cast<std::uint16_t>(link.point)};
      run.settings.Links[address] = TicketPassword(link.word);
    }
    run.settings.ReplaceName = true;
    run.settings.ReplaceTicket = true;
  }
  run.RunLog = CreateText(test.files, "\\LOG\\ZANDREL.LOG");
  run.LogEnabled = true;

  // An entry already in the table, which the reader must leave alone.
  run.entries.CountSlot();
  FileEntry& earlier = run.entries.NewEntry();
  earlier.Area = "EARLIER";
  earlier.FileName = "OLD     .ZIP";
  const FileEntry earlier_copy = earlier;
  run.entries.CountSlot();

  const Expected expected = reader == Reader::kTic ? ModelTic(input, long_names) : ModelFle(input);
  // The file may name itself: it too lies in the inbound folder, with the default date.
  const Received itself{ticket.c_str(), input.size(), {}, "01/01/80", -1827};
  const Outcome want = ModelRead(fs, input, expected, verify, links, itself);
  const std::map<std::string, std::string> before = Snapshot(fs);
  const std::size_t opened_before = fs.OpenedPaths().size();
  std::optional<int> failure;
  std::size_t opened_ticket = 0, listed_ticket = 0;  // once the ticket is open
  try {
    const std::unique_ptr<dos::TextReader> file = OpenRegularText(test.files, "\\IN\\" + ticket);
    opened_ticket = fs.OpenedPaths().size();
    listed_ticket = fs.ListedFolders().size();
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
  if (failure || want.failed) {
    if (!failure) return "the reader did not fail on the folder or the unreadable file";
    if (*failure != platform::kAccessDenied || !want.failed) {
      return "the reader failed with " + std::to_string(*failure);
    }
    return "";
  }
  const std::string lines = "wrote \"" + Shown(test.Transcript()) + "\" and logged \"" +
                            Shown(log) + "\", not \"" + Shown(want.shown) + "\" and \"" +
                            Shown(want.logged) + "\"";
  if (test.Transcript() != want.shown || log != want.logged) return "the reader " + lines;

  if (want.refused &&
      (fs.OpenedPaths().size() != opened_ticket || fs.ListedFolders().size() != listed_ticket)) {
    return "a refused ticket's file was looked up";
  }
  if (want.dropped_as) {
    if (run.entries.EntryCount() != 1) return "an entry the model drops was kept";
    const FileEntry& dropped = *run.entries.Dropped().back();
    if (dropped.Outcome != *want.dropped_as) return "dropped with another outcome";
    return "";
  }
  if (run.entries.EntryCount() != 2) {
    return "EntryCount " + std::to_string(run.entries.EntryCount()) + " after reading";
  }
  const FileEntry& entry = run.entries[2];
  if (std::string problem = CheckEntryTexts(entry, input); !problem.empty()) return problem;
  if (std::string problem = CheckModelValues(entry, expected); !problem.empty()) return problem;
  std::vector<std::string> replaces;
  for (const std::string& value : AnywhereWords(links ? input : "", "REPLACES")) {
    if (!value.empty() && replaces.size() < 64) replaces.push_back(value);
  }
  if (entry.Replaces != replaces) {
    return "kept " + std::to_string(entry.Replaces.size()) + " Replaces values, not " +
           std::to_string(replaces.size());
  }
  if (Padded(entry.ListedName) != entry.FileName.str()) return "ListedName is not FileName's";
  if (!want.found) {
    if (entry.SizeBlocks != 0 || entry.DateText != "01/01/85" || entry.DayNumber != 0 ||
        entry.FoundAs) {
      return "an entry that names no file has SizeBlocks " + std::to_string(entry.SizeBlocks) +
             ", DateText \"" + Shown(entry.DateText.str()) + "\", DayNumber " +
             std::to_string(entry.DayNumber);
    }
    return "";
  }
  const Received& file = want.found->file;
  if (entry.FoundAs != want.found->name) {
    return "found as \"" + Shown(entry.FoundAs.value_or("")) + "\", not \"" + Shown(file.name) +
           "\"";
  }
  const std::size_t blocks = reader == Reader::kTic ? file.size / 128 : file.size / 128 + 1;
  if (entry.SizeBlocks != static_cast<std::uint16_t>(blocks) || entry.DateText != file.date_text ||
      entry.DayNumber != file.day_number) {
    return "kept \"" + Shown(entry.FileName.str()) + "\" (SizeBlocks " +
           std::to_string(entry.SizeBlocks) + ", " + Shown(entry.DateText.str()) +
           ") without the size and date of " + Shown(file.name);
  }
  if (verify && ModelChecks(input).crc && entry.Crc != ModelChecks(input).crc) {
    return "a CRC that was not checked";
  }
  return "";
}

}  // namespace

std::string CheckTicReader(std::string_view input) {
  for (const bool links : {false, true}) {
    for (const bool long_names : {false, true}) {
      for (const bool verify : {false, true}) {
        const std::string problem = CheckReader(Reader::kTic, input, verify, long_names, links);
        if (problem.empty()) continue;
        return std::string(links ? "with PASSWORD lines and REPLACE TICKET: " : "") +
               (verify ? "with VERIFY YES: " : "") + (long_names ? "with LONGNAMES ALIAS: " : "") +
               problem;
      }
    }
  }
  return "";
}
std::string CheckFleReader(std::string_view input) {
  return CheckReader(Reader::kFle, input, false, false, false);
}

}  // namespace zandrel::testing
