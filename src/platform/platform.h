// The one narrow interface through which the program reaches the outside world.
//
// Paths here are native paths (POSIX, '/'-separated, already resolved to real spellings);
// the DOS rules (both separators, case folding, drive letters, wildcards, buffering, the
// text-file reading rules) live once, above this interface, in the DOS file layer (src/dos/).
// Implementations: PosixPlatform for the real program, CopyOnWritePlatform over it for a dry
// run, and MemoryPlatform for the tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace zandrel::platform {

// A file's modification date as the directory search reports it.
struct DosDate {
  int year = 1980;
  int month = 1;
  int day = 1;
};

// Local time of day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Local date; day_of_week 0 is Sunday.
struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  int day_of_week = 2;
};

// One entry of a folder, as the file system holds it.
struct NativeEntry {
  std::string name;
  bool is_folder = false;
  std::uint32_t size = 0;  // clamped to 4,294,967,295; 0 for a folder
  DosDate date;            // local modification date, clamped to 1980-01-01 .. 2107-12-31
  bool complete = true;    // false: the listing gave the name only (Platform::ReadEntry)
};

enum class OpenMode {
  kRead,       // an existing file, read only
  kReadWrite,  // an existing file, read and write; a read-only file gives kAccessDenied
  kCreate,     // created anew or emptied, read and write
  // An existing file, or a new one when there is none; never emptied. Read and write, and
  // every WriteAt lands at the end of the file as it is at that moment, whatever its offset
  // (O_APPEND): lines that other processes append meanwhile are kept.
  kAppend,
  // A file that must not exist yet, read and write (O_CREAT|O_EXCL|O_NOFOLLOW): never opened
  // through a link or a file left at its name; any existing entry gives kGeneralFailure.
  kCreateNew,
  // An existing file that must be a regular file, read only: the name is opened without
  // following a symbolic link and without waiting on a FIFO, and the file actually opened is
  // checked. A link, FIFO, socket or device gives kNotRegular.
  kReadRegular,
};

// An exclusive lock, held until this object is destroyed. Platform::Lock's is the kernel's
// advisory lock: it ends with the process however the process ends, and leaves nothing behind
// in the file system.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
  // Lets go of the lock until Retake, keeping hold of the file it was granted on: a lock held
  // for a moment at a time (a line of a shared log) costs one call each way, where Lock would
  // open the name again. A lock that cannot be let go of for a while (a lock file) stays held:
  // it excludes the same, only for longer.
  virtual void Release() {}
  // Takes the lock let go of by Release again, on the same file, waiting at most `wait` while
  // another holder has it. Meant for the short holds of Release's users, so the break key does
  // not end this wait: a run ending through it still waits its turn for its last line. kOk, or
  // kSharingViolation when another holder kept it for the whole wait (about no path: the
  // caller knows what it locked).
  virtual Status Retake(std::chrono::milliseconds /*wait*/) { return kOk; }
};

// Whom a lock of a file excludes.
enum class LockKind {
  // The program's own runs, which take turns by it (an flock): a lock of the configuration, of
  // the log, of a folder.
  kOwnRuns,
  // Every program that locks the file, by flock or by fcntl record locks (a BBS that holds its
  // list while it adds an upload): an flock and a write lock of the whole file's open
  // description, both held at once and never one while the other is waited for. A file that
  // cannot be opened for writing gets a read lock in its stead, which excludes every writer.
  kEveryProgram,
};

// Which folder a folder is, whatever path leads to it: its device and inode numbers. Runs that
// lock several folders take their locks in this order, so that no two wait for each other.
struct FolderKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FolderKey&) const = default;
};

// A process as a lock file names its holder: its id, and the host it runs on.
struct ProcessName {
  std::uint64_t id = 0;
  std::string host;
};

// A name as it stands, not followed: whether it is a symbolic link, and if so where it leads
// and whose it is.
struct LinkInfo {
  bool is_link = false;
  std::string target;       // as the link holds it: absolute, or relative to the link's folder
  std::uint32_t owner = 0;  // the link's user id
};

// An open file. Positional I/O: callers do their own buffering, in large blocks.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Reads up to out.size() bytes at offset; got < out.size() only at the end of the file.
  virtual Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) = 0;
  // Whether ReadAt may be called from several threads at once; else from one at a time.
  virtual bool ReadsConcurrently() const { return false; }
  // Writes all of in at offset, growing the file as needed. `written`: how many bytes of in
  // reached the file, all of them on kOk; on a failure the first `written` of them are in the
  // file (a full disk takes part of a write, then refuses the rest).
  virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                         std::size_t& written) = 0;
  // Copies up to `length` bytes of the open file `source` from its offset `from` into this file
  // at offset `at`, growing this one as needed (a file opened for appending takes them at its
  // end, whatever `at`). `copied`: how many bytes reached this file; fewer than `length` with
  // kOk only where the source ends first; on a failure the first `copied` of them are in the
  // file, as WriteAt's `written` says. The two may be one file, but not the same bytes of it.
  // This default reads and writes through a buffer; a platform copies between its own files
  // (a wrapper's too, through Wrapped) in far fewer calls.
  virtual Status CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length,
                          std::uint64_t at, std::uint64_t& copied);
  // The handle that a wrapper (one that notes or counts the calls) hands its calls to, so that a
  // copy between wrapped files still reaches their platform's own; nullptr for a platform's file.
  virtual FileHandle* Wrapped() { return nullptr; }
  virtual Status GetSize(std::uint64_t& size) = 0;
  virtual Status Truncate(std::uint64_t size) = 0;
  // Makes the file's content durable (fsync).
  virtual Status Sync() = 0;
  // Releases the handle; no other call may follow.
  virtual Status Close() = 0;
};

// The platform's own file behind any wrappers of `file`.
FileHandle& Unwrapped(FileHandle& file);

// Every call that can fail answers with a Status: kOk, or the failure's number with the
// system's words for it and the native path it was about.
class Platform {
 public:
  virtual ~Platform() = default;

  // Every entry of a folder, in no particular order. kPathNotFound for a missing folder.
  // An entry may come with its name only (complete false): an inbound folder holds tens of
  // thousands of files, of which a run asks about a few.
  virtual Status ListFolder(const std::string& folder, std::vector<NativeEntry>& out) = 0;
  // Fills in an entry of `folder` that ListFolder gave by name only. An entry that cannot be
  // read (a link that leads nowhere) gives an error: it counts as not in the folder.
  virtual Status ReadEntry(const std::string& /*folder*/, NativeEntry& entry) {
    entry.complete = true;
    return kOk;
  }
  // Opens a file; a folder opened as a file gives kAccessDenied.
  virtual Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) = 0;
  // What stands at `path` without following it; a missing name is no link.
  virtual Status ReadLink(const std::string& path, LinkInfo& out) = 0;
  // Replaces `to` by `from` in one step (rename). When `to` exists, `from` first takes its
  // permissions, and its owner and group as far as the system allows, so that a replaced file
  // stays as usable to others (a BBS running as another user) as it was; a `from` that has
  // other names (hard links) keeps its own, which are theirs too. A read-only `to` is refused
  // with kAccessDenied, as writing it would be. Afterwards `from` is gone, also where it was
  // another name of the file at `to` (which rename(2) leaves as it is).
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Clears a temporary name before the program makes its own file there: removes what a
  // killed run may have left at it. `listed`: whether the caller's listing of the folder, read
  // under the folder's lock, may show the name; where it does not, nothing is there and nothing
  // is asked of the system. A dry run's layer removes nothing below: the name is its own from
  // then on, and what lies there (another run's temporary file) is neither seen nor changed.
  virtual Status ClearTemporaryName(const std::string& path, bool listed = true) {
    return listed ? Remove(path) : Status();
  }
  // What a write would meet from permissions alone, without opening or changing anything: for
  // a file, what Open for writing gives (kAccessDenied for a read-only one); for a folder,
  // whether a file can be made in it; kFileNotFound or kPathNotFound when `path` is missing.
  // A file system mounted read-only does not count: a dry run asks this of every file it
  // would write, and must run on one exactly as on a writable one.
  virtual Status CheckWrite(const std::string& path) = 0;
  // Whether every user of the system may read the file at `path`, links followed: the file
  // lets others read it and each folder on its real path lets them through (permission bits;
  // access control lists aside).
  virtual Status ReadableByEveryone(const std::string& path, bool& out) = 0;

  // The user id the program runs as.
  virtual std::uint32_t UserId() = 0;
  // Takes the exclusive lock of the file or folder at `path` (which must exist), waiting at
  // most `wait` while another holder has it (zero: not at all): taken the moment the holder
  // lets go; the break key ends the wait at once, as if it had run out (the caller asks the
  // console which it was). Locks of two HeldLock objects exclude each other, in one process
  // too. What is locked is what the name leads to once the lock is granted: a file put at the
  // name by a rename during the wait is locked in its stead. kOk with `out` holding the lock
  // (empty from a layer that locks nothing); kSharingViolation when another holder kept it for
  // the whole wait; kNoLocks where the file system offers no locks; else the failure of opening
  // what is locked. `kind` says whose locks it excludes; a kEveryProgram lock is never let go of
  // for a while (Release keeps it).
  virtual Status Lock(const std::string& path, std::chrono::milliseconds wait,
                      std::unique_ptr<HeldLock>& out, LockKind kind = LockKind::kOwnRuns) = 0;
  // Takes the exclusive lock of the name that `path` leads to (its links followed, as an open
  // follows them), not of the file there: a file that a rename puts at the name later (an
  // editor saving it) is under it too. Locks of one name exclude each other, in one process
  // too, and nothing else: neither a Lock of the file nor one of its folder. Nothing is written
  // for it, so a read-only folder's names are locked as well. Waits as Lock does; kOk with
  // `out` holding the lock; kSharingViolation when another holder kept it for the whole wait;
  // kNoLocks where the file system cannot lock names; else the failure of finding the name.
  virtual Status LockName(const std::string& path, std::chrono::milliseconds wait,
                          std::unique_ptr<HeldLock>& out) = 0;
  // The process that runs the program, and its host: what a lock file says of its holder.
  virtual ProcessName ThisProcess() = 0;
  // Whether no process of this id runs on this host (any more).
  virtual bool ProcessGone(std::uint64_t id) = 0;
  // Waits `time`, as a lock file is waited for. False when the break key ended it early.
  virtual bool Pause(std::chrono::milliseconds time) = 0;

  // The key of the folder at `path`, as the system follows the name; kPathNotFound when no
  // folder is there.
  virtual Status FolderKeyOf(const std::string& folder, FolderKey& out) = 0;

  // The current folder, absolute.
  virtual std::string CurrentFolder() = 0;
  // The real path of the running program, absolute.
  virtual std::string ProgramPath() = 0;
  virtual TimeOfDay Clock() = 0;
  virtual CalendarDate Today() = 0;

  // Gives the file at `existing` a second name, `name` (a hard link), which must not exist
  // yet; both names then hold the same bytes. A symbolic link at `existing` gets the second
  // name itself: it is not followed. kCannotLink where the file system cannot give this file
  // another name (a file system without hard links, another file system, too many links).
  virtual Status Link(const std::string& existing, const std::string& name) = 0;
  // Makes the names in `folder` durable (fsync of the folder): a file created, renamed,
  // linked or removed there is sure to outlive a power loss only once this has returned, as
  // its bytes only once FileHandle::Sync has.
  virtual Status SyncFolder(const std::string& folder) = 0;
};

// Not a failure number: Platform::Link's answer where the file system cannot link, so that
// the caller copies the file instead. It never ends a run.
inline constexpr ErrorNumber kCannotLink = -1;
// Not a failure number: Platform::Lock's answer where the file system offers no locks (ENOLCK,
// EOPNOTSUPP). Nothing is locked; the caller goes on unlocked or locks otherwise.
inline constexpr ErrorNumber kNoLocks = -2;

}  // namespace zandrel::platform
