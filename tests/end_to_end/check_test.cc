// zandrel --check as a process: while a run holds the configuration's lock and waits for a
// directory folder's lock that another process holds, the check neither waits nor fails and
// changes nothing in the tree; with standard output on /dev/full, --help, --version and
// --check end with a non-zero exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Snapshot;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

std::string EmptyDirFile() {
  const DirRecord header = BuildDirHeader("AREA", 1);
  return std::string(header.begin(), header.end());
}

// A BBS folder with a ticket for UTILS, whose list a run updates, and a run log that a run
// cuts at its end-of-file mark.
void Prepare(const fs::path& root) {
  fs::create_directories(root / "inbound");
  fs::create_directories(root / "files" / "games");
  WriteFile(root / "zandrel.cfg",
            "IN inbound\r\nLOG zandrel.log\r\nDEFAULT AREANAME.DIR\r\n"
            "AREA files/utils.dir UTILS Hub\r\nAREA files/games/ GAMES ;\r\n");
  WriteFile(root / "inbound" / "UTILS01.TIC",
            TicketText({"Area UTILS", "Origin 2:250/1", "File NEWUTIL.ZIP", "Desc New", "Path x"}));
  WriteFile(root / "inbound" / "NEWUTIL.ZIP", std::string(300, 'z'));
  WriteFile(root / "files" / "utils.dir", EmptyDirFile());
  WriteFile(root / "files" / "games" / "GAMES.DIR", EmptyDirFile());
  WriteFile(root / "zandrel.log", "an earlier run\r\n\x1A");
}

std::string ExpectedReport(const fs::path& root) {
  const std::string at = root.string();
  return "Configuration  zandrel.cfg = " + at +
         "/zandrel.cfg\n"
         "IN             INBOUND\\ = " +
         at +
         "/inbound  (line 1)\n"
         "LOG            ZANDREL.LOG = " +
         at +
         "/zandrel.log  (line 2)\n"
         "DEFAULT        AREANAME.DIR  (line 3)\n"
         "DRIVE          none\n"
         "AREA UTILS     FILES/UTILS.DIR = " +
         at +
         "/files/utils.dir, 0 records, uploader HUB  (line 4)\n"
         "AREA GAMES     FILES/GAMES/GAMES.DIR = " +
         at +
         "/files/games/GAMES.DIR, 0 records, uploader as each ticket gives it  (line 5)\n"
         "\n"
         "No problems found.\n";
}

TEST(CheckProcessTest, RunsWhileARunHoldsTheLocksAndChangesNothing) {
  TemporaryFolder temporary("zandrel-check-");
  const fs::path root = temporary.path();
  Prepare(root);
  // This process holds the folder lock of utils.dir; a run takes the configuration's lock and
  // waits for the folder's.
  platform::PosixPlatform posix;
  std::unique_ptr<platform::HeldLock> folder_lock;
  ASSERT_EQ(posix.Lock((root / "files").string(), std::chrono::milliseconds{0}, folder_lock),
            platform::kOk);
  ASSERT_NE(folder_lock, nullptr) << "the temporary folder's file system offers no locks";
  ChildProcess run(root);
  ASSERT_TRUE(
      run.WaitForError("Waiting for another run: FILES/UTILS.DIR\n", std::chrono::seconds(60)))
      << run.err();
  std::unique_ptr<platform::HeldLock> config_lock;
  ASSERT_EQ(posix.Lock((root / "zandrel.cfg").string(), std::chrono::milliseconds{0}, config_lock),
            platform::kSharingViolation)
      << "the waiting run holds the configuration's lock";

  const testing::Tree before = Snapshot(root);
  const auto start = std::chrono::steady_clock::now();
  ChildProcess check(root, {"--check"});
  EXPECT_EQ(check.Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(check.out(), ExpectedReport(root));
  EXPECT_EQ(check.err(), "");
  EXPECT_TRUE(Snapshot(root) == before) << "the check changed the tree";
  EXPECT_TRUE(run.Running());

  folder_lock.reset();
  EXPECT_EQ(run.Wait(), 0) << run.err();
}

// A configuration with problems, whose log a run would create or cut at its end-of-file mark:
// the check names the problems and leaves every name, byte, mode and time as it was.
TEST(CheckProcessTest, ProblemsAreListedAndNothingChanges) {
  struct Case {
    const char* log;
    const char* shown;
  };
  const Case cases[] = {
      {"new.log", "LOG            NEW.LOG, not there yet: a run creates it  (line 2)\n"},
      {"zandrel.log", "/zandrel.log  (line 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TemporaryFolder temporary("zandrel-check-");
    const fs::path root = temporary.path();
    Prepare(root);
    WriteFile(root / "zandrel.cfg", std::string("IN inbound\r\nLOG ") + c.log +
                                        "\r\nAREA files/utils.dir UTILS \r\n"
                                        "AREA files/games/games.dir GAMES \r\n");
    fs::permissions(root / "files" / "utils.dir", fs::perms::owner_read | fs::perms::group_read);
    WriteFile(root / "files" / "games" / "GAMES.DIR", EmptyDirFile() + "partial");
    const testing::Tree before = Snapshot(root);
    ChildProcess check(root, {"--check", "zandrel.cfg"});
    EXPECT_EQ(check.Wait(), 78);
    EXPECT_NE(check.out().find("\n2 problems:\n"
                               "zandrel.cfg:3: directory file FILES/UTILS.DIR cannot be written "
                               "(Permission denied): a run with files for UTILS fails with "
                               "failure 5\n"
                               "zandrel.cfg:4: directory file FILES/GAMES/GAMES.DIR ends inside a "
                               "record (7 bytes after 1 record): a run with files for GAMES stops "
                               "with failure 100\n"),
              std::string::npos)
        << check.out();
    EXPECT_NE(check.out().find(c.shown), std::string::npos) << check.out();
    EXPECT_TRUE(Snapshot(root) == before) << "the check changed the tree";
  }
}

// Standard output that takes nothing: a script must not read an empty answer as a good one.
TEST(CheckProcessTest, StandardOutputOnAFullDeviceGivesANonZeroExitCode) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TemporaryFolder temporary("zandrel-check-");
  const fs::path root = temporary.path();
  Prepare(root);
  for (const char* option : {"--help", "--version", "--check"}) {
    SCOPED_TRACE(option);
    ChildProcess child(root, {"-c", "exec \"$0\" \"$1\" >/dev/full", ZANDREL_BINARY, option}, {},
                       "/bin/sh");
    EXPECT_EQ(child.Wait(), 74);
    EXPECT_EQ(child.err(), "zandrel: standard output could not be written\n");
  }
}

}  // namespace
}  // namespace zandrel
