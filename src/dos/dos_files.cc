// The DOS file layer as the run sees it: resolving, opening, changing names, locking.
#include "dos/dos_files.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "dos/link_rule.h"
#include "dos/lock_file.h"

namespace zandrel::dos {
namespace {

// Names that are replaced or appended to are written at the target of a symbolic link that
// stands there; read ones are simply opened (the system follows their links), and a new
// temporary name is never reached through one.
bool WritesThroughLinks(OpenMode mode) {
  return mode == OpenMode::kReadWrite || mode == OpenMode::kCreate || mode == OpenMode::kAppend;
}

bool Creates(OpenMode mode) {
  return mode == OpenMode::kCreate || mode == OpenMode::kAppend || mode == OpenMode::kCreateNew;
}

std::string JoinName(const std::string& folder, std::string_view name) {
  return (folder == "/" ? folder : folder + "/") + std::string(name);
}

// The lock of a file and the lock of its name, let go of together.
class FileAndNameLock : public HeldLock {
 public:
  FileAndNameLock(std::unique_ptr<HeldLock> file, std::unique_ptr<HeldLock> name)
      : file_(std::move(file)), name_(std::move(name)) {}

 private:
  std::unique_ptr<HeldLock> file_;
  std::unique_ptr<HeldLock> name_;
};

}  // namespace

DosFiles::DosFiles(Platform& platform)
    : platform_(platform), folders_(platform), walker_(platform, folders_) {}

void DosFiles::SetDrive(char letter, std::string native_folder) {
  walker_.SetDrive(letter, std::move(native_folder));
}

// ---------------------------------------------------------------------------------------------
// Names

Status DosFiles::Resolve(std::string_view path, ResolvedName& out, std::string_view spelling) {
  Resolving(path);
  Status error = walker_.Resolve(path, true, spelling, out);
  return std::move(error).About(out.native);
}

ResolvedName DosFiles::ResolveOrFail(std::string_view path, std::string_view spelling,
                                     SourceLocation where) {
  ResolvedName name;
  if (const Status error = Resolve(path, name, spelling)) platform::FailRun(error, where);
  return name;
}

std::optional<ResolvedName> DosFiles::Existing(std::string_view path) {
  Resolving(path);
  ResolvedName name;
  if (walker_.Resolve(path, false, {}, name)) return std::nullopt;
  return name;
}

ResolvedName DosFiles::InFolder(const std::string& folder, std::string_view name) {
  ResolvedName out;
  Status error;
  FolderListing* listing = folders_.Listing(folder, error);
  if (const platform::NativeEntry* entry = listing ? listing->Pick(name) : nullptr) {
    out.native = JoinName(folder, entry->name);
    out.exists = true;
    out.is_folder = entry->is_folder;
    out.size = entry->is_folder ? 0u : entry->size;
    out.date = entry->date;
  } else {
    out.native = JoinName(folder, name);
  }
  return out;
}

std::optional<std::string> DosFiles::NativePath(std::string_view path) {
  const std::optional<ResolvedName> name = Existing(path);
  if (!name) return std::nullopt;
  const std::optional<ResolvedName> end = Followed(*name);
  if (!end) return std::nullopt;
  return end->native;
}

void DosFiles::LookAgain(ResolvedName& name) {
  // Listed under its own spelling still: the entry found before stands.
  Status error;
  if (FolderListing* listing = folders_.Listing(name.folder(), error);
      listing != nullptr && listing->Lists(name.name())) {
    return;
  }
  ResolvedName now = InFolder(name.folder(), name.name());
  // The same name keeps where its links were found to lead.
  if (!now.exists || now.native == name.native) {
    now.native = std::move(name.native);
    now.write_target = std::move(name.write_target);
  }
  name = std::move(now);
}

std::optional<std::string> DosFiles::RealSpelling(std::string_view path) {
  Resolving(path);
  return walker_.RealSpelling(path);
}

std::optional<std::string> DosFiles::SystemPath(std::string_view path) {
  Resolving(path);
  ResolvedName name;
  const Status error = walker_.Resolve(path, true, {}, name);
  // A missing file or folder still has the path a script would look at.
  if (error && error != platform::kPathNotFound) return std::nullopt;
  return walker_.SystemPath(path, name.native);
}

// ---------------------------------------------------------------------------------------------
// Links

Status DosFiles::WriteTarget(const ResolvedName& name, std::string& native) {
  if (name.write_target) {
    native = *name.write_target;
    return platform::kOk;
  }
  // A name that the folder's listing does not hold at all is no link: nothing to ask.
  if (!name.exists && !folders_.MayHold(name.native)) {
    native = name.native;
    name.write_target = native;
    return platform::kOk;
  }
  ResolvedName end = name;
  Status error = FollowLinks(end);
  native = end.native;
  if (error) return std::move(error).About(end.native);
  name.write_target = native;
  return platform::kOk;
}

Status DosFiles::FollowLinks(ResolvedName& name) {
  if (!user_) user_ = platform_.UserId();
  return FollowWrittenLinks(platform_, walker_, *user_, name);
}

std::optional<ResolvedName> DosFiles::Followed(const ResolvedName& name) {
  std::string native;
  if (WriteTarget(name, native)) return std::nullopt;
  if (native == name.native) {
    if (!name.exists) return std::nullopt;
    return name;
  }
  // Where the links lead, as the listing of that folder has it.
  ResolvedName end = InFolder(FolderOfNative(native),
                              std::string_view(native).substr(native.find_last_of('/') + 1));
  if (!end.exists) return std::nullopt;
  return end;
}

bool DosFiles::SameFile(const ResolvedName& a, const ResolvedName& b) {
  const std::optional<ResolvedName> first = Followed(a);
  if (!first) return false;
  const std::optional<ResolvedName> second = Followed(b);
  return second && first->native == second->native;
}

Status DosFiles::CheckWrite(const ResolvedName& name) {
  ResolvedName end = name;
  if (Status error = FollowLinks(end)) return std::move(error).About(end.native);
  if (!end.exists) return Status(platform::kFileNotFound).About(end.native);
  return platform_.CheckWrite(end.native).About(end.native);
}

Status DosFiles::CheckWriteBeside(const ResolvedName& name) {
  std::string native;
  if (Status error = WriteTarget(name, native)) return error;
  const std::string folder = FolderOfNative(native);
  return platform_.CheckWrite(folder).About(folder);
}

// ---------------------------------------------------------------------------------------------
// Files

Status DosFiles::Open(const ResolvedName& name, OpenMode mode, std::unique_ptr<FileHandle>& out) {
  out.reset();
  std::string native = name.native;
  std::vector<std::string> changed{name.native};
  if (WritesThroughLinks(mode)) {
    if (Status error = WriteTarget(name, native)) return error;
    // What is written there changes both names' entries: a link is listed as its target.
    if (native != name.native) changed.insert(changed.begin(), native);
  }
  Status error = platform_.Open(native, mode, out);
  // A created or emptied file changes the folder's listing at once; an existing one when it
  // is written.
  if (Creates(mode)) folders_.NoteOutcome(error, changed, true);
  if ((mode == OpenMode::kReadWrite || mode == OpenMode::kAppend) && out) {
    out = folders_.NotingWrites(std::move(out), std::move(changed));
  }
  return std::move(error).About(native);
}

FailurePoint DosFiles::At(const ResolvedName& name, SourceLocation where) const {
  return FailurePoint{where, name.write_target.value_or(name.native)};
}

std::unique_ptr<TextReader> DosFiles::OpenText(const ResolvedName& name, OpenMode mode,
                                               SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = Open(name, mode, file)) {
    if (error == platform::kNotRegular && mode == OpenMode::kReadRegular) return nullptr;
    platform::FailRun(error, where);
  }
  return std::make_unique<TextReader>(std::move(file), At(name, where));
}

std::unique_ptr<TextWriter> DosFiles::OpenTextWriter(const ResolvedName& name, OpenMode mode,
                                                     SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = Open(name, mode, file)) platform::FailRun(error, where);
  return std::make_unique<TextWriter>(std::move(file), 0, At(name, where));
}

std::unique_ptr<RecordFile> DosFiles::OpenRecords(const ResolvedName& name, OpenMode mode,
                                                  std::size_t record_size, SourceLocation where) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = Open(name, mode, file)) {
    if (error == platform::kNotRegular && mode == OpenMode::kReadRegular) return nullptr;
    platform::FailRun(error, where);
  }
  return std::make_unique<RecordFile>(std::move(file), record_size, At(name, where));
}

// ---------------------------------------------------------------------------------------------
// Changes of names

void DosFiles::Replace(const ResolvedName& from, const ResolvedName& to, SourceLocation where) {
  // The target keeps the spelling it has; a new one is spelled as resolved. A link there is
  // replaced at its target and stays a link.
  std::string target;
  if (const Status error = WriteTarget(to, target)) platform::FailRun(error, where);
  std::vector<std::string> changed{target};
  if (target != to.native) changed.push_back(to.native);
  const Status error = platform_.Rename(from.native, target);
  folders_.NoteOutcome(error, {from.native}, false);
  folders_.NoteOutcome(error, changed, true);
  if (error) platform::FailRun(error.About(target), where);
}

void DosFiles::ClearTemporaryName(const ResolvedName& name) noexcept {
  // The folder was listed when its lock was taken: a name it does not list is not there.
  const Status error = platform_.ClearTemporaryName(name.native, folders_.MayHold(name.native));
  folders_.NoteOutcome(error == platform::kFileNotFound ? Status() : error, {name.native}, false);
}

void DosFiles::RemoveQuietly(const ResolvedName& name) noexcept {
  const Status error = platform_.Remove(name.native);
  // Nothing at the name is what a removal wants: the listing stays good.
  folders_.NoteOutcome(error == platform::kFileNotFound ? Status() : error, {name.native}, false);
}

bool DosFiles::Link(const ResolvedName& existing, const ResolvedName& name, SourceLocation where) {
  const Status error = platform_.Link(existing.native, name.native);
  if (error == platform::kCannotLink) return false;
  folders_.NoteOutcome(error, {name.native}, true);
  if (error) platform::FailRun(error.About(name.native), where);
  return true;
}

void DosFiles::SyncFolder(const std::string& native_folder, SourceLocation where) {
  std::erase(pending_syncs_, native_folder);
  if (const Status error = platform_.SyncFolder(native_folder)) {
    platform::FailRun(error.About(native_folder), where);
  }
}

void DosFiles::SyncFolderLater(const std::string& native_folder) {
  if (std::find(pending_syncs_.begin(), pending_syncs_.end(), native_folder) ==
      pending_syncs_.end()) {
    pending_syncs_.push_back(native_folder);
  }
}

void DosFiles::SyncPendingFolders(SourceLocation where) {
  while (!pending_syncs_.empty()) {
    const std::string folder = std::move(pending_syncs_.front());
    pending_syncs_.erase(pending_syncs_.begin());
    if (const Status error = platform_.SyncFolder(folder)) {
      platform::FailRun(error.About(folder), where);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Locks

Status DosFiles::HoldingFolder(const ResolvedName& name, std::string& folder) {
  std::string native;
  if (Status error = WriteTarget(name, native)) return error;
  folder = FolderOfNative(native);
  return platform::kOk;
}

Status DosFiles::FolderKeyOf(const std::string& folder, platform::FolderKey& key) {
  return platform_.FolderKeyOf(folder, key).About(folder);
}

Status DosFiles::Lock(const ResolvedName& name, LockScope scope, std::chrono::milliseconds wait,
                      std::unique_ptr<HeldLock>& out) {
  out.reset();
  if (scope == LockScope::kItself) {
    return platform_.Lock(name.native, wait, out).About(name.native);
  }
  if (scope == LockScope::kItselfFromEveryProgram) {
    return platform_.Lock(name.native, wait, out, platform::LockKind::kEveryProgram)
        .About(name.native);
  }
  if (scope == LockScope::kItselfAndName) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<HeldLock> file;
    if (Status error = platform_.Lock(name.native, wait, file)) {
      return std::move(error).About(name.native);
    }
    if (!file) return platform::kOk;
    // The file's first, the name's last: a run that holds a name's lock waits for no
    // configuration's file, so two runs that each hold one of the two never wait for each
    // other (an editor's save between them gives each its own file).
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::unique_ptr<HeldLock> turn;
    Status error = platform_.LockName(name.native, std::max(wait - waited, wait.zero()), turn);
    if (error == platform::kNoLocks) {
      out = std::move(file);
      return platform::kOk;
    }
    if (error) return std::move(error).About(name.native);
    out = std::make_unique<FileAndNameLock>(std::move(file), std::move(turn));
    return platform::kOk;
  }
  std::string native;
  if (Status error = WriteTarget(name, native)) return error;
  const std::string folder = FolderOfNative(native);
  Status error = platform_.Lock(folder, wait, out);
  const bool by_lock_file = error == platform::kNoLocks;
  if (by_lock_file) {
    // The lock file's failures are about the lock file.
    error = LockWithFile(platform_, folders_, folder, wait, out);
  } else if (error) {
    return std::move(error).About(folder);
  }
  if (error) return error;
  // What another run changed until now is read again.
  std::vector<std::string> listed{name.folder()};
  if (folder != listed.front()) listed.push_back(folder);
  for (const std::string& again : listed) {
    folders_.Forget(again);
    if (folders_.Listing(again, error) == nullptr) {
      out.reset();
      return std::move(error).About(again);
    }
  }
  if (by_lock_file) ClearLockFileLeftovers(platform_, folders_, folder);
  return platform::kOk;
}

void DosFiles::Fail(const Status& failure, const ResolvedName& name, SourceLocation where) {
  platform::FailRun(failure.path().empty() ? failure.About(name.native) : failure, where);
}

}  // namespace zandrel::dos
