// What must hold whatever the old directory file holds:
// - the update returns, or fails with 100 exactly when the old file is empty or ends in a
//   partial record; it never stops the run;
// - after a failure the directory file is byte for byte its old content, and an older backup
//   is kept where the old file ends in a partial record;
// - after a success it is the new header (area, record count in 16 bits, credit, maker, date,
//   zeros elsewhere), the group's records in table order, then every old record but the header
//   byte for byte (with REPLACE NAME: the records of files not listed yet, then every old
//   record that none of them replaces); the backup is the old content, linked or (where the file
//   system cannot link) copied; the mismatch lines are on screen exactly when the old count was
//   wrong;
// - no other file is left beside the directory file (no temporary file), a group with a
//   missing directory file is only logged, and an unresolved group is passed over;
// - with REPLACE NAME, of two entries of one name in a group the first is held against the old
//   records and the later one is listed already, also in lists that pass a 64 KiB block or
//   65,535 records.
#include "fuzz/dir_update_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/entry_table.h"
#include "common/version.h"
#include "dirfile/update.h"
#include "dos/dos_path.h"
#include "fuzz/fuzz_support.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel::testing {
namespace {

constexpr std::size_t kRecord = 147;

struct NewFile {
  const char* file_name;
  const char* description;
  const char* uploader;
  std::uint16_t size_blocks;
  const char* date_text;
  std::int16_t day_number;
};

const NewFile kNewFiles[] = {
    {"NEWUTIL .ZIP", "A new file utility", "9:99/99", 273, "06/15/93", 3087},
    {"ABCDEFGH.ZIP", "", "SYSOP ON DUTY", 0, "01/01/85", 0},
    {"X       .Y.Z",
     "A description of exactly seventy-eight characters, to fill the whole field....",
     "An uploader of thirty-six characters", 65535, "12/31/07", -20613},
};
// A second entry of the first file's name in its group, of another size and date.
const NewFile kSameName = {"newutil .zip", "The same name again", "9:99/98", 274, "06/16/93", 3088};

// Records behind the header's block edge (445 records of 147 bytes in 64 KiB) and its count's
// 16-bit wrap, a few records either side.
constexpr std::size_t kBlockRecords = 65536 / kRecord;
constexpr std::size_t kWrapRecords = 65536;

unsigned U16At(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The significant characters of the text of capacity `capacity` at `at`; nullopt when its
// length byte passes the capacity.
std::optional<std::string> TextAt(std::string_view record, std::size_t at, std::size_t capacity) {
  const std::size_t length = static_cast<unsigned char>(record[at]);
  if (length > capacity) return std::nullopt;
  return std::string(record.substr(at + 1, length));
}

bool ZeroAt(std::string_view record, std::size_t at, std::size_t width) {
  return std::all_of(record.begin() + at, record.begin() + at + width,
                     [](char c) { return c == '\0'; });
}

std::string CheckHeader(std::string_view header, std::size_t records) {
  const std::string note = "This DIR was modified by Zandrel v" + std::string(kVersion);
  const std::optional<std::string> area = TextAt(header, 0, 12);
  const std::optional<std::string> description = TextAt(header, 13, 78);
  const std::optional<std::string> maker = TextAt(header, 97, 36);
  const std::optional<std::string> date = TextAt(header, 134, 8);
  if (area != "UTILS" || !description || !description->starts_with(note) || !maker ||
      date != "04/16/66") {
    return "the header's texts are wrong";
  }
  // The record is filled with zeros first: every byte that no field sets is 0.
  const bool zeros =
      ZeroAt(header, 1 + 5, 12 - 5) &&
      ZeroAt(header, 14 + description->size(), 78 - description->size()) && ZeroAt(header, 92, 3) &&
      ZeroAt(header, 98 + maker->size(), 36 - maker->size()) && ZeroAt(header, 143, 4);
  if (!zeros) return "the header has non-zero bytes outside its fields";
  if (U16At(header, 95) != ((records - 1) & 0xFFFF)) {
    return "the header counts " + std::to_string(U16At(header, 95)) + " of " +
           std::to_string(records) + " records";
  }
  return "";
}

std::string CheckNewRecord(std::string_view record, const NewFile& file) {
  const bool same =
      TextAt(record, 0, 12) == file.file_name && TextAt(record, 13, 78) == file.description &&
      U16At(record, 95) == file.size_blocks && TextAt(record, 97, 36) == file.uploader &&
      TextAt(record, 134, 8) == file.date_text &&
      U16At(record, 143) == static_cast<std::uint16_t>(file.day_number) && ZeroAt(record, 92, 3) &&
      ZeroAt(record, 145, 2);
  return same ? "" : std::string("the record of ") + file.file_name + " is wrong";
}

// Every file below `folder` (native, lower case), by path.
std::vector<std::string> FilesIn(const MemoryPlatform& fs, const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& path : fs.FilePaths()) {
    if (path.starts_with(folder)) found.push_back(path);
  }
  return found;
}

// With REPLACE NAME: which of the group's new files its list holds already, and which old
// records (by number) their records replace, as the names, size fields and dates say.
struct ByName {
  std::vector<bool> listed;
  std::vector<bool> left_out;  // per old record
};

// The significant characters of the text of capacity `capacity` at `at`, a length byte beyond
// the capacity taken as the capacity; in place, as a list past the count's wrap holds 65,536
// records.
std::string_view TextIn(std::string_view record, std::size_t at, std::size_t capacity) {
  return record.substr(at + 1,
                       std::min<std::size_t>(static_cast<unsigned char>(record[at]), capacity));
}

bool SameFolded(std::string_view a, std::string_view b) {
  const auto up = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

ByName MatchByName(std::string_view old, const std::vector<NewFile>& group) {
  const std::size_t count = group.size();
  const std::size_t records = old.size() / kRecord;
  ByName by_name{std::vector<bool>(count, false), std::vector<bool>(records, false)};
  std::vector<std::vector<std::size_t>> same_name(count);
  // Of a name's entries the first counts; a later one is listed already.
  std::vector<bool> later(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFolded(group[j].file_name, group[i].file_name)) later[i] = true;
    }
    if (later[i]) by_name.listed[i] = true;
  }
  for (std::size_t r = 1; r < records; ++r) {
    const std::string_view record = old.substr(r * kRecord, kRecord);
    for (std::size_t i = 0; i < count; ++i) {
      if (later[i] || !SameFolded(TextIn(record, 0, 12), group[i].file_name)) continue;
      if (U16At(record, 95) == group[i].size_blocks &&
          TextIn(record, 134, 8) == group[i].date_text) {
        by_name.listed[i] = true;
      } else {
        same_name[i].push_back(r);
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (by_name.listed[i]) continue;
    for (const std::size_t r : same_name[i]) by_name.left_out[r] = true;
  }
  return by_name;
}

// Records of names of their own (F0.ZIP, F1.ZIP, ...), zeros elsewhere, enough to pass the
// count's wrap: made once, as every list grown past a block edge or the wrap takes from them.
std::string_view FillerRecords(std::size_t records) {
  static const std::string filler = [] {
    std::string all;
    all.reserve((kWrapRecords + 8) * kRecord);
    std::string record(kRecord, '\0');
    for (std::size_t r = 0; r < kWrapRecords + 8; ++r) {
      // In steps: g++ 12 warns falsely of "F" + std::string&& as overlapping.
      const std::string name = std::string("F").append(std::to_string(r)).append(".ZIP");
      record[0] = static_cast<char>(name.size());
      record.replace(1, 12, 12, '\0');
      record.replace(1, name.size(), name);
      all += record;
    }
    return all;
  }();
  return std::string_view(filler).substr(0, records * kRecord);
}

}  // namespace

std::string CheckDirUpdate(std::string_view input, bool replace_name) {
  const unsigned choice = input.empty() ? 0u : static_cast<unsigned char>(input[0]);
  // With REPLACE NAME a second byte shapes the group and the list.
  const std::size_t taken = replace_name ? 2 : 1;
  const unsigned shape =
      replace_name && input.size() > 1 ? static_cast<unsigned char>(input[1]) : 0u;
  std::string old = std::string(input.substr(std::min<std::size_t>(taken, input.size())));
  const std::size_t count = 1 + (choice & 3) % 3;
  std::vector<NewFile> group(kNewFiles, kNewFiles + count);
  // An entry of the first one's name: after the group, or before it, where it is the first.
  if ((shape & 1) != 0) {
    group.insert((shape & 2) != 0 ? group.begin() : group.end(), kSameName);
  }
  // The list grown to a few records either side of the first, second or third block edge or,
  // with the last bit too, the count's wrap (a slow run of 9 MB, so for few inputs): its own
  // records, records of names of their own, and its own records again, which so lie across
  // the edge.
  const unsigned grow = (shape >> 2) & 3;
  if (grow != 0 && !old.empty() && old.size() % kRecord == 0) {
    const std::size_t near = grow == 3 && (shape & 0x80) != 0 ? kWrapRecords : kBlockRecords * grow;
    const std::size_t total = near - 4 + ((shape >> 4) & 7);
    const std::string own = old.substr(kRecord);
    old.reserve(total * kRecord);
    old += FillerRecords(total - 1 - 2 * own.size() / kRecord);
    old += own;
  }
  const bool unresolved_before = (choice & 0x04) != 0;
  const bool missing_after = (choice & 0x08) != 0;
  const bool mixed_case = (choice & 0x10) != 0;
  const bool old_backup = (choice & 0x20) != 0;
  const bool logging = (choice & 0x40) != 0;
  const bool cannot_link = (choice & 0x80) != 0;

  TestRun test;
  MemoryPlatform& fs = test.fs;
  RunContext& run = test.run;
  run.settings.ReplaceName = replace_name;
  const std::string dir_path = mixed_case ? "/bbs/Utils.Dir" : "/bbs/UTILS.DIR";
  const std::string bak_path = mixed_case ? "/bbs/Utils.Bak" : "/bbs/UTILS.BAK";
  fs.AddFile(dir_path, old);
  if (old_backup) fs.AddFile(bak_path, "an older backup, replaced");
  if (cannot_link) fs.FailLinks(platform::kCannotLink);
  fs.AddFolder("/log");
  if (logging) {
    run.RunLog = CreateText(test.files, "\\LOG\\ZANDREL.LOG");
    run.LogEnabled = true;
  }

  // The table as ordering leaves it: area by area.
  const auto add = [&](const char* area, const char* dir_file, const NewFile& file) {
    run.entries.CountSlot();
    FileEntry& entry = run.entries.NewEntry();
    entry.Area = area;
    entry.DirFile = dir_file;
    entry.FileName = file.file_name;
    entry.Description = file.description;
    entry.Uploader = file.uploader;
    entry.SizeBlocks = file.size_blocks;
    entry.DateText = file.date_text;
    entry.DayNumber = file.day_number;
  };
  if (unresolved_before) add("AAA", "", kNewFiles[0]);
  for (const NewFile& file : group) add("UTILS", "\\BBS\\UTILS.DIR", file);
  if (missing_after) add("ZZZ", "\\BBS\\ZZZ.DIR", kNewFiles[1]);

  std::optional<int> failure;
  try {
    UpdateDirFiles(run);
  } catch (const platform::RunFailed& failed) {
    failure = failed.failure_number;
  } catch (const RunStopped& stop) {
    return "the update stopped the run with " + std::to_string(stop.exit_code);
  }
  if (run.RunLog) run.RunLog->Flush();
  const std::string log = fs.Contents("/log/ZANDREL.LOG");

  const std::size_t records = old.size() / kRecord;
  const bool readable = records > 0 && old.size() % kRecord == 0;
  if (!fs.Exists(dir_path)) return "the directory file is gone";
  const std::string now = fs.Contents(dir_path);
  // Beside it only its backup, which a failed update may have left partial or not made.
  const std::vector<std::string> left = FilesIn(fs, "/bbs/");
  const bool only_these = std::all_of(left.begin(), left.end(), [&](const std::string& path) {
    return path == dir_path || path == bak_path;
  });
  if (!only_these || (!failure && left.size() != 2)) {
    std::string names;
    for (const std::string& path : left) names += " " + Shown(path);
    return "files left beside the directory file:" + names;
  }

  if (failure) {
    if (readable || *failure != platform::kRecordShort) {
      return "the update failed with " + std::to_string(*failure) + " on " +
             std::to_string(old.size()) + " bytes";
    }
    if (now != old) return "the directory file changed although the update failed";
    if (old_backup && !old.empty() && fs.Contents(bak_path) != "an older backup, replaced") {
      return "the older backup was replaced although the old file ends in a partial record";
    }
    return "";
  }
  if (!readable) return "an update of " + std::to_string(old.size()) + " bytes succeeded";

  const ByName by_name = replace_name ? MatchByName(old, group)
                                      : ByName{std::vector<bool>(group.size(), false),
                                               std::vector<bool>(records, false)};
  std::size_t written = records;
  for (std::size_t r = 1; r < records; ++r) written -= by_name.left_out[r] ? 1 : 0;
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (!by_name.listed[i]) added.push_back(i);
  }
  written += added.size();
  if (now.size() != written * kRecord) {
    return "the directory file has " + std::to_string(now.size()) + " bytes, not " +
           std::to_string(written * kRecord);
  }
  if (std::string problem = CheckHeader(now.substr(0, kRecord), written); !problem.empty()) {
    return problem;
  }
  for (std::size_t k = 0; k < added.size(); ++k) {
    if (std::string problem =
            CheckNewRecord(now.substr((1 + k) * kRecord, kRecord), group[added[k]]);
        !problem.empty()) {
      return problem;
    }
  }
  // The old records kept, a run of them at a time.
  std::size_t at = (1 + added.size()) * kRecord;
  for (std::size_t r = 1; r < records;) {
    if (by_name.left_out[r]) {
      ++r;
      continue;
    }
    std::size_t end = r;
    while (end < records && !by_name.left_out[end]) ++end;
    const std::size_t length = (end - r) * kRecord;
    if (std::string_view(now).substr(at, length) !=
        std::string_view(old).substr(r * kRecord, length)) {
      return "the old records are not all there byte for byte";
    }
    at += length;
    r = end;
  }
  for (std::size_t i = 0; i < group.size(); ++i) {
    const EntryOutcome outcome = run.entries[(unresolved_before ? 2 : 1) + i].Outcome;
    if (outcome != (by_name.listed[i] ? EntryOutcome::kAlreadyListed : EntryOutcome::kAdded)) {
      return "the outcome of entry " + std::to_string(i + 1) + ", " + group[i].file_name;
    }
  }
  if (fs.Contents(bak_path) != old) return "the backup is not the old content";

  // A 16-bit count, read unsigned, against the file records in 16 bits.
  const unsigned said = U16At(old, 95);
  const std::string mismatch =
      "Invalid .Dir File...Correcting Number of Records\n.DIR Says: " + std::to_string(said) +
      " Actual: " + std::to_string(records) + "\n";
  const bool reported = test.Transcript().find(mismatch) != std::string::npos;
  if (reported != (said != ((records - 1) & 0xFFFF))) {
    return "the count mismatch " + std::string(reported ? "reported" : "not reported") +
           " for a header that says " + std::to_string(said) + " of " + std::to_string(records);
  }
  const std::string missing_line = "* Invalid Directory in Configuration File DIR = \\BBS\\ZZZ.DIR";
  if (logging && (log.find(missing_line) != std::string::npos) != missing_after) {
    return "the missing directory file's log line";
  }
  if (fs.Exists("/bbs/ZZZ.DIR") || fs.Exists("/bbs/ZZZ.BAK")) return "a missing area got files";
  return "";
}

}  // namespace zandrel::testing
