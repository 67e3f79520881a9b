// The lock file that stands for a folder's lock where the file system has none.
#include "dos/lock_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "dos/file_names.h"

namespace zandrel::dos {
namespace {

using platform::OpenMode;

// How often a lock file that another run holds is looked at again.
constexpr std::chrono::milliseconds kLockFilePoll{20};
constexpr std::size_t kLockFileLimit = 512;  // more than any holder's line

// A lock file's one line: "12345 host" and CR LF.
std::string HolderLine(const platform::ProcessName& holder) {
  return std::to_string(holder.id) + " " + holder.host + "\r\n";
}

// The holder of a lock file's line; nullopt for one that is not (yet) written whole.
std::optional<platform::ProcessName> ParseHolderLine(std::string_view text) {
  const std::size_t blank = text.find(' ');
  const std::size_t end = text.find_first_of("\r\n");
  if (blank == 0 || blank == std::string_view::npos || end == std::string_view::npos ||
      end < blank) {
    return std::nullopt;
  }
  platform::ProcessName holder;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + blank, holder.id);
  if (error != std::errc() || stop != text.data() + blank) return std::nullopt;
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

// Makes the lock file `native` holding `line`; `exists` when there is one already.
Status MakeLockFile(Platform& platform, FolderCache& folders, const std::string& native,
                    std::string_view line, bool& exists) {
  std::unique_ptr<platform::FileHandle> file;
  Status error = platform.Open(native, OpenMode::kCreateNew, file);
  // Any entry at the name, a link too, is another's lock file: none is ever opened through.
  exists = error == platform::kGeneralFailure;
  if (exists) return error;
  folders.NoteOutcome(error, {native}, true);
  if (error) return error;
  std::size_t written = 0;  // a part is no lock file: it is removed below
  error = file->WriteAt(
      0, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), written);
  Status closed = file->Close();
  if (error.ok()) error = std::move(closed);
  if (error) RemoveLockFile(platform, folders, native);
  return error;
}

// The holder that the lock file `native` names, if it can be read; `gone` when there is no
// such file (any more).
std::optional<platform::ProcessName> LockFileHolder(Platform& platform, const std::string& native,
                                                    bool& gone) {
  std::unique_ptr<platform::FileHandle> file;
  const Status error = platform.Open(native, OpenMode::kReadRegular, file);
  gone = error == platform::kFileNotFound;
  // One that cannot be read (a link, another user's) names no holder that could be judged.
  if (error) return std::nullopt;
  std::array<std::uint8_t, kLockFileLimit> bytes{};
  std::size_t got = 0;
  const Status read = file->ReadAt(0, bytes, got);
  (void)file->Close();  // read only: nothing to lose
  if (read) return std::nullopt;
  return ParseHolderLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), got));
}

// Failure 32 for the lock file `native`, naming the holder where its line could be read. Only
// printable characters of its host name are shown: any user who may write the folder may
// write the file.
Status HeldBy(const std::optional<platform::ProcessName>& holder, const std::string& native) {
  std::string words = platform::FailureNumberText(platform::kSharingViolation);
  if (holder) {
    std::string host;
    for (const char c : holder->host) {
      if (c > ' ' && c < 0x7F) host += c;
    }
    words += " (process " + std::to_string(holder->id) + " on " + (host.empty() ? "?" : host) + ")";
  }
  return Status(platform::kSharingViolation, native, std::move(words));
}

}  // namespace

Status LockWithFile(Platform& platform, FolderCache& folders, const std::string& folder,
                    std::chrono::milliseconds wait, std::unique_ptr<platform::HeldLock>& out) {
  const std::string lock_file = LockFilePath(folder);
  const platform::ProcessName self = platform.ThisProcess();
  const std::string line = HolderLine(self);
  std::chrono::milliseconds waited{0};
  for (;;) {
    bool exists = false;
    if (Status error = MakeLockFile(platform, folders, lock_file, line, exists); !exists) {
      if (error.ok()) out = std::make_unique<LockFile>(platform, folders, lock_file);
      return std::move(error).About(lock_file);
    }
    bool gone = false;
    const std::optional<platform::ProcessName> holder = LockFileHolder(platform, lock_file, gone);
    if (gone) continue;  // let go of meanwhile
    if (holder && holder->host == self.host && platform.ProcessGone(holder->id)) {
      // Left by a run that could not remove it (killed): no one holds it.
      const Status error = platform.Remove(lock_file);
      folders.NoteOutcome(error == platform::kFileNotFound ? Status() : error, {lock_file}, false);
      if (error && error != platform::kFileNotFound) return error.About(lock_file);
      continue;
    }
    // Another run's, a live one or one of another host: waited for as a lock is.
    if (waited >= wait) return HeldBy(holder, lock_file);
    const std::chrono::milliseconds pause = std::min(kLockFilePoll, wait - waited);
    waited += pause;
    if (!platform.Pause(pause)) return HeldBy(holder, lock_file);  // the break key
  }
}

}  // namespace zandrel::dos
