// One script of file operations runs step by step on the POSIX platform, in a scratch folder on
// the disk, and on the in-memory platform holding the same tree. What must hold:
// - every step answers the same on both: error numbers, the failing file where both name one,
//   bytes read and copied, sizes, listings, links;
// - at the end both show the same files: names, kinds, sizes, dates, bytes, links.
// Every name the script uses lies in the scratch folder: its absolute paths and the targets of
// its links are taken as below the folder, and no name stands in the folder itself, so that a
// link one folder up stays in it too. The twin answers as a user other than root; as root, the
// tree holds no read-only folder, which root writes in all the same. No FIFO (the files' maker
// has no way to make one) and no link of another user (nor a way to give one away).
#include "fuzz/posix_platform_check.h"

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/file_script.h"
#include "platform/platform_wrapper.h"
#include "platform/posix_platform.h"
#include "support/memory_platform.h"

namespace zandrel::testing {
namespace {

namespace fs = std::filesystem;
using file_script::Bytes;
using file_script::Side;
using file_script::Step;
using platform::FileHandle;
using platform::LinkInfo;
using platform::NativeEntry;
using platform::OpenMode;
using platform::Platform;
using platform::Status;

// The platform seen from the scratch folder: a path "/a/n0" of the script is the folder's
// a/n0, and a link's absolute target is told as the script gave it.
class ScratchPlatform : public platform::PlatformWrapper {
 public:
  ScratchPlatform(Platform& target, std::string root)
      : PlatformWrapper(target), root_(std::move(root)) {}

  std::string In(const std::string& path) const { return path == "/" ? root_ : root_ + path; }
  // A path of the disk as the script names it.
  std::string Out(const std::string& path) const {
    if (path == root_) return "/";
    if (path.starts_with(root_ + "/")) return path.substr(root_.size());
    return path;
  }

  Status ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override {
    return target().ListFolder(In(folder), out);
  }
  Status ReadEntry(const std::string& folder, NativeEntry& entry) override {
    return target().ReadEntry(In(folder), entry);
  }
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) override {
    return target().Open(In(path), mode, out);
  }
  Status ReadLink(const std::string& path, LinkInfo& out) override {
    Status status = target().ReadLink(In(path), out);
    if (out.is_link && out.target.starts_with("/")) out.target = Out(out.target);
    return status;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return target().Rename(In(from), In(to));
  }
  Status Remove(const std::string& path) override { return target().Remove(In(path)); }
  Status ClearTemporaryName(const std::string& path, bool listed = true) override {
    return target().ClearTemporaryName(In(path), listed);
  }
  Status CheckWrite(const std::string& path) override { return target().CheckWrite(In(path)); }
  Status ReadableByEveryone(const std::string& path, bool& out) override {
    return target().ReadableByEveryone(In(path), out);
  }
  Status Lock(const std::string& path, std::chrono::milliseconds wait,
              std::unique_ptr<platform::HeldLock>& out,
              platform::LockKind kind = platform::LockKind::kOwnRuns) override {
    return target().Lock(In(path), wait, out, kind);
  }
  Status LockName(const std::string& path, std::chrono::milliseconds wait,
                  std::unique_ptr<platform::HeldLock>& out) override {
    return target().LockName(In(path), wait, out);
  }
  Status FolderKeyOf(const std::string& folder, platform::FolderKey& out) override {
    return target().FolderKeyOf(In(folder), out);
  }
  Status Link(const std::string& existing, const std::string& name) override {
    return target().Link(In(existing), In(name));
  }
  Status SyncFolder(const std::string& folder) override { return target().SyncFolder(In(folder)); }

 private:
  std::string root_;
};

// Noon of a local date, as a file's modification time.
fs::file_time_type NoonOf(platform::DosDate date) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  return std::chrono::file_clock::from_sys(when);
}

constexpr fs::perms kWriteBits =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// The tree on the disk, below the scratch folder.
class DiskTree : public file_script::TreeMaker {
 public:
  explicit DiskTree(const ScratchPlatform& scratch) : scratch_(scratch) {}
  void AddFolder(const std::string& path) override { fs::create_directories(scratch_.In(path)); }
  void AddFile(const std::string& path, const std::string& bytes, platform::DosDate date) override {
    {
      std::ofstream out(scratch_.In(path), std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::last_write_time(scratch_.In(path), NoonOf(date));
  }
  void SetReadOnly(const std::string& path) override {
    fs::permissions(scratch_.In(path), kWriteBits, fs::perm_options::remove);
  }
  void AddLink(const std::string& path, const std::string& target,
               std::optional<std::uint32_t> /*owner*/) override {
    fs::create_symlink(target.starts_with("/") ? scratch_.In(target) : target, scratch_.In(path));
  }
  void AddSpecial(const std::string& /*path*/) override {}

 private:
  const ScratchPlatform& scratch_;
};

// Removes the scratch folder with all in it, read-only folders given back their write bits
// first; links are removed, never followed.
void RemoveScratch(const fs::path& root) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (fs::is_directory(it->symlink_status(ignored))) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root, error);
}

// The scratch folder of this process, made empty for each input and removed after it.
class Scratch {
 public:
  explicit Scratch(Platform& posix)
      : root_(fs::temp_directory_path() /
              ("zandrel-platform-" + std::to_string(posix.ThisProcess().id))) {
    RemoveScratch(root_);
    fs::create_directory(root_);
  }
  ~Scratch() { RemoveScratch(root_); }
  std::string Path() const { return root_.string(); }

 private:
  fs::path root_;
};

// What the disk answers as it was at the open: a file opened for reading only is read as long
// as it was then, and the first size of any file open is the size it had then, unless the
// handle wrote before; a change since, through another handle, shows on the twin alone. The
// program never changes a file it has open for reading, nor asks a size of one changed since
// it was opened elsewhere. Those reads and sizes are left out, and copies into a file open for
// reading (the disk refuses only the writing of a byte, the twin the copy itself, even of none).
class StaleAnswersLeftOut {
 public:
  bool Excluded(const Step& step) {
    const std::size_t slot = step.Slot();
    const unsigned mode = step.c % 5;
    switch (step.op) {
      case 0:
      case 1:
      case 2:
        if (step.op != 2 && mode == 2) ChangedBy(slot);  // emptied
        reading_[slot] = step.op == 2 || mode == 0;
        opened_[slot] = step.SecondPath();
        size_kept_[slot] = true;
        changed_[slot] = false;
        return false;
      case 3:
        return reading_[slot] && changed_[slot];
      case 6:
        if (changed_[slot] && size_kept_[slot]) return true;
        size_kept_[slot] = false;
        return false;
      case 8: {  // a copy where b is odd, else a sync
        if ((step.b & 1) == 0) return false;
        const std::size_t from = (step.b >> 1) % file_script::kHandles;
        // A file copied into itself: the disk reads what the copy wrote, the twin what it held.
        if (opened_[slot] == opened_[from]) return true;
        if (reading_[slot] || (reading_[from] && changed_[from])) return true;
        ChangedBy(slot);
        return false;
      }
      case 4:
      case 5:
      case 7:
        if (reading_[slot]) return false;  // refused
        ChangedBy(slot);
        size_kept_[slot] = false;
        return false;
      default:
        return false;
    }
  }

 private:
  void ChangedBy(std::size_t slot) {
    for (std::size_t other = 0; other < file_script::kHandles; ++other) {
      if (other != slot) changed_[other] = true;
    }
  }

  std::array<std::string, file_script::kHandles> opened_;
  std::array<bool, file_script::kHandles> reading_{};
  std::array<bool, file_script::kHandles> size_kept_{};
  std::array<bool, file_script::kHandles> changed_{};
};

// A symbolic link renamed over another: where both are names of one link, rename(2) leaves both
// and says it is done; the twin, which holds no link under two names, moves it. The program
// never renames a link, nor gives one a second name.
bool LinkOverLink(const Step& step, MemoryPlatform& twin) {
  return step.op == 11 && twin.IsLink(step.Path()) && twin.IsLink(step.SecondPath());
}

// A link given the name of one of the tree's folders by a rename or a second name: the paths
// below it then lead through a link on the way, which the twin does not follow.
bool LinkForFolder(const Step& step, MemoryPlatform& twin) {
  const std::string& name = step.SecondPath();
  return (step.op == 11 || step.op == 15) && twin.IsLink(step.Path()) &&
         (name == "/a/s" || name == "/b");
}

std::string Differs(const std::string& what, const std::string& twin, const std::string& posix) {
  return file_script::Differs(what, twin, posix, "in memory", "on the disk");
}

}  // namespace

std::string CheckPosixPlatform(std::string_view input) {
  platform::PosixPlatform posix;
  const Scratch scratch(posix);
  ScratchPlatform disk(posix, scratch.Path());
  MemoryPlatform twin;
  twin.SetUserId(posix.UserId());
  twin.SetClock(posix.Clock(), posix.Today());

  file_script::TreeChoices choices;
  choices.specials = false;
  choices.others_links = false;
  choices.read_only_folders = posix.UserId() != 0;
  {
    Bytes tree(input);
    file_script::MemoryTree maker(twin);
    file_script::BuildTree(tree, maker, choices);
  }
  Bytes in(input);
  DiskTree maker(disk);
  file_script::BuildTree(in, maker, choices);

  Side on_twin(twin);
  Side on_disk(disk);
  StaleAnswersLeftOut stale;
  for (std::size_t serial = 1;; ++serial) {
    const std::optional<Step> step = file_script::NextStep(in, serial);
    if (!step) break;
    if (stale.Excluded(*step) || LinkOverLink(*step, twin) || LinkForFolder(*step, twin)) {
      continue;
    }
    const std::string want = on_twin.Run(*step);
    const std::string got = on_disk.Run(*step);
    if (got != want) return Differs(file_script::StepText(*step), want, got);
    const std::string& twin_path = on_twin.FailurePath();
    const std::string disk_path = disk.Out(on_disk.FailurePath());
    if (!twin_path.empty() && !disk_path.empty() && twin_path != disk_path) {
      return Differs(file_script::StepText(*step) + ", the failing file", twin_path, disk_path);
    }
  }
  const std::string want = on_twin.CloseAll();
  const std::string got = on_disk.CloseAll();
  if (got != want) return Differs("closing", want, got);

  const std::string twin_view = file_script::View(twin);
  const std::string disk_view = file_script::View(disk);
  if (disk_view != twin_view) {
    return file_script::LineDiffers("the files at the end", twin_view, disk_view, "in memory",
                                    "on the disk");
  }
  return "";
}

}  // namespace zandrel::testing
