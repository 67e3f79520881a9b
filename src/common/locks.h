// The locks by which overlapping runs take turns: the wait bound, and a wait that the screen
// shows and that ends the run when it runs out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel {

// The value of ZANDREL_LOCK_WAIT: a whole number of seconds (digits only; 0 = do not wait).
// nullopt for anything else. A very large number means the longest wait there is.
std::optional<std::chrono::seconds> ParseLockWait(std::string_view text);

// Takes the exclusive lock of `path` or of its folder (DosFiles::Lock). When another run holds
// it, the screen shows "Waiting for another run: " and `name`, and the run waits up to its
// lock_wait; when the wait runs out the run ends with failure 32. Empty where the file system
// has no locks: the run goes on without this one.
std::unique_ptr<platform::HeldLock> TakeLock(
    RunContext& run, std::string_view path, platform::LockScope scope, std::string_view name,
    platform::SourceLocation where = platform::SourceLocation::Current());

// Takes the locks of the folders that hold `paths` (after their links), each folder once, in
// the order of their keys (device and inode), which every run shares: runs that need some of
// the same folders never wait for each other. A folder that cannot be looked at ends the run as
// a failed lock does.
std::vector<std::unique_ptr<platform::HeldLock>> LockFolders(
    RunContext& run, const std::vector<std::string>& paths,
    platform::SourceLocation where = platform::SourceLocation::Current());

}  // namespace zandrel
