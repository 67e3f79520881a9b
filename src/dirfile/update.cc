// The directory update: for every group of entries of one area, the area's directory file
// becomes its backup and is rebuilt with the new records on top of the old ones.
//
// The new file is built beside the old one under a temporary name and put in its place only
// when it is complete and durable, so the directory file always holds either its old or its
// new content. Records stream through one buffer: memory does not grow with the file. Runs
// that share a directory file take turns on it: the folders of all the lists a run changes are
// locked before the first change.
#include "dirfile/update.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/locks.h"
#include "dirfile/dir_record.h"
#include "dirfile/listed_names.h"
#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "dos/replacement_file.h"
#include "platform/platform.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

using dos::DosFiles;
using dos::RecordFile;

// Where the last component of a path begins.
std::size_t LastComponentAt(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// The backup's name in the letter case of the directory file's real name: its ".dir" becomes
// ".bak" letter for letter; an appended extension follows a lower-case name.
std::string BackupSpelling(std::string_view real) {
  const std::string_view name = real.substr(LastComponentAt(real));
  if (name.size() >= 4 && dos::EqualFolded(name.substr(name.size() - 4), ".DIR")) {
    std::string spelled(real.substr(0, real.size() - 3));
    const std::string_view ext = real.substr(real.size() - 3);
    constexpr std::string_view kBak = "BAK";
    for (std::size_t i = 0; i < kBak.size(); ++i) {
      const bool lower = ext[i] >= 'a' && ext[i] <= 'z';
      spelled += lower ? static_cast<char>(kBak[i] - 'A' + 'a') : kBak[i];
    }
    return spelled;
  }
  bool has_lower = false;
  bool has_upper = false;
  for (const char c : name) {
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  return std::string(real) + (has_lower && !has_upper ? ".bak" : ".BAK");
}

// The temporary name of the new directory file: its extension replaced by ".$$$", or ".$$$"
// appended when it has none (or when it already is ".$$$").
std::string TemporaryName(std::string_view real) {
  const std::size_t name_at = LastComponentAt(real);
  const std::size_t dot = real.rfind('.');
  std::string temp(real);
  if (dot != std::string_view::npos && dot >= name_at) temp.resize(dot);
  temp += ".$$$";
  if (dos::EqualFolded(temp, real)) temp = std::string(real) + ".$$$";
  return temp;
}

bool DirFileExists(RunContext& run, const FileEntry& entry) {
  if (!run.files.FindFiles(entry.DirFile.view()).empty()) return true;
  LogLine(run, "* Invalid Directory in Configuration File DIR = " + entry.DirFile.str());
  return false;
}

// The temporary name of a backup being made: its last letter a '$' ("UTILS.BA$").
std::string BackupTemporaryName(std::string_view backup) {
  std::string temp(backup);
  temp.back() = '$';
  return temp;
}

// Makes the backup: the directory file given the backup's name as a second one, so that its
// old content, never written to again, lives on as the backup while the new file takes its
// name. Where the file system cannot link, a copy made durable first. Either is made under a
// temporary name and then takes the backup's place in one step: nothing is truncated or
// written in place, so a backup that already is a name of the directory file (as a run that
// failed after this step leaves it) cannot take its bytes.
void BackupDirFile(RunContext& run, std::string_view source, std::string_view target,
                   std::string_view target_spelling, DirRecord& record) {
  Console& console = run.console;
  DosFiles& files = run.files;
  // For reading and writing, as the copy of a DOS program opens it: a read-only directory
  // file stops here.
  std::unique_ptr<RecordFile> from = files.OpenRecords(source, kDirRecordSize);
  console.WriteLine("Creating Backup : " + std::string(target));
  const std::uint32_t records = from->RecordCount();
  if (from->EndsInPartialRecord()) {
    // The run stops where a copy would meet the partial record; the backup, which may well
    // be the last good one, stays as it is.
    console.WriteText(std::string(records + 1, '.'));
    from->Read(records, record);  // fails with 100
  }
  if (records == 0) {
    // No header: the run stops where the rebuild would read it, as a copy of nothing would
    // have shown it, and the backup stays as it is too.
    console.WriteText("done");
    console.WriteLine();
    from->Read(0, record);  // fails with 100
  }
  // The files that the names lead to, symbolic links followed: the directory file itself, and
  // where the backup is written, beside which it is made. It is put in place by its own name,
  // spelled like its directory file when new.
  const std::string file = files.WritingTarget(source).value_or(std::string(source));
  const std::string backup =
      files.WritingTarget(target_spelling).value_or(std::string(target_spelling));
  dos::ReplacementFile temp(files, BackupTemporaryName(backup));
  if (temp.LinkTo(file)) {
    from->Close();
    temp.PutInPlaceOf(target_spelling);
    console.WriteText(std::string(records, '.'));
  } else {
    const std::unique_ptr<RecordFile> to = temp.CreateRecords(kDirRecordSize);
    to->AppendRest(*from, [&console] { console.WriteDot(); });
    to->Sync();
    to->Close();
    from->Close();
    temp.PutInPlaceOf(target_spelling);
  }
  // Durable before the directory file is replaced: a backup in another folder (through a link)
  // has its own folder flushed now, one beside the file shares that flush.
  if (!files.InOneFolder(backup, file)) files.SyncFolderOf(backup);
  console.WriteText("done");
  console.WriteLine();
}

// Once a group's "+ Adding" lines are in the log, and until its new directory file is in
// place: should the update be abandoned (a failure, a break), the log says so before the
// failure's or the break's line, so that no log claims a record that is not in its list.
class NotUpdatedNote {
 public:
  NotUpdatedNote(RunContext& run, const std::string& path) : run_(run), path_(path) {}
  ~NotUpdatedNote() {
    if (armed_) LogLineQuietly(run_, "* DirFile Not Updated: " + path_);
  }
  NotUpdatedNote(const NotUpdatedNote&) = delete;
  NotUpdatedNote& operator=(const NotUpdatedNote&) = delete;

  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

 private:
  RunContext& run_;
  const std::string& path_;
  bool armed_ = false;
};

// The entries first..last share one area and one directory file.
void UpdateGroup(RunContext& run, std::size_t first, std::size_t last) {
  Console& console = run.console;
  DosFiles& files = run.files;
  const FileEntry& lead = run.entries[first];
  const std::string path = lead.DirFile.str();

  console.WriteLine("Opening DirFile : " + path);
  console.WriteLine();

  const std::string real = files.RealSpelling(path).value_or(path);
  const std::string backup = BackupName(path);
  DirRecord record{};
  BackupDirFile(run, path, backup, BackupSpelling(real), record);

  std::unique_ptr<RecordFile> old = files.OpenRecords(backup, kDirRecordSize);
  old->Read(0, record);
  const std::int32_t count = HeaderCount(record);
  const std::int32_t actual = static_cast<std::int32_t>(old->RecordCount());
  if (count != actual - 1) {
    const std::string says =
        ".DIR Says: " + std::to_string(count) + " Actual: " + std::to_string(actual);
    LogLine(run, "* Invalid DIR - Correcting Number of Records. DIR = " + path);
    console.WriteLine("Invalid .Dir File...Correcting Number of Records");
    console.WriteLine(says);
    LogLine(run, says);
  }

  // Made beside what is written: the target of a directory file that is a symbolic link.
  const std::string target = files.WritingTarget(path).value_or(real);
  dos::ReplacementFile temp(files, TemporaryName(target));
  const std::unique_ptr<RecordFile> rebuilt = temp.CreateRecords(kDirRecordSize);
  rebuilt->Append(record);
  std::uint32_t written = 1;

  const ListedNames names =
      run.settings.ReplaceName ? FindListedNames(run.entries, first, last, *old) : ListedNames{};
  NotUpdatedNote note(run, path);
  for (std::size_t i = first; i <= last; ++i) {
    const FileEntry& entry = run.entries[i];
    if (i == first) LogLine(run, "* Directory = " + path);
    if (names.Listed(i - first)) {
      LogLine(run, "- Already Listed: " + entry.FileName.str() + " in AREA " + entry.Area.str());
      console.WriteLine("Already Listed : " + entry.FileName.str());
      continue;
    }
    record = BuildDirRecord(entry);
    note.Arm();
    LogLine(run, "+ Adding " + entry.FileName.str() + " to AREA " + entry.Area.str());
    console.WriteLine("Adding Record : " + entry.FileName.str());
    rebuilt->Append(record);
    ++written;
  }

  console.WriteLine("Updating DirFile : " + path);
  old->Read(0, record);  // the old header, not copied
  console.WriteDot();
  const auto dot = [&console] { console.WriteDot(); };
  // The records that new versions replace are left out; each still shows its dot.
  std::vector<std::string> replaced;
  for (const std::uint32_t r : names.left_out) {
    written += rebuilt->AppendUpTo(*old, r, dot);
    dot();
    old->Read(r, record);
    replaced.emplace_back(GetText(record, kFileNameAt, kFileNameCapacity));
  }
  written += rebuilt->AppendRest(*old, dot);
  console.WriteText("done");
  old->Close();
  if (!replaced.empty()) console.WriteLine();
  for (std::size_t k = 0; k < replaced.size(); ++k) {
    const FileEntry& by = run.entries[first + names.replaced_by[k]];
    console.WriteLine("Replaced Record : " + replaced[k]);
    LogLine(run, "- Replaced " + replaced[k] + " in AREA " + by.Area.str());
  }

  record = BuildDirHeader(lead.Area.view(), written);
  rebuilt->Write(0, record);
  rebuilt->Sync();
  rebuilt->Close();
  temp.PutInPlaceOf(target);
  note.Disarm();
  for (std::size_t i = first; i <= last; ++i) {
    run.entries[i].Outcome =
        names.Listed(i - first) ? EntryOutcome::kAlreadyListed : EntryOutcome::kAdded;
  }
  for (const std::size_t k : names.replaced_by) ++run.entries[first + k].Replaced;
  // Durable once its folder is flushed, after the last group that puts a file in place there;
  // so is the backup's rename where the backup stands beside it.
  files.SyncFolderLater(target);

  if (replaced.empty()) console.WriteLine();
  console.WriteLine("Closing DirFile : " + path);
  console.WriteLine();
}

}  // namespace

std::string BackupName(std::string_view dir_file) {
  const std::string_view name = dir_file.substr(LastComponentAt(dir_file));
  if (name.ends_with(".DIR")) {
    return std::string(dir_file.substr(0, dir_file.size() - 3)) + "BAK";
  }
  return std::string(dir_file) + ".BAK";
}

// The groups of the table, first..last each, in table order.
struct Group {
  std::size_t first;
  std::size_t last;
};

std::vector<Group> Groups(const EntryTable& entries) {
  std::vector<Group> groups;
  const std::size_t n = entries.EntryCount();
  for (std::size_t i = 1; i <= n;) {
    std::size_t last = i;
    while (last + 1 <= n && entries[last + 1].Area == entries[i].Area) ++last;
    groups.push_back({i, last});
    i = last + 1;
  }
  return groups;
}

void UpdateDirFiles(RunContext& run, const std::vector<std::string>& also_locked) {
  const std::vector<Group> groups = Groups(run.entries);
  // The groups to update: up to the first whose directory file is not there. An area that
  // was not found has no directory file to look for; the others still get their records.
  std::vector<std::string> changed;
  std::size_t planned = 0;
  for (; planned < groups.size(); ++planned) {
    const FileEntry& lead = run.entries[groups[planned].first];
    if (lead.DirFile.empty()) continue;
    if (run.files.FindFiles(lead.DirFile.view()).empty()) break;
    changed.push_back(lead.DirFile.str());
  }
  changed.insert(changed.end(), also_locked.begin(), also_locked.end());
  // Every folder this run changes, locked before the first change and kept to the end of the
  // announcement: a run that cannot have them all has changed nothing.
  run.folder_locks = LockFolders(run, changed);

  for (std::size_t g = 0; g <= planned && g < groups.size(); ++g) {
    const auto [first, last] = groups[g];
    const FileEntry& entry = run.entries[first];
    if (entry.DirFile.empty()) continue;
    if (!DirFileExists(run, entry)) {
      for (std::size_t k = first; k <= last; ++k) run.entries[k].Outcome = EntryOutcome::kNoDirFile;
      break;
    }
    // Come since the folders were locked: its own may not be, so it is left for the next run.
    if (g == planned) break;
    UpdateGroup(run, first, last);
  }
  run.files.SyncPendingFolders();
}

}  // namespace zandrel
