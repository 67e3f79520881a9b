// The lock file that stands for a folder's lock where the file system has none.
#include "dos/lock_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/file_names.h"

namespace zandrel::dos {
namespace {

using platform::OpenMode;

// How often a lock file that another run holds is looked at again.
constexpr std::chrono::milliseconds kLockFilePoll{20};
constexpr std::size_t kLockFileLimit = 512;  // more than any holder's line
// How often a lock file found free is looked at again before the next pause.
constexpr int kMostLooksWithoutPause = 16;

// A lock file's one line: "12345 host" and CR LF.
std::string HolderLine(const platform::ProcessName& holder) {
  return std::to_string(holder.id) + " " + holder.host + "\r\n";
}

// The holder of a lock file's line; nullopt for one that names none (empty, cut, garbled).
std::optional<platform::ProcessName> ParseHolderLine(std::string_view text) {
  const std::size_t blank = text.find(' ');
  const std::size_t end = text.find_first_of("\r\n");
  if (blank == 0 || blank == std::string_view::npos || end == std::string_view::npos ||
      end < blank) {
    return std::nullopt;
  }
  platform::ProcessName holder;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + blank, holder.id);
  // Process 0 is no process (kill would take it for the caller's group).
  if (error != std::errc() || stop != text.data() + blank || holder.id == 0) return std::nullopt;
  holder.host = text.substr(blank + 1, end - blank - 1);
  return holder;
}

void RemoveLockFile(Platform& platform, FolderCache& folders, const std::string& native) noexcept {
  const Status error = platform.Remove(native);
  folders.NoteOutcome(error == platform::kFileNotFound ? Status() : error, {native}, false);
}

// Held while its lock file stands: its end removes the file, however the run ends.
class LockFile : public platform::HeldLock {
 public:
  LockFile(Platform& platform, FolderCache& folders, std::string native)
      : platform_(platform), folders_(folders), native_(std::move(native)) {}
  ~LockFile() override { RemoveLockFile(platform_, folders_, native_); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  Platform& platform_;
  FolderCache& folders_;
  std::string native_;
};

// Makes the file `native` new, holding `line` written through to the disk; `exists` when
// there is an entry at the name already, which is left as it is. A file not made whole is
// removed.
Status MakeWholeFile(Platform& platform, FolderCache& folders, const std::string& native,
                     std::string_view line, bool& exists) {
  std::unique_ptr<platform::FileHandle> file;
  Status error = platform.Open(native, OpenMode::kCreateNew, file);
  // Any entry at the name, a link too: none is ever opened through.
  exists = error == platform::kGeneralFailure;
  if (exists) return error;
  folders.NoteOutcome(error, {native}, true);
  if (error) return error;
  std::size_t written = 0;
  error = file->WriteAt(
      0, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), written);
  if (error.ok()) error = file->Sync();  // a name that outlives a power loss holds its line
  Status closed = file->Close();
  if (error.ok()) error = std::move(closed);
  if (error) RemoveLockFile(platform, folders, native);
  return error;
}

// Puts the lock file `native` in place holding `line`, in one step: written whole under
// `temporary` first, then given its name by a link, which fails where the name is taken. So
// no run ever finds it empty or in part, also when the run that makes it is killed meanwhile.
// `taken` when another's lock file stands at the name. The temporary name is gone afterwards.
Status PlaceLockFile(Platform& platform, FolderCache& folders, const std::string& native,
                     const std::string& temporary, std::string_view line, bool& taken) {
  taken = false;
  bool exists = false;
  Status error = MakeWholeFile(platform, folders, temporary, line, exists);
  if (exists) {
    // Left by a killed run that had this process id: none but this process makes it now.
    RemoveLockFile(platform, folders, temporary);
    error = MakeWholeFile(platform, folders, temporary, line, exists);
  }
  if (error) return error;
  error = platform.Link(temporary, native);
  taken = error == platform::kGeneralFailure;  // EEXIST, as the create's
  if (!taken && error != platform::kCannotLink) folders.NoteOutcome(error, {native}, true);
  RemoveLockFile(platform, folders, temporary);
  if (error != platform::kCannotLink) return error;
  // A file system that gives no file a second name: made at its name, as new as the link
  // would be; a run killed before its line is written leaves it empty, taken over after a wait.
  return MakeWholeFile(platform, folders, native, line, taken);
}

// What stands at a lock file's name.
struct LockFileSeen {
  bool gone = false;  // nothing (any more)
  bool read = false;  // a regular file, read: `bytes` are its first ones
  std::string bytes;
  std::optional<platform::ProcessName> holder;  // the holder its line names
};

LockFileSeen LookAtLockFile(Platform& platform, const std::string& native) {
  LockFileSeen seen;
  std::unique_ptr<platform::FileHandle> file;
  const Status error = platform.Open(native, OpenMode::kReadRegular, file);
  seen.gone = error == platform::kFileNotFound;
  // One that cannot be read (a link, another user's) names no holder that could be judged.
  if (error) return seen;
  std::array<std::uint8_t, kLockFileLimit> bytes{};
  std::size_t got = 0;
  const Status read = file->ReadAt(0, bytes, got);
  (void)file->Close();  // read only: nothing to lose
  if (read) return seen;
  seen.read = true;
  seen.bytes.assign(reinterpret_cast<const char*>(bytes.data()), got);
  seen.holder = ParseHolderLine(seen.bytes);
  return seen;
}

// Failure 32 for the lock file `native`, naming the holder where its line could be read, and
// what the sysop does about one left by a process that is gone where this host cannot tell
// (another host's, or one that cannot be read): the failure names the file, so "this file" is
// it. Only printable characters of its host name are shown: any user who may write the folder
// may write the file.
Status HeldBy(const std::optional<platform::ProcessName>& holder, const std::string& native) {
  std::string words = platform::FailureNumberText(platform::kSharingViolation);
  if (holder) {
    std::string host;
    for (const char c : holder->host) {
      if (c > ' ' && c < 0x7F) host += c;
    }
    words += " (process " + std::to_string(holder->id) + " on " + (host.empty() ? "?" : host) +
             "; remove this file once that process has ended)";
  } else {
    words += " (its holder not named; remove this file once no run holds it)";
  }
  return Status(platform::kSharingViolation, native, std::move(words));
}

}  // namespace

Status LockWithFile(Platform& platform, FolderCache& folders, const std::string& folder,
                    std::chrono::milliseconds wait, std::unique_ptr<platform::HeldLock>& out) {
  const std::string lock_file = LockFilePath(folder);
  const platform::ProcessName self = platform.ThisProcess();
  const std::string temporary = LockFileTemporaryPath(folder, self.id, self.host);
  const std::string line = HolderLine(self);
  std::chrono::milliseconds waited{0};
  // The bytes of a lock file that names no holder, the same at every look since `unnamed_at`.
  std::optional<std::string> unnamed;
  std::chrono::milliseconds unnamed_at{0};
  int looks = 0;      // since the last pause
  bool place = true;  // the name may be free: the lock file is put in place
  for (;;) {
    if (place) {
      bool taken = false;
      Status error = PlaceLockFile(platform, folders, lock_file, temporary, line, taken);
      if (!taken) {
        if (error.ok()) out = std::make_unique<LockFile>(platform, folders, lock_file);
        return std::move(error).About(lock_file);
      }
    }
    const LockFileSeen seen = LookAtLockFile(platform, lock_file);
    // Let go of meanwhile, or left by a run that could not remove it (killed, or ended without
    // its parent reaping it yet): no one holds it.
    bool free = seen.gone || (seen.holder && seen.holder->host == self.host &&
                              platform.ProcessGone(seen.holder->id));
    if (seen.read && !seen.holder) {
      if (unnamed != seen.bytes) {
        unnamed = seen.bytes;
        unnamed_at = waited;
      }
      // Empty or cut, and so through a whole wait: made by an older version, or in place, by a
      // run killed before it wrote its line. A run that writes one does so at once.
      free = wait.count() > 0 && waited - unnamed_at >= wait;
    } else {
      unnamed.reset();
    }
    // A name that keeps answering so (a file system's odd answer) is waited for as held.
    if (free && ++looks <= kMostLooksWithoutPause) {
      if (!seen.gone) {
        const Status error = platform.Remove(lock_file);
        folders.NoteOutcome(error == platform::kFileNotFound ? Status() : error, {lock_file},
                            false);
        if (error && error != platform::kFileNotFound) return error.About(lock_file);
      }
      place = true;
      continue;
    }
    // Another run's, a live one or one of another host: waited for as a lock is, looked at
    // again after each pause.
    if (waited >= wait) return HeldBy(seen.holder, lock_file);
    const std::chrono::milliseconds pause = std::min(kLockFilePoll, wait - waited);
    waited += pause;
    looks = 0;
    place = false;
    if (!platform.Pause(pause)) return HeldBy(seen.holder, lock_file);  // the break key
  }
}

void ClearLockFileLeftovers(Platform& platform, FolderCache& folders, const std::string& folder) {
  Status error;
  FolderListing* listing = folders.Listing(folder, error);
  if (listing == nullptr) return;
  const platform::ProcessName self = platform.ThisProcess();
  std::vector<std::string> leftovers;
  for (const NativeEntry* entry : listing->Select([&](std::string_view name) {
         const std::optional<std::uint64_t> id = LockFileTemporaryId(name, self.host);
         return id && *id != self.id;
       })) {
    if (!entry->is_folder && platform.ProcessGone(*LockFileTemporaryId(entry->name, self.host))) {
      leftovers.push_back(folder + (folder.ends_with('/') ? "" : "/") + entry->name);
    }
  }
  for (const std::string& leftover : leftovers) RemoveLockFile(platform, folders, leftover);
}

}  // namespace zandrel::dos
