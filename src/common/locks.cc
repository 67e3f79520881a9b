// Locks by which overlapping runs take turns: one taken with a wait the screen shows, and the
// folders of a run taken in one order.
#include "common/locks.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zandrel {
namespace {

// Beyond this a wait is as good as endless, and milliseconds of it still fit every clock.
constexpr std::uint64_t kLongestWait = 100ull * 365 * 24 * 3600;

}  // namespace

std::optional<std::chrono::seconds> ParseLockWait(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error == std::errc::result_out_of_range || seconds > kLongestWait) seconds = kLongestWait;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

std::unique_ptr<platform::HeldLock> TakeLock(RunContext& run, const dos::ResolvedName& path,
                                             dos::LockScope scope, std::string_view name,
                                             platform::SourceLocation where) {
  std::unique_ptr<platform::HeldLock> lock;
  platform::Status error = run.files.Lock(path, scope, std::chrono::milliseconds{0}, lock);
  if (error == platform::kSharingViolation && run.lock_wait.count() > 0) {
    run.console.WriteLine("Waiting for another run: " + std::string(name));
    run.console.Show();
    // One wait: it ends when the other run lets go, when the time runs out, or on the break key.
    error = run.files.Lock(path, scope, run.lock_wait, lock);
    run.console.CheckBreak();
  }
  if (error == platform::kNoLocks) {
    // Where no program can lock a file, none need be kept out of it: the log names only the
    // files that runs would have taken turns on.
    if (scope != dos::LockScope::kItselfFromEveryProgram) run.unlocked.emplace_back(name);
    return nullptr;
  }
  if (error) run.files.Fail(error, path, where);
  return lock;
}

std::vector<std::unique_ptr<platform::HeldLock>> LockFolders(RunContext& run,
                                                             const std::vector<FolderToLock>& paths,
                                                             platform::SourceLocation where) {
  std::vector<std::pair<platform::FolderKey, std::size_t>> folders;
  folders.reserve(paths.size());
  std::map<std::string, platform::FolderKey> keys;  // each folder asked for once
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string folder;
    platform::Status error = run.files.HoldingFolder(*paths[i].name, folder);
    auto key = keys.find(folder);
    if (error.ok() && key == keys.end()) {
      platform::FolderKey found;
      error = run.files.FolderKeyOf(folder, found);
      key = keys.emplace(folder, found).first;
    }
    if (error) run.files.Fail(error, *paths[i].name, where);
    folders.emplace_back(key->second, i);
  }
  // Stable: of the paths in one folder, the first named gives the name a wait shows.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::unique_ptr<platform::HeldLock>> locks;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0 && folders[i].first == folders[i - 1].first) continue;
    const std::size_t at = folders[i].second;
    locks.push_back(
        TakeLock(run, *paths[at].name, dos::LockScope::kHoldingFolder, paths[at].shown, where));
  }
  return locks;
}

std::map<std::string, std::unique_ptr<platform::HeldLock>, std::less<>> LockFilesFromEveryProgram(
    RunContext& run, const std::vector<FolderToLock>& files, platform::SourceLocation where) {
  // By the path written, each once: two names of one list (two areas' lines) lock it once.
  std::map<std::string, std::pair<dos::ResolvedName, std::string>, std::less<>> standing;
  for (const FolderToLock& file : files) {
    // As its folder's listing, read anew under the folder's lock, has it now.
    dos::ResolvedName now = *file.name;
    run.files.LookAgain(now);
    std::string target;
    if (!now.exists || now.is_folder || run.files.WriteTarget(now, target)) continue;
    // The run's own configuration or log, under its locks already: a second lock of it would
    // wait for this very run.
    if (run.files.SameFile(now, run.config_file.name) ||
        (run.RunLogName && run.files.SameFile(now, *run.RunLogName))) {
      continue;
    }
    standing.try_emplace(std::move(target), std::move(now), file.shown);
  }
  std::map<std::string, std::unique_ptr<platform::HeldLock>, std::less<>> locks;
  for (const auto& [target, file] : standing) {
    locks[target] =
        TakeLock(run, file.first, dos::LockScope::kItselfFromEveryProgram, file.second, where);
  }
  return locks;
}

}  // namespace zandrel
