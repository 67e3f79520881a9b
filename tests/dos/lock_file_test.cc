// The lock file that stands for a folder's lock where the file system offers none: written
// whole before it takes its name, so that no run ever finds it empty or in part, whatever
// operation fails or wherever the run is killed; the files that killed runs were writing it in
// cleared; made at its name where the file system gives no file a second name.
#include "dos/lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_files.h"
#include "platform/platform_wrapper.h"
#include "support/dos_calls.h"
#include "support/memory_platform.h"

namespace zandrel::dos {
namespace {

using namespace std::chrono_literals;
using platform::HeldLock;
using platform::Status;
using zandrel::testing::MemoryPlatform;

constexpr std::string_view kLockFile = "/bbs/files/ZANDREL.LCK";
constexpr std::string_view kLine = "4242 memory\r\n";  // this process, as the platform names it
constexpr std::string_view kTemporary = "/bbs/files/ZANDREL.LC$.4242.memory";

// Looks at the lock file's name before and after every call that reaches the platform, as
// another run could at any moment, and as a kill at that moment would leave it.
class WatchingPlatform : public platform::PlatformWrapper {
 public:
  explicit WatchingPlatform(MemoryPlatform& fs) : PlatformWrapper(fs), fs_(fs) {}

  Status Open(const std::string& path, platform::OpenMode mode,
              std::unique_ptr<platform::FileHandle>& out) override {
    return Watched([&] { return PlatformWrapper::Open(path, mode, out); });
  }
  Status Link(const std::string& existing, const std::string& name) override {
    return Watched([&] { return PlatformWrapper::Link(existing, name); });
  }
  Status Remove(const std::string& path) override {
    return Watched([&] { return PlatformWrapper::Remove(path); });
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return Watched([&] { return PlatformWrapper::Rename(from, to); });
  }
  Status ListFolder(const std::string& folder, std::vector<platform::NativeEntry>& out) override {
    return Watched([&] { return PlatformWrapper::ListFolder(folder, out); });
  }

  // What the lock file's name held whenever it held something other than the whole line.
  std::vector<std::string> torn;

 private:
  template <typename Call>
  Status Watched(Call call) {
    Look();
    const Status result = call();
    Look();
    return result;
  }
  void Look() {
    if (fs_.Exists(kLockFile) && fs_.Contents(kLockFile) != kLine) {
      torn.push_back(fs_.Contents(kLockFile));
    }
  }

  MemoryPlatform& fs_;
};

// The names the files folder holds but the directory file's.
std::vector<std::string> LeftIn(const MemoryPlatform& fs) {
  std::vector<std::string> left;
  for (const std::string& path : fs.FilePaths()) {
    if (path != "/bbs/files/utils.dir") left.push_back(path);
  }
  return left;
}

Status TakeFolderLock(DosFiles& files, std::unique_ptr<HeldLock>& lock,
                      std::chrono::milliseconds wait = 0ms) {
  return files.Lock(Named(files, "/BBS/FILES/UTILS.DIR"), LockScope::kHoldingFolder, wait, lock);
}

void Prepare(MemoryPlatform& fs) {
  fs.RefuseLocks();
  fs.AddFile("/bbs/files/utils.dir", "");
}

// Each operation of taking the lock fails in turn, as "not there" (what
// a name already taken answers) and as a refusal: the lock file's name never holds less than
// the whole line, a take that fails leaves nothing behind, and a take after it, with nothing
// failing, succeeds at once and leaves nothing behind either once it lets go.
TEST(LockFilePlacingTest, NoOperationThatFailsLeavesItEmptyOrInPart) {
  for (const Status& failure : {Status(platform::kGeneralFailure), Status(platform::kWriteFault)}) {
    bool failed_one = true;
    for (std::uint64_t n = 1; failed_one; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " failing with " +
                   std::to_string(failure.number()));
      MemoryPlatform fs;
      Prepare(fs);
      WatchingPlatform watching(fs);
      DosFiles files(watching);
      const ResolvedName dir_file = Named(files, "/BBS/FILES/UTILS.DIR");
      const std::uint64_t before = fs.OperationCount();
      fs.FailOperation(before + n, failure);
      std::unique_ptr<HeldLock> lock;
      const Status taken = files.Lock(dir_file, LockScope::kHoldingFolder, 0ms, lock);
      failed_one = fs.OperationCount() >= before + n;
      fs.ClearFailures();
      if (taken.ok()) {
        EXPECT_NE(lock, nullptr);
        EXPECT_EQ(fs.Contents(kLockFile), kLine);
      } else {
        EXPECT_FALSE(fs.Exists(kLockFile));
      }
      lock.reset();

      EXPECT_EQ(TakeFolderLock(files, lock), platform::kOk);
      EXPECT_EQ(fs.Contents(kLockFile), kLine);
      lock.reset();
      EXPECT_EQ(LeftIn(fs), std::vector<std::string>{});
      EXPECT_EQ(watching.torn, std::vector<std::string>{});
    }
  }
}

// Cut short by a full disk at its first byte or half way: never seen at its name so.
TEST(LockFilePlacingTest, AWriteCutShortNeverReachesItsName) {
  for (const auto shape :
       {MemoryPlatform::ShortWrite::kOneByte, MemoryPlatform::ShortWrite::kHalf}) {
    MemoryPlatform fs;
    Prepare(fs);
    WatchingPlatform watching(fs);
    DosFiles files(watching);
    fs.ShortenWrite(fs.WriteCount() + 1, shape);
    std::unique_ptr<HeldLock> lock;
    EXPECT_EQ(TakeFolderLock(files, lock), platform::kDiskFull);
    EXPECT_EQ(LeftIn(fs), std::vector<std::string>{});
    EXPECT_EQ(watching.torn, std::vector<std::string>{});
  }
}

// What killed runs left where they were writing their lock files: cleared by the run that
// takes the folder's lock when it was this host's run that is gone now; kept while that run
// lives, and when it was another host's, whose processes this one cannot judge.
TEST(LockFilePlacingTest, TheFilesOfKilledRunsAreClearedByTheNextHolder) {
  struct Case {
    const char* name;
    const char* path;
    bool cleared;
  };
  const Case cases[] = {
      {"this process's own, of an earlier run with its id", "/bbs/files/ZANDREL.LC$.4242.memory",
       true},
      {"a gone run's of this host", "/bbs/files/ZANDREL.LC$.777.memory", true},
      {"a running one's of this host", "/bbs/files/ZANDREL.LC$.778.memory", false},
      {"another host's", "/bbs/files/ZANDREL.LC$.777.elsewhere", false},
      {"a host whose name begins as this one's", "/bbs/files/ZANDREL.LC$.777.memory2", false},
      {"no process id", "/bbs/files/ZANDREL.LC$..memory", false},
      {"another name", "/bbs/files/ZANDREL.LC$", false},
  };
  MemoryPlatform fs;
  Prepare(fs);
  fs.StartProcess(778);
  for (const Case& c : cases) fs.AddFile(c.path, "777 memory");
  DosFiles files(fs);
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(TakeFolderLock(files, lock), platform::kOk);
  EXPECT_EQ(fs.Contents(kLockFile), kLine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs.Exists(c.path), !c.cleared);
  }
  lock.reset();
  EXPECT_FALSE(fs.Exists(kLockFile));
}

// A symbolic link planted at the name this process writes its lock file in is removed, never
// written through.
TEST(LockFilePlacingTest, ALinkAtItsTemporaryNameIsNeverFollowed) {
  MemoryPlatform fs;
  Prepare(fs);
  fs.AddFile("/etc/passwd", "root\r\n");
  fs.AddLink(kTemporary, "/etc/passwd");
  DosFiles files(fs);
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(TakeFolderLock(files, lock), platform::kOk);
  EXPECT_EQ(fs.Contents(kLockFile), kLine);
  EXPECT_FALSE(fs.IsLink(kLockFile));
  EXPECT_FALSE(fs.Exists(kTemporary));
  EXPECT_EQ(fs.Contents("/etc/passwd"), "root\r\n");
}

// Where no file can have a second name, the lock file is made at its name; it is still taken
// once, waited for while another's stands there, and gone with the lock.
TEST(LockFilePlacingTest, WithoutHardLinksItIsMadeAtItsName) {
  MemoryPlatform fs;
  Prepare(fs);
  fs.FailLinks(platform::kCannotLink);
  DosFiles files(fs);
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(TakeFolderLock(files, lock), platform::kOk);
  EXPECT_EQ(fs.Contents(kLockFile), kLine);
  EXPECT_FALSE(fs.Exists(kTemporary));
  DosFiles other(fs);
  std::unique_ptr<HeldLock> second;
  EXPECT_EQ(TakeFolderLock(other, second, 100ms), platform::kSharingViolation);
  EXPECT_EQ(fs.PausedFor(), 100ms);
  lock.reset();
  EXPECT_EQ(LeftIn(fs), std::vector<std::string>{});
}

}  // namespace
}  // namespace zandrel::dos
