// zandrel --check as a process: while a run holds the configuration's lock and waits for a
// directory folder's lock that another process holds, the check neither waits nor fails and
// changes nothing in the tree; with standard output on /dev/full, --help, --version and
// --check end with a non-zero exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/user_ids.h"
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

// Run as root, the check meets the permissions of the nightly run's user: the one --as names,
// else the configuration's owner. Root may write every list; that user may not write one it
// does not own, and the check says so, as the system itself answers that user.
TEST(CheckProcessTest, AsRootItChecksAsTheRunsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<platform::UserIds> nobody = platform::FindUser("nobody");
  if (!nobody || nobody->uid == 0) GTEST_SKIP() << "no user nobody here";
  TemporaryFolder temporary("zandrel-check-");
  const fs::path root = temporary.path();
  Prepare(root);
  WriteFile(root / "zandrel.cfg",
            "IN inbound\r\nAREA files/utils.dir UTILS Hub\r\n"
            "AREA files/games/games.dir GAMES \r\n");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // GAMES is the user's own, folder and list; UTILS root's.
  ASSERT_EQ(::chown((root / "files" / "games").c_str(), nobody->uid, nobody->gid), 0);
  ASSERT_EQ(::chown((root / "files" / "games" / "GAMES.DIR").c_str(), nobody->uid, nobody->gid), 0);
  const std::string utils_problems =
      "\n2 problems:\n"
      "zandrel.cfg:2: directory file FILES/UTILS.DIR cannot be written (Permission denied): a run "
      "with files for UTILS fails with failure 5\n"
      "zandrel.cfg:2: the folder of directory file FILES/UTILS.DIR takes no new file (Permission "
      "denied): a run with files for UTILS fails with failure 5\n";
  const testing::Tree before = Snapshot(root);

  ChildProcess as_root(root, {"--check"});
  EXPECT_EQ(as_root.Wait(), 0) << as_root.out();
  EXPECT_TRUE(as_root.out().starts_with("Configuration  ")) << as_root.out();

  for (const std::string& user : {std::string("nobody"), std::to_string(nobody->uid)}) {
    SCOPED_TRACE(user);
    ChildProcess as_user(root, {"--check", "--as", user});
    EXPECT_EQ(as_user.Wait(), 78) << as_user.err();
    EXPECT_TRUE(as_user.out().starts_with("User           nobody (uid " +
                                          std::to_string(nobody->uid) + "), as --as names\n"))
        << as_user.out();
    EXPECT_TRUE(as_user.out().ends_with(utils_problems)) << as_user.out();
  }

  EXPECT_TRUE(Snapshot(root) == before) << "the check changed the tree";

  ASSERT_EQ(::chown((root / "zandrel.cfg").c_str(), nobody->uid, nobody->gid), 0);
  const testing::Tree owned = Snapshot(root);
  ChildProcess as_owner(root, {"--check"});
  EXPECT_EQ(as_owner.Wait(), 78) << as_owner.err();
  EXPECT_TRUE(as_owner.out().starts_with("User           nobody (uid " +
                                         std::to_string(nobody->uid) +
                                         "), the configuration file's owner\n"))
      << as_owner.out();
  EXPECT_TRUE(as_owner.out().ends_with(utils_problems)) << as_owner.out();
  // --as wins over the owner.
  ChildProcess as_root_again(root, {"--check", "--as", "root"});
  EXPECT_EQ(as_root_again.Wait(), 0) << as_root_again.out();
  EXPECT_TRUE(Snapshot(root) == owned) << "the check changed the tree";
}

// A user the system does not know, or --as without --check: nothing is read, exit code 64.
TEST(CheckProcessTest, AnAsThatCannotBeMadeIsRefused) {
  TemporaryFolder temporary("zandrel-check-");
  const fs::path root = temporary.path();
  Prepare(root);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--check", "--as", "no-such-user-here"}, "zandrel: no such user: no-such-user-here\n"},
      {{"--as", "nobody"}, "zandrel: option --as goes with --check only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ChildProcess child(root, c.args);
    EXPECT_EQ(child.Wait(), 64);
    EXPECT_EQ(child.out(), "");
    EXPECT_TRUE(child.err().starts_with(c.err)) << child.err();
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
