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
#include <utility>
#include <vector>

#include "common/locks.h"
#include "dirfile/dir_file_shape.h"
#include "dirfile/dir_record.h"
#include "dirfile/listed_names.h"
#include "dirfile/replaces_mask.h"
#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "dos/file_names.h"
#include "dos/replacement_file.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

using dos::DosFiles;
using dos::RecordFile;
using platform::OpenMode;

// Where the links at `name` lead, by the rule writes follow; the name itself where that rule
// refuses them, so that the write that comes then says why.
dos::ResolvedName WrittenAt(DosFiles& files, const dos::ResolvedName& name) {
  dos::ResolvedName at = name;
  if (std::string target; files.WriteTarget(name, target).ok()) at.native = std::move(target);
  return at;
}

// Makes the backup: the directory file given the backup's name as a second one, so that its
// old content, never written to again, lives on as the backup while the new file takes its
// name. Where the file system cannot link, a copy made durable first. Either is made under a
// temporary name and then takes the backup's place in one step: nothing is truncated or
// written in place, so a backup that already is a name of the directory file (as a run that
// failed after this step leaves it) cannot take its bytes. Gives the directory file, open, for
// the rebuild to read the old records from.
std::unique_ptr<RecordFile> BackupDirFile(RunContext& run, const dos::ResolvedName& dir,
                                          const dos::ResolvedName& backup, std::string_view shown,
                                          DirRecord& record) {
  Console& console = run.console;
  DosFiles& files = run.files;
  // For reading and writing, as the copy of a DOS program opens it: a read-only directory
  // file stops here.
  std::unique_ptr<RecordFile> from = files.OpenRecords(dir, OpenMode::kReadWrite, kDirRecordSize);
  console.WriteLine("Creating Backup : " + std::string(shown));
  const std::uint32_t records = from->RecordCount();
  if (from->EndsInPartialRecord()) {
    // The run stops where a copy would meet the partial record; the backup, which may well
    // be the last good one, stays as it is.
    console.WriteText(std::string(records + 1, '.'));
    from->Read(records, record);  // fails with 100
  }
  if (records == 0) {
    // An empty file, without a header: the run stops where the rebuild would read it, as a
    // copy of nothing would have shown it, and the backup stays as it is too. Its words say
    // it is empty, which no record ends inside.
    console.WriteText("done");
    console.WriteLine();
    files.Fail(platform::Status(platform::kRecordShort, {}, std::string(kEmptyDirFileWords)), dir);
  }
  // The files that the names lead to, symbolic links followed: the directory file itself, and
  // where the backup is written, beside which it is made. It is put in place by its own name,
  // spelled like its directory file when new.
  const dos::ResolvedName file = WrittenAt(files, dir);
  const dos::ResolvedName backup_at = WrittenAt(files, backup);
  dos::ReplacementFile temp(
      files, files.InFolder(backup_at.folder(), dos::BackupTemporaryName(backup_at.name())));
  if (temp.LinkTo(file)) {
    temp.PutInPlaceOf(backup);
    console.WriteText(std::string(records, '.'));
  } else {
    const std::unique_ptr<RecordFile> to = temp.CreateRecords(kDirRecordSize);
    to->AppendRest(*from, [&console] { console.WriteDot(); });
    to->Sync();
    to->Close();
    temp.PutInPlaceOf(backup);
  }
  // Durable before the directory file is replaced: a backup in another folder (through a link)
  // has its own folder flushed now, one beside the file shares that flush.
  if (backup_at.folder() != file.folder()) files.SyncFolder(backup_at.folder());
  console.WriteText("done");
  console.WriteLine();
  return from;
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

// The entries first..last share one area and the directory file `dir`.
void UpdateGroup(RunContext& run, std::size_t first, std::size_t last,
                 const dos::ResolvedName& dir) {
  Console& console = run.console;
  DosFiles& files = run.files;
  const FileEntry& lead = run.entries[first];
  const std::string path = lead.DirFile.str();

  console.WriteLine("Opening DirFile : " + path);
  console.WriteLine();

  // A new backup is spelled like its directory file.
  const std::string shown = dos::BackupName(path);
  const std::size_t name_at = path.size() - std::min(path.size(), dir.name().size());
  const dos::ResolvedName backup =
      files.ResolveOrFail(shown, path.substr(0, name_at) + dos::BackupSpelling(dir.name()));
  DirRecord record{};
  // The old records are read where the backup was made from: the file the backup now names
  // (or, where it had to be copied, the file it is a copy of), opened once.
  const std::unique_ptr<RecordFile> old = BackupDirFile(run, dir, backup, shown, record);
  const DirFileShape shape = ReadDirFileShape(*old);
  record = *shape.header;
  // The stored count, a 16-bit number read unsigned, against the file records in 16 bits as
  // every run stores them: a list of 40,000 records, or of 70,000, is right as it stands.
  std::optional<std::string> corrected;  // the warning, once the new list is in place
  if (!shape.CountsAgree()) {
    corrected = "Count corrected: " + platform::Cp437TextToUtf8(path) + " said " +
                std::to_string(shape.stored()) + ", holds " + std::to_string(shape.actual());
    const std::string says = ".DIR Says: " + std::to_string(shape.stored()) +
                             " Actual: " + std::to_string(shape.records);
    LogLine(run, "* Invalid DIR - Correcting Number of Records. DIR = " + path);
    console.WriteLine("Invalid .Dir File...Correcting Number of Records");
    console.WriteLine(says);
    LogLine(run, says);
  }

  // Made beside what is written: the target of a directory file that is a symbolic link.
  const dos::ResolvedName target = WrittenAt(files, dir);
  dos::ReplacementFile temp(files,
                            files.InFolder(target.folder(), dos::DirTemporaryName(target.name())));
  const std::unique_ptr<RecordFile> rebuilt = temp.CreateRecords(kDirRecordSize);
  rebuilt->Append(record);
  std::uint32_t written = 1;

  const ListedNames names =
      run.settings.ReplaceName ? FindListedNames(run.entries, first, last, *old) : ListedNames{};
  NotUpdatedNote note(run, path);
  {
    // The group's lines in one turn of the log: a lock taken once, not once a record.
    const LogEventTurn turn(run);
    for (std::size_t i = first; i <= last; ++i) {
      const FileEntry& entry = run.entries[i];
      if (i == first) LogLine(run, "* Directory = " + path);
      if (names.Listed(i - first)) {
        LogLine(run, "- Already Listed: " + entry.FileName.str() + " in AREA " + entry.Area.str());
        console.WriteLine("Already Listed : " + entry.FileName.str());
        continue;
      }
      for (const std::string& mask : entry.Replaces) {
        if (!ReplacesMaskUsable(mask)) LogLine(run, std::string(kReplacesRefused) + mask);
      }
      record = BuildDirRecord(entry);
      note.Arm();
      LogLine(run, "+ Adding " + entry.FileName.str() + " to AREA " + entry.Area.str());
      console.WriteLine("Adding Record : " + entry.FileName.str());
      rebuilt->Append(record);
      ++written;
    }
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
  temp.PutInPlaceOf(dir);
  note.Disarm();
  if (corrected) run.warnings.push_back(std::move(*corrected));
  for (std::size_t i = first; i <= last; ++i) {
    run.entries[i].Outcome =
        names.Listed(i - first) ? EntryOutcome::kAlreadyListed : EntryOutcome::kAdded;
  }
  for (const std::size_t k : names.replaced_by) ++run.entries[first + k].Replaced;
  // Durable once its folder is flushed, after the last group that puts a file in place there;
  // so is the backup's rename where the backup stands beside it.
  files.SyncFolderLater(target.folder());

  if (replaced.empty()) console.WriteLine();
  console.WriteLine("Closing DirFile : " + path);
  console.WriteLine();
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

}  // namespace

void UpdateDirFiles(RunContext& run, const std::vector<FolderToLock>& also_locked) {
  const std::vector<Group> groups = Groups(run.entries);
  // The groups to update: up to the first whose directory file is not there. An area that
  // was not found has no directory file to look for; the others still get their records.
  std::vector<FolderToLock> changed;
  std::vector<dos::ResolvedName*> dirs(groups.size());
  std::size_t planned = 0;
  for (; planned < groups.size(); ++planned) {
    const FileEntry& lead = run.entries[groups[planned].first];
    if (lead.DirFile.empty()) continue;
    // Areas that share a list share what was found of it.
    auto dir = run.dir_files.find(lead.DirFile.view());
    if (dir == run.dir_files.end()) {
      std::vector<dos::DirEntry> found = run.files.FindFiles(lead.DirFile.view());
      if (found.empty()) break;
      dir = run.dir_files.emplace(lead.DirFile.str(), std::move(found.front())).first;
    }
    dirs[planned] = &dir->second;
    changed.push_back({&dir->second, lead.DirFile.str()});
  }
  changed.insert(changed.end(), also_locked.begin(), also_locked.end());
  // Every folder this run changes, locked before the first change and kept to the end of the
  // announcement: a run that cannot have them all has changed nothing.
  run.folder_locks = LockFolders(run, changed);
  // Then every file it replaces, against the BBS too, each held until its new file is in place:
  // a change the BBS makes under its lock is in the old file before the backup is made.
  auto file_locks = LockFilesFromEveryProgram(run, changed);

  for (std::size_t g = 0; g <= planned && g < groups.size(); ++g) {
    const auto [first, last] = groups[g];
    const FileEntry& entry = run.entries[first];
    if (entry.DirFile.empty()) continue;
    // Looked at again under the lock, which had its folder listed anew: another run may have
    // removed it meanwhile, or made it.
    if (g < planned) run.files.LookAgain(*dirs[g]);
    const bool exists =
        g < planned ? dirs[g]->exists : !run.files.FindFiles(entry.DirFile.view()).empty();
    if (!exists) {
      LogLine(run, "* Invalid Directory in Configuration File DIR = " + entry.DirFile.str());
      for (std::size_t k = first; k <= last; ++k) run.entries[k].Outcome = EntryOutcome::kNoDirFile;
      break;
    }
    // Come since the folders were locked: its own may not be, so it is left for the next run.
    if (g == planned) break;
    std::unique_ptr<platform::HeldLock> lock;  // held until its new file is in place
    if (std::string written; !run.files.WriteTarget(*dirs[g], written)) {
      if (auto held = file_locks.find(written); held != file_locks.end()) {
        lock = std::move(held->second);
        file_locks.erase(held);
      } else {
        // A list that an earlier group replaced: its lock was of the file the name led to then.
        auto again = LockFilesFromEveryProgram(run, {{dirs[g], entry.DirFile.str()}});
        if (!again.empty()) lock = std::move(again.begin()->second);
      }
    }
    UpdateGroup(run, first, last, *dirs[g]);
  }
  run.files.SyncPendingFolders();
  // TEMP.OUT's stays held with the folders' until the announcement is in place.
  for (const FolderToLock& also : also_locked) {
    std::string written;
    if (run.files.WriteTarget(*also.name, written)) continue;
    if (auto lock = file_locks.find(written); lock != file_locks.end() && lock->second) {
      run.folder_locks.push_back(std::move(lock->second));
    }
  }
}

}  // namespace zandrel
