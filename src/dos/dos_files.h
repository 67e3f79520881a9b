// DOS file semantics over the platform: paths with either separator, names looked up
// without regard to letter case in cached folder listings, drive letters mapped by DRIVE
// lines, wildcard searches, and the opening, creating and replacing of the buffered files.
//
// Every call that can fail takes the caller's source location: a failure that the caller
// does not handle ends the run through FailRun at that location.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "dos/failure_point.h"
#include "dos/folder_listing.h"
#include "dos/record_file.h"
#include "dos/text_reader.h"
#include "dos/text_writer.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::DosDate;
using platform::ErrorNumber;
using platform::FileHandle;
using platform::HeldLock;
using platform::LockScope;
using platform::OpenMode;
using platform::Platform;
using platform::SourceLocation;

// One entry found by a directory search.
struct DirEntry {
  std::string name;  // as the file system spells it
  std::uint32_t size = 0;
  DosDate date;
  bool is_folder = false;
};

class DosFiles {
 public:
  explicit DosFiles(Platform& platform);

  Platform& platform() { return platform_; }

  // Maps a drive letter (A-Z, either case) to a native folder; a later call replaces it.
  void SetDrive(char letter, std::string native_folder);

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
  ErrorNumber CheckSearch(std::string_view pattern);

  // The path with every existing component in the spelling of the file system (separators
  // and missing components as given); nullopt when the path cannot be resolved.
  std::optional<std::string> RealSpelling(std::string_view path);
  // The path as the system names it, for scripts to open: every existing component in its
  // real spelling, links not followed, relative to the current folder when `path` is; nullopt
  // when it cannot be resolved (a drive without a DRIVE line).
  std::optional<std::string> SystemPath(std::string_view path);
  // The native path of an existing file, where a write to it goes (after the links that
  // stand at it, by the rule below); nullopt when there is none.
  std::optional<std::string> NativePath(std::string_view path);

  std::unique_ptr<TextReader> OpenText(std::string_view path,
                                       SourceLocation where = SourceLocation::Current());
  // The files of the inbound folder, which other systems put there, are read only as regular
  // files (Platform::OpenRegular): nullptr when the name is a symbolic link, FIFO, socket or
  // device; any other failure ends the run. Both open for reading only: nothing in the inbound
  // folder is ever written, so a received file that the program's user may not write (a
  // mailer's 0644 file, a read-only one) is read like any other.
  std::unique_ptr<TextReader> OpenRegularText(std::string_view path,
                                              SourceLocation where = SourceLocation::Current());
  std::unique_ptr<RecordFile> OpenRegularRecords(std::string_view path, std::size_t record_size,
                                                 SourceLocation where = SourceLocation::Current());

  // Every name the program replaces or appends to (a directory file, its backup, TEMP.OUT,
  // the run log) is written where a symbolic link that stands there leads, and the link stays:
  // a link is followed when it belongs to the user the program runs as or to root, and
  // refused with platform::kAccessDenied otherwise. Every open for writing and ReplaceFile's target
  // follow this rule. WritingTarget gives the path that is written for `path`: its real
  // spelling, or the native path of its link's target; nullopt when it cannot be resolved or
  // the link is refused. A file that replaces it is made beside that path.
  std::optional<std::string> WritingTarget(std::string_view path);
  // What a write would meet from permissions alone (Platform::CheckWrite), nothing opened or
  // changed, with the links at `path` followed as a write follows them: CheckWrite for the
  // existing file `path` (kFileNotFound when there is none), CheckWriteBeside for the folder
  // in which a file that replaces it, or a new file of that name, is made.
  ErrorNumber CheckWrite(std::string_view path);
  ErrorNumber CheckWriteBeside(std::string_view path);
  // Whether two existing names lead to one file, their symbolic links followed.
  bool SameFile(std::string_view a, std::string_view b);
  // A new or emptied text file. `spelling` is the same path in the user's letter case: a
  // file that does not exist yet in any case is created with its last component.
  std::unique_ptr<TextWriter> CreateText(std::string_view path, std::string_view spelling = {},
                                         SourceLocation where = SourceLocation::Current());
  // Opens a text file for appending (OpenMode::kAppend), creating it as CreateText would when
  // there is none; it is never emptied. Returns nullptr with `error` set when the file cannot
  // be opened so.
  std::unique_ptr<TextWriter> TryAppendText(std::string_view path, std::string_view spelling,
                                            ErrorNumber& error,
                                            SourceLocation where = SourceLocation::Current());
  // CreateText that reports its failure instead of ending the run.
  std::unique_ptr<TextWriter> TryCreateText(std::string_view path, std::string_view spelling,
                                            ErrorNumber& error,
                                            SourceLocation where = SourceLocation::Current());

  // An existing file opened for reading only, for tools that report failures themselves.
  ErrorNumber TryOpenForReading(std::string_view path, std::unique_ptr<FileHandle>& out);

  // An existing file of fixed-size records, opened for reading and writing.
  std::unique_ptr<RecordFile> OpenRecords(std::string_view path, std::size_t record_size,
                                          SourceLocation where = SourceLocation::Current());
  // A new file of fixed-size records that must not exist yet (OpenMode::kCreateNew), spelled
  // as given: nullptr with `error` set when it cannot be made so (kGeneralFailure when a file
  // of that name appeared meanwhile).
  std::unique_ptr<RecordFile> TryCreateNewRecords(std::string_view path, std::size_t record_size,
                                                  ErrorNumber& error,
                                                  SourceLocation where = SourceLocation::Current());
  // A new or emptied file of fixed-size records.
  std::unique_ptr<RecordFile> CreateRecords(std::string_view path, std::size_t record_size,
                                            std::string_view spelling = {},
                                            SourceLocation where = SourceLocation::Current());

  // A new file of fixed-size records or text at a temporary name (OpenMode::kCreateNew): a
  // file left at that name (by a killed run) is removed first.
  std::unique_ptr<RecordFile> CreateNewRecords(std::string_view path, std::size_t record_size,
                                               SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> CreateNewText(std::string_view path,
                                            SourceLocation where = SourceLocation::Current());

  // Puts the file `from` in the place of `to` in one step.
  void ReplaceFile(std::string_view from, std::string_view to,
                   SourceLocation where = SourceLocation::Current());
  // Removes a file; a failure is ignored (cleaning up after a failed step).
  void RemoveQuietly(std::string_view path) noexcept;
  // Clears a temporary name for a file this run makes there (Platform::ClearTemporaryName); a
  // failure is ignored, as the file's creation then reports it.
  void ClearTemporaryName(std::string_view path) noexcept;
  // Gives the existing file `existing` the new name `name` (a hard link; `spelling` as for
  // CreateText). False where the file system cannot link: the caller copies instead.
  bool LinkFile(std::string_view existing, std::string_view name, std::string_view spelling = {},
                SourceLocation where = SourceLocation::Current());
  // Makes the names in the folder that holds `path` durable, after a rename into it.
  void SyncFolderOf(std::string_view path, SourceLocation where = SourceLocation::Current());
  // The same, left for SyncPendingFolders: a folder into which several files are put in
  // place is flushed once, after the last of them.
  void SyncFolderLater(std::string_view path, SourceLocation where = SourceLocation::Current());
  // Flushes every folder left by SyncFolderLater, each once, in the order first asked.
  void SyncPendingFolders(SourceLocation where = SourceLocation::Current());
  // Whether the names `a` and `b` stand in one folder (links at them not followed).
  bool InOneFolder(std::string_view a, std::string_view b);

  // Platform::Lock on the file at `path` (kItself: it must exist) or on the folder that holds
  // it (kHoldingFolder). That folder is listed again once its lock is held, as another run may
  // have changed it until then; a failure of that listing is the lock's.
  ErrorNumber Lock(std::string_view path, LockScope scope, std::chrono::milliseconds wait,
                   std::unique_ptr<HeldLock>& out);
  // Platform::HoldingFolderKey of the folder that Lock(path, kHoldingFolder) locks.
  ErrorNumber HoldingFolderKey(std::string_view path, platform::FolderKey& out);

  // Ends the run through the failure stop for the latest call of this object that failed
  // with `error`, naming the file it was about (native, or as written where even its base
  // was not found) and the system's reason.
  [[noreturn]] void Fail(ErrorNumber error, SourceLocation where = SourceLocation::Current());

 private:
  // Where a walk along a path stands: `parts` are the native components from the root; the
  // first `real` of them exist and are spelled as the file system spells them.
  struct FolderWalk {
    std::vector<std::string> parts;
    std::size_t real = 0;
    std::size_t floor = 0;              // ".." never goes below this: a drive's folder
    bool tip_is_file = false;           // the last real part is a file, so nothing lies below it
    ErrorNumber error = platform::kOk;  // a listing failed for a reason other than a missing folder
    ErrorNumber start_error = platform::kOk;  // the base could not be found (a drive)
  };
  struct Resolved;
  // Resolve's walk along `path`, left where it stopped when it fails.
  ErrorNumber Walk(std::string_view path, bool for_create, std::string_view spelling,
                   Resolved& walk);
  // Where a failure of a file this object just opened ends the run.
  FailurePoint At(SourceLocation where) const;
  // Starts `walk` at the path's base and takes its first `count` components; a walk made
  // before for the same folders is taken over, as the files of one folder are looked up one
  // after the other. Gives the base's failure.
  ErrorNumber WalkFolders(const DosPath& path, std::size_t count, Resolved& walk);
  FolderListing* Listing(const std::string& native_folder, ErrorNumber& error);
  // The listing of the folder that holds the last component of `path` (which has one);
  // nullptr with the reason in `error`.
  FolderListing* ListingOfFolder(const DosPath& path, ErrorNumber& error);
  void Forget(const std::string& native_folder);
  // Keeps a cached listing current after this program changed the name `native`: made or
  // changed (`present`), or removed.
  void Note(const std::string& native, bool present);
  // Note for each name after a change that ended with `error`; a failed change forgets the
  // folders instead.
  void NoteOutcome(ErrorNumber error, const std::vector<std::string>& natives, bool present);
  const std::string& CurrentFolder();
  ErrorNumber Resolve(std::string_view path, bool for_create, std::string_view spelling,
                      std::string& native);
  // Resolves a name that is written, following its links; `changed` are the native names
  // whose entries the write changes (the target, and the link that leads there).
  ErrorNumber ResolveForWriting(std::string_view path, bool for_create, std::string_view spelling,
                                std::string& native, std::vector<std::string>& changed);
  // Follows the links that stand at `native`, by the rule above.
  ErrorNumber FollowLinks(bool for_create, std::string& native);
  ErrorNumber OpenNative(std::string_view path, OpenMode mode, std::string_view spelling,
                         std::unique_ptr<FileHandle>& out);
  ErrorNumber OpenRegularNative(std::string_view path, std::unique_ptr<FileHandle>& out);
  std::unique_ptr<FileHandle> OpenNew(std::string_view path, SourceLocation where);

  Platform& platform_;
  std::array<std::optional<std::string>, 26> drives_;
  // One listing per folder, read when first asked about and again when its lock is taken;
  // kept current by the changes this program makes.
  std::map<std::string, FolderListing> listings_;
  // Native names of existing files that were opened for writing and then written: their
  // entries are read again when next asked about. Shared with the open files, which may
  // outlive this object.
  std::shared_ptr<std::vector<std::string>> written_names_;
  // The native path of the latest resolution or platform call: what a failure names.
  std::string last_path_;
  std::string current_folder_;  // asked once
  // The walks of the folders of paths, by the folders as written; made anew whenever a
  // listing is forgotten or changed.
  std::map<std::string, FolderWalk> walks_;
  std::vector<std::string> pending_syncs_;  // native folders SyncFolderLater left
};

}  // namespace zandrel::dos
