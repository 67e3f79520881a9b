// An in-memory file system and clock behind the platform interface, for unit tests: folders,
// files with bytes and modification dates, hard links, a current folder, the program's path, a
// settable clock, locks with their owners, the processes that lock files name, failures
// injected at the Nth file operation or at every operation on a path, and a power loss after
// any operation that keeps only what was made durable. Its answers are the POSIX platform's,
// as a user other than root gets them: links at the end of a name are followed as the kernel
// does, and failures come in the order of its checks (links in the middle of a path are not
// followed).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/status_printer.h"

namespace zandrel::testing {

class MemoryPlatform : public platform::Platform {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;

  // Paths are native ('/'-separated, absolute or relative to the current folder); folders on
  // the way are made as needed.
  void AddFile(std::string_view path, std::string_view bytes, platform::DosDate date = {});
  void AddFolder(std::string_view path);
  // A read-only file cannot be opened for writing; in a read-only folder no name can be made,
  // renamed or removed, and the folder itself is not moved to another folder (a folder without
  // write permission).
  void SetReadOnly(std::string_view path, bool read_only = true);
  // A file that every user may read (ReadableByEveryone); none is, unless set so.
  void SetReadableByEveryone(std::string_view path, bool readable = true);
  // A symbolic link to `target` (absolute, or relative to the link's folder), owned by
  // `owner`, by default the program's user (UserId).
  void AddLink(std::string_view path, std::string_view target,
               std::optional<std::uint32_t> owner = std::nullopt);
  // A FIFO, socket or device: no regular file; Open refuses it with kAccessDenied.
  void AddSpecial(std::string_view path);
  bool IsLink(std::string_view path) const;
  void SetUserId(std::uint32_t user) { user_ = user; }
  bool Exists(std::string_view path) const;
  bool IsFolder(std::string_view path) const;
  // Through a link to its target; empty when missing.
  std::string Contents(std::string_view path) const;
  // The number of names of the file at `path` (hard links); 0 when there is none.
  std::size_t LinkCount(std::string_view path) const;
  // Whether two paths name one file (symbolic links not followed).
  bool SameFile(std::string_view a, std::string_view b) const;
  // Every file below the root, as "path" sorted.
  std::vector<std::string> FilePaths() const;

  void SetCurrentFolder(std::string path);
  void SetProgramPath(std::string path);
  void SetClock(platform::TimeOfDay time, platform::CalendarDate date);

  // Locks. Every HeldLock is an owner of its own, as an flock on an open file is: a test takes
  // one through Lock and sees the run wait for it. No time passes in a wait: a lock held by
  // another owner calls the wait hook once (which may release it, or press the break key)
  // and, still held, answers kSharingViolation as if the wait had run out. Retake waits so
  // too; Release and Retake count as no operation, and show in LockEvents as "-" and "+".
  void OnLockWait(std::function<void(const std::string& locked)> hook);
  // Every Lock and LockName answers as a file system without locks (ENOLCK): kNoLocks.
  void RefuseLocks(bool refuse = true);
  // Only the locks of this file or folder, and of its name, answer so (a configuration on such
  // a file system).
  void RefuseLocksOf(std::string_view path);
  // Only LockName answers so (a file system that locks files but no names).
  void RefuseNameLocks(bool refuse = true) { refuse_name_locks_ = refuse; }
  // Whether the file or folder at `path` is locked now; whether the name `path` leads to is.
  // A name's lock is a lock of its own, as the POSIX platform's is: the file's lock and the
  // name's never meet.
  bool IsLocked(std::string_view path) const;
  bool IsNameLocked(std::string_view path) const;
  // "+PATH" for each lock taken, "-PATH" for each released (absolute paths), in order; a
  // name's lock as "+name:PATH".
  const std::vector<std::string>& LockEvents() const;
  // The files a LockKind::kEveryProgram lock was taken of, in order (absolute, links followed).
  const std::vector<std::string>& EveryProgramLocks() const { return every_program_locks_; }

  // Processes, as lock files name them: this one (id 4242 on host "memory"), and the others
  // that run on this host (none unless started). Any other id is gone.
  void StartProcess(std::uint64_t id);
  void EndProcess(std::uint64_t id);
  // No time passes in a Pause: it calls the hook (which may remove a lock file, end a process
  // or press the break key) and answers as the hook does (false: the break key); true without
  // one. PausedFor: the time of every Pause asked for so far.
  void OnPause(std::function<bool()> hook);
  std::chrono::milliseconds PausedFor() const { return paused_; }

  // Failure injection. File operations are counted from 1 since construction: ListFolder, Open,
  // Rename, Remove, Lock, LockName, and every call on an open file (a copy between two files
  // of this platform is one, on the file written, and one write).
  void FailOperation(std::uint64_t n, platform::Status error);
  // Every operation on this path (Open, ListFolder, Rename and Remove on it, and every call on
  // a file opened from it) fails with `error`.
  void FailPath(std::string_view path, platform::Status error);
  // Every write (WriteAt, Truncate) on any file fails with `error`.
  void FailWrites(platform::Status error);
  // Every Link fails with `error` (kCannotLink: a file system without hard links).
  void FailLinks(platform::Status error);
  // How much of a write reaches the file before the disk refuses the rest.
  enum class ShortWrite {
    kOneByte,     // its first byte
    kHalf,        // its first half, rounded down
    kBlockShort,  // all but its last 64 KiB: nothing of a smaller write
  };
  // Write number n (WriteAt or CopyFrom on any file, counted from 1 since construction) takes
  // what `shape` says of its bytes, never all of them, and then fails with `error`, as a write
  // meeting a full disk does.
  void ShortenWrite(std::uint64_t n, ShortWrite shape,
                    platform::Status error = platform::kDiskFull);
  // The writes counted so far: those that got past the failures above.
  std::uint64_t WriteCount() const { return writes_; }
  void ClearFailures();

  // Power loss. What is durable survives it: a file's bytes as they were when it was last
  // synced, and a folder's names of files and symbolic links (creates, renames, links,
  // removals) as they were when the folder was last synced; subfolders always survive. What
  // AddFile, AddLink and AddFolder make is durable at once. CutPowerAfter(n): once operation n is
  // done, the power is cut; the operations after it find the machine off: they fail with
  // kGeneralFailure and change nothing. CutPower: the cut now.
  void CutPowerAfter(std::uint64_t n);
  void CutPower();
  bool PowerIsCut() const { return power_cut_; }
  std::uint64_t OperationCount() const { return operations_; }
  // The paths opened successfully (absolute), in order.
  const std::vector<std::string>& OpenedPaths() const { return opened_; }
  // The folders listed and the folders flushed (absolute), in order.
  const std::vector<std::string>& ListedFolders() const { return listed_; }
  const std::vector<std::string>& SyncedFolders() const { return synced_; }

  // platform::Platform
  platform::Status ListFolder(const std::string& folder,
                              std::vector<platform::NativeEntry>& out) override;
  platform::Status Open(const std::string& path, platform::OpenMode mode,
                        std::unique_ptr<platform::FileHandle>& out) override;
  platform::Status ReadLink(const std::string& path, platform::LinkInfo& out) override;
  platform::Status Rename(const std::string& from, const std::string& to) override;
  platform::Status Remove(const std::string& path) override;
  platform::Status CheckWrite(const std::string& path) override;
  platform::Status ReadableByEveryone(const std::string& path, bool& out) override;
  platform::Status ReadEntry(const std::string& folder, platform::NativeEntry& entry) override;
  platform::Status Link(const std::string& existing, const std::string& name) override;
  platform::Status SyncFolder(const std::string& folder) override;
  std::uint32_t UserId() override { return user_; }
  platform::Status Lock(const std::string& path, std::chrono::milliseconds wait,
                        std::unique_ptr<platform::HeldLock>& out,
                        platform::LockKind kind = platform::LockKind::kOwnRuns) override;
  platform::Status LockName(const std::string& path, std::chrono::milliseconds wait,
                            std::unique_ptr<platform::HeldLock>& out) override;
  // Folders are numbered in the order they were made, as inode numbers, on device 0.
  platform::Status FolderKeyOf(const std::string& folder, platform::FolderKey& out) override;
  platform::ProcessName ThisProcess() override { return process_; }
  bool ProcessGone(std::uint64_t id) override;
  bool Pause(std::chrono::milliseconds time) override;
  std::string CurrentFolder() override { return current_; }
  std::string ProgramPath() override { return program_; }
  platform::TimeOfDay Clock() override { return clock_; }
  platform::CalendarDate Today() override { return today_; }

  struct Node;
  struct FileData;
  struct LockTable;
  // Counts one operation on `path` and returns the failure it must give, if any.
  platform::Status Count(const std::string& path, bool is_write = false);
  // One operation on two names: counted for the first, failing as either name is set to.
  platform::Status CountPair(const std::string& source, const std::string& target);
  // The failure that FailPath set for this path (absolute), if any; counts nothing.
  platform::Status PathFailure(const std::string& absolute) const;
  // Counts a write of `length` bytes that goes ahead; `length` comes down to what of it
  // reaches the file, and the failure that refuses the rest is returned.
  platform::Status CountWrite(std::size_t& length);

 private:
  std::string Absolute(std::string_view path) const;
  Node* Find(const std::string& absolute) const;
  Node* MakeFolders(const std::string& absolute);
  std::size_t NamesOf(const FileData* data) const;
  // Where the links standing at `absolute` lead (itself when none), as the kernel follows them:
  // the path reached after as many as it follows, a link there too.
  std::string LinkEnd(const std::string& absolute) const;
  // The path that the links standing at `absolute` lead to (itself when none), as open follows
  // them; empty after too many.
  std::string Followed(const std::string& absolute) const;
  // Whether a file stands where a folder on the way to `absolute` should be (ENOTDIR).
  bool ThroughFile(const std::string& absolute) const;
  // The failure of a name whose links end at `end` where nothing is (empty `end`: too many
  // links), numbered as the POSIX platform numbers its errno.
  platform::Status Unreachable(const std::string& named, const std::string& end) const;
  // Lock and LockName: the lock of the file or folder at `path`, or of its name.
  platform::Status TakeLock(const std::string& path, bool of_name, std::chrono::milliseconds wait,
                            std::unique_ptr<platform::HeldLock>& out);
  platform::Status OpenNode(const std::string& absolute, platform::OpenMode mode,
                            std::unique_ptr<platform::FileHandle>& out);

  std::unique_ptr<Node> root_;
  std::string current_ = "/";
  std::string program_ = "/usr/local/bin/zandrel";
  std::uint32_t user_ = 1000;
  platform::TimeOfDay clock_;
  platform::CalendarDate today_;
  std::uint64_t operations_ = 0;
  std::uint64_t fail_at_ = 0;
  platform::Status fail_at_error_ = 0;
  std::map<std::string, platform::Status> fail_paths_;
  platform::Status fail_writes_ = 0;
  platform::Status fail_links_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t short_write_at_ = 0;
  ShortWrite short_write_ = ShortWrite::kOneByte;
  platform::Status short_write_error_ = 0;
  std::uint64_t cut_after_ = 0;
  bool power_cut_ = false;
  std::vector<std::string> opened_;
  std::vector<std::string> listed_;
  std::vector<std::string> synced_;
  std::shared_ptr<LockTable> locks_;  // shared with the locks, which may outlive this object
  bool refuse_locks_ = false;
  bool refuse_name_locks_ = false;
  std::set<std::string> refused_locks_;  // absolute paths
  std::vector<std::string> every_program_locks_;
  platform::ProcessName process_{4242, "memory"};
  std::set<std::uint64_t> processes_;  // the others running on this host
  std::function<bool()> pause_hook_;
  std::chrono::milliseconds paused_{0};
};

}  // namespace zandrel::testing
