// The DOS file layer over the platform, as the run sees it: names resolved once (PathWalker,
// in cached folder listings) and passed on as ResolvedName; searches; one Open for every kind
// of file, with thin adapters for the buffered text and record files; the changes of names
// (replace, remove, link), made durable by folder flushes; and folder locks, by the kernel or
// by a lock file. Writes follow the one link rule (link_rule.h).
//
// A failure that the caller does not handle ends the run through FailRun at the caller's
// source location, naming the file it was about and the system's words for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "dos/failure_point.h"
#include "dos/folder_cache.h"
#include "dos/path_walk.h"
#include "dos/record_file.h"
#include "dos/resolved_name.h"
#include "dos/text_reader.h"
#include "dos/text_writer.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::FileHandle;
using platform::HeldLock;
using platform::OpenMode;
using platform::SourceLocation;

// What a lock is taken on.
enum class LockScope {
  kItself,  // the file at the name
  // The file at the name and the name itself, so that a file a rename puts there later (an
  // editor's save) is under the lock too.
  kItselfAndName,
  kHoldingFolder,  // the folder that holds what a write of the name writes (links followed)
  // The file at the name, against every program that locks it (LockKind::kEveryProgram).
  kItselfFromEveryProgram,
};

class DosFiles {
 public:
  explicit DosFiles(Platform& platform);

  Platform& platform() { return platform_; }

  // Maps a drive letter (A-Z, either case) to a native folder; a later call replaces it.
  void SetDrive(char letter, std::string native_folder);

  // Called with every DOS path that is resolved from a string (a resolution, a search, a
  // look-up): a test holds a run to resolving each name once, and passing the name on.
  void WatchResolutions(std::function<void(std::string_view path)> watch) {
    watch_ = std::move(watch);
  }

  // ---- Names (PathWalker) ----
  // Resolves `path` to an existing file or folder, or to a new file's name in an existing
  // folder (`out.exists` false) spelled as `spelling`'s last component when that is the same
  // path in the user's letter case. On a failure `out.native` is what the failure names.
  Status Resolve(std::string_view path, ResolvedName& out, std::string_view spelling = {});
  // Resolve, or the end of the run.
  ResolvedName ResolveOrFail(std::string_view path, std::string_view spelling = {},
                             SourceLocation where = SourceLocation::Current());
  // The name `name` (a plain name, no path) in the native folder `folder`, in the folder's
  // spelling if it exists there, else as given: for the names the program makes beside a file.
  ResolvedName InFolder(const std::string& folder, std::string_view name);
  // Looks at `name` again in its folder's listing, which a lock has had read anew: whether it
  // is there now, its size and date.
  void LookAgain(ResolvedName& name);
  // The native path of an existing file, where a write to it goes (after the links that
  // stand at it, by the link rule); nullopt when there is none.
  std::optional<std::string> NativePath(std::string_view path);
  // The path with every existing component in the spelling of the file system (separators
  // and missing components as given); nullopt when the path cannot be resolved.
  std::optional<std::string> RealSpelling(std::string_view path);
  // The path as the system names it, for scripts to open: every existing component in its
  // real spelling, links not followed, relative to the current folder when `path` is; nullopt
  // when it cannot be resolved (a drive without a DRIVE line).
  std::optional<std::string> SystemPath(std::string_view path);
  // The same for `name`, which `path` was resolved to.
  std::string SystemPath(std::string_view path, const ResolvedName& name) {
    return walker_.SystemPath(path, name.native);
  }

  // ---- Searches (searches.cc) ----
  // A directory search: the entries that the pattern's last component matches (DOS wildcards
  // '*' and '?', letter case ignored), folders with size 0, in ascending order of their
  // upper-cased names. Any failure of the search gives nothing.
  std::vector<DirEntry> FindFiles(std::string_view pattern);
  // The file `name` in `folder` (a DOS path ending in a separator, or empty for the current
  // folder), compared literally. A name that is a path or a pattern ('\', '/', ':', '*', '?',
  // "." or "..") is never found.
  std::optional<DirEntry> LookUpName(std::string_view folder, std::string_view name);
  // What FindFiles(pattern) meets in the folder it searches, where FindFiles gives nothing
  // alike: kOk when the folder can be listed; kPathNotFound when it is missing or a file;
  // kInvalidDrive; else the failure of listing it (kAccessDenied: it cannot be read).
  Status CheckSearch(std::string_view pattern);

  // ---- Links (link_rule.h) ----
  // The native path a write of `name` writes, by the link rule: its own, or where its links
  // lead. Asked of the system once per resolved name.
  Status WriteTarget(const ResolvedName& name, std::string& native);
  // Whether two names lead to one existing file by the link rule.
  bool SameFile(const ResolvedName& a, const ResolvedName& b);
  // What a write would meet from permissions alone (Platform::CheckWrite), nothing opened or
  // changed, links followed as a write follows them: CheckWrite for the existing file `name`
  // (kFileNotFound when there is none), CheckWriteBeside for the folder in which a file that
  // replaces it, or a new file of that name, is made.
  Status CheckWrite(const ResolvedName& name);
  Status CheckWriteBeside(const ResolvedName& name);

  // ---- Files ----
  // Opens `name` (Platform::Open). Names written in place (kReadWrite, kCreate, kAppend) are
  // written where their links lead; a new name (kCreateNew) is never reached through a link,
  // and kReadRegular opens only a regular file (the inbound folder's, which other systems
  // fill). The folder listing is kept current.
  Status Open(const ResolvedName& name, OpenMode mode, std::unique_ptr<FileHandle>& out);
  // Open, or the end of the run; the buffered files over the open file end the run on a
  // failure too, naming the file. With kReadRegular, nullptr for a name that is no regular
  // file (kNotRegular).
  std::unique_ptr<TextReader> OpenText(const ResolvedName& name, OpenMode mode = OpenMode::kRead,
                                       SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> OpenTextWriter(const ResolvedName& name, OpenMode mode,
                                             SourceLocation where = SourceLocation::Current());
  std::unique_ptr<RecordFile> OpenRecords(const ResolvedName& name, OpenMode mode,
                                          std::size_t record_size,
                                          SourceLocation where = SourceLocation::Current());
  // Where the failures of a file opened as `name` end the run.
  FailurePoint At(const ResolvedName& name, SourceLocation where) const;

  // ---- Changes of names ----
  // Puts the file `from` in the place of `to` in one step; `to` is replaced where its links
  // lead and they stay links.
  void Replace(const ResolvedName& from, const ResolvedName& to,
               SourceLocation where = SourceLocation::Current());
  // Removes a file; a failure is ignored (cleaning up after a failed step).
  void RemoveQuietly(const ResolvedName& name) noexcept;
  // Clears a temporary name for a file this run makes there: removes what a killed run may
  // have left at it (Platform::ClearTemporaryName). Nothing is asked of the system when the
  // listing showed nothing there; a failure is ignored, as the file's creation then reports it.
  void ClearTemporaryName(const ResolvedName& name) noexcept;
  // Gives the existing file `existing` the new name `name` (a hard link). False where the file
  // system cannot link: the caller copies instead.
  bool Link(const ResolvedName& existing, const ResolvedName& name,
            SourceLocation where = SourceLocation::Current());
  // Makes the names in the folder `native_folder` durable, after a rename into it; now, or
  // left for SyncPendingFolders, which flushes every folder so left once, in the order first
  // asked.
  void SyncFolder(const std::string& native_folder,
                  SourceLocation where = SourceLocation::Current());
  void SyncFolderLater(const std::string& native_folder);
  void SyncPendingFolders(SourceLocation where = SourceLocation::Current());

  // ---- Locks ----
  // Platform::Lock on the file `name` (kItself: it must exist) or on the folder that holds
  // what a write of it writes (kHoldingFolder). That folder's listing, and the listing of the
  // folder holding the name, are read again once the lock is held, as another run may have
  // changed them until then; a failure of that listing is the lock's. Where the file system
  // offers no locks, a file gives platform::kNoLocks, and a folder is locked with a lock file
  // instead (lock_file.h). kItselfAndName takes the file's lock, then Platform::LockName of its
  // name, within one wait; where names cannot be locked the file's lock stands alone, and a
  // layer that locks no file (the dry run's) is asked for no name either.
  Status Lock(const ResolvedName& name, LockScope scope, std::chrono::milliseconds wait,
              std::unique_ptr<HeldLock>& out);
  // The native folder that Lock(name, kHoldingFolder) locks.
  Status HoldingFolder(const ResolvedName& name, std::string& folder);
  // The key of a native folder (Platform::FolderKeyOf).
  Status FolderKeyOf(const std::string& folder, platform::FolderKey& key);

  // Ends the run through the failure stop for `failure`, about `name` where it names no file.
  [[noreturn]] void Fail(const Status& failure, const ResolvedName& name,
                         SourceLocation where = SourceLocation::Current());

 private:
  // An existing file or folder at `path`, if there is one.
  std::optional<ResolvedName> Existing(std::string_view path);
  // The existing file where the links at `name` end, by the link rule; nullopt when there is
  // none or a link is refused.
  std::optional<ResolvedName> Followed(const ResolvedName& name);
  // Follows the links at `name` by the link rule, as the user the program runs as.
  Status FollowLinks(ResolvedName& name);
  void Resolving(std::string_view path) const {
    if (watch_) watch_(path);
  }

  Platform& platform_;
  FolderCache folders_;
  PathWalker walker_;
  std::vector<std::string> pending_syncs_;  // native folders SyncFolderLater left
  std::function<void(std::string_view)> watch_;
  std::optional<std::uint32_t> user_;  // asked once
};

}  // namespace zandrel::dos
