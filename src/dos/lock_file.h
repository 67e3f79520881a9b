// A folder's lock where the file system offers no locks: a lock file in the folder naming its
// holder (process id and host), written whole in a file of its own beside it and then given
// its name by a hard link (never written through a symbolic link), removed when the lock ends.
// One that names a process gone from this host is stale and removed, and so is one that names
// no holder through a whole wait; any other is waited for as a lock is, looked at again every
// little while; the break key ends the wait.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dos/folder_cache.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

// Locks the native folder `folder` with its lock file, waiting at most `wait` for another
// holder: kOk with `out` holding it, kSharingViolation when the wait ran out or the break key
// ended it, else the failure of making the file (about its path).
Status LockWithFile(Platform& platform, FolderCache& folders, const std::string& folder,
                    std::chrono::milliseconds wait, std::unique_ptr<platform::HeldLock>& out);

// Removes from the native folder `folder`, whose lock this process holds by its lock file, the
// files that runs of this host, gone now, were writing their lock files in when they were
// killed.
void ClearLockFileLeftovers(Platform& platform, FolderCache& folders, const std::string& folder);

}  // namespace zandrel::dos
