// The locks by which overlapping runs take turns: the wait bound, and a wait that the screen
// shows and that ends the run when it runs out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "dos/dos_files.h"
#include "dos/resolved_name.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel {

// The value of ZANDREL_LOCK_WAIT: a whole number of seconds (digits only; 0 = do not wait).
// nullopt for anything else. A very large number means the longest wait there is.
std::optional<std::chrono::seconds> ParseLockWait(std::string_view text);

// Takes the exclusive lock of `path` or of its folder (DosFiles::Lock: a folder on a file
// system without locks has a lock file instead). When another run holds it, the screen shows
// "Waiting for another run: " and `name`, and the run waits up to its lock_wait; when the wait
// runs out the run ends with failure 32. Empty for a file on a file system without locks: the
// run goes on without this one, and keeps `name` in run.unlocked for the log to say so.
std::unique_ptr<platform::HeldLock> TakeLock(
    RunContext& run, const dos::ResolvedName& path, dos::LockScope scope, std::string_view name,
    platform::SourceLocation where = platform::SourceLocation::Current());

// Takes the locks of the folders that hold `paths` (after their links), each folder once, in
// the order of their keys (device and inode), which every run shares: runs that need some of
// the same folders never wait for each other. A folder that cannot be looked at ends the run as
// a failed lock does.
struct FolderToLock {
  // A file the run writes in the folder, which the caller keeps: the links it follows are
  // looked at once, for the lock and the write alike.
  const dos::ResolvedName* name;
  std::string shown;  // the name as the configuration has it, for the screen
};
std::vector<std::unique_ptr<platform::HeldLock>> LockFolders(
    RunContext& run, const std::vector<FolderToLock>& paths,
    platform::SourceLocation where = platform::SourceLocation::Current());

// Takes, once the folders of `files` are locked, the lock of each of them that stands now that
// no other program's flock or record lock can share (a BBS adding an upload to its list holds
// one), each file once, in the order of the paths written (links followed), which every run
// shares. Waited for as TakeLock waits, so a run that cannot have them all has changed nothing.
// The locks by the paths written; a file on a file system without locks goes without, its
// folder's lock file keeping the runs apart.
std::map<std::string, std::unique_ptr<platform::HeldLock>, std::less<>> LockFilesFromEveryProgram(
    RunContext& run, const std::vector<FolderToLock>& files,
    platform::SourceLocation where = platform::SourceLocation::Current());

}  // namespace zandrel
