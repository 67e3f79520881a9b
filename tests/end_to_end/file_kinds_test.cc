// Runs the built program over real files that are not plain regular files: FIFOs and symbolic
// links in the inbound folder, and symbolic links at the names the program writes (a directory
// file, its backup, TEMP.OUT, the run log, a temporary name).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::OldDirFileBuilder;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

constexpr uid_t kOtherUser = 65534;  // nobody

// A run's outcome; a run that does not end within a generous time is killed and reported.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
  bool hung = false;
};

Outcome RunIn(const fs::path& folder, const std::vector<std::string>& args = {},
              const std::string& binary = ZANDREL_BINARY) {
  ChildProcess child(folder, args, {}, binary);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Outcome outcome;
  outcome.hung = child.Running();
  if (outcome.hung) child.Signal(SIGKILL);
  outcome.exit_code = child.Wait();
  outcome.out = child.out();
  outcome.err = child.err();
  return outcome;
}

// A directory file of its header only: count 0.
std::string HeaderOnly() { return OldDirFileBuilder(0, '\0').Bytes(); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FileKindsTest : public ::testing::Test {
 protected:
  FileKindsTest() : temporary_("zandrel-kinds-"), run_(temporary_.path() / "run") {
    fs::create_directories(run_ / "inbound");
    fs::create_directories(run_ / "files");
    WriteFile(run_ / "zandrel.cfg",
              "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n");
    WriteFile(run_ / "files/utils.dir", HeaderOnly());
    WriteFile(run_ / "inbound/real.zip", std::string(300, 'r'));
    WriteFile(run_ / "inbound/real.tic",
              TicketText({"Area utils", "File real.zip", "Desc Real", "x"}, "\n"));
    WriteFile(outside() / "victim.txt", "victim\n");
  }

  const fs::path& run() const { return run_; }
  fs::path outside() const { return temporary_.path(); }
  // The records of the directory file (or its target) after the header: their file names.
  std::vector<std::string> NamesIn(const fs::path& dir_file) const {
    const std::string bytes = ReadFile(dir_file);
    std::vector<std::string> names;
    for (std::size_t at = kDirRecordSize; at + kDirRecordSize <= bytes.size();
         at += kDirRecordSize) {
      names.push_back(bytes.substr(at + 1, static_cast<unsigned char>(bytes[at])));
    }
    return names;
  }

 private:
  TemporaryFolder temporary_;
  fs::path run_;
};

// FIFOs and links in the inbound folder: named by tickets they are not found; as tickets
// they are passed over. Nothing blocks on a FIFO.
TEST_F(FileKindsTest, FifosAndLinksInTheInboundFolderAreNeverRead) {
  const fs::path in = run() / "inbound";
  ASSERT_EQ(mkfifo((in / "fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((in / "X.TIC").c_str(), 0600), 0);
  fs::create_symlink(outside() / "victim.txt", in / "passwd.zip");
  WriteFile(outside() / "far.tic",
            TicketText({"Area utils", "File real.zip", "Desc Far", "x"}, "\n"));
  fs::create_symlink(outside() / "far.tic", in / "link.tic");
  WriteFile(in / "a.tic", TicketText({"Area utils", "File fifo.zip", "Desc FIFO", "x"}, "\n"));
  WriteFile(in / "b.tic", TicketText({"Area utils", "File passwd.zip", "Desc Link", "x"}, "\n"));
  WriteFile(in / "c.fle", "Area: utils\npasswd.zip\nLink\nx\n");

  const Outcome outcome = RunIn(run());
  ASSERT_FALSE(outcome.hung) << outcome.err;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(Contains(outcome.err, "-> File Not Found: fifo.zip\n")) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "-> File Not Found: passwd.zip\n")) << outcome.err;
  const std::string log = ReadFile(run() / "zandrel.log");
  EXPECT_TRUE(Contains(log,
                       "- File Not in InBound Directory: fifo.zip\r\n* File Not Found: "
                       "fifo.zip\r\n"));
  EXPECT_TRUE(Contains(log,
                       "- File Not in InBound Directory: passwd.zip\r\n* File Not Found: "
                       "passwd.zip\r\n"));
  // Only the real ticket's file, once: the linked ticket is passed over.
  EXPECT_EQ(NamesIn(run() / "files/utils.dir"), std::vector<std::string>{"real    .zip"});
  EXPECT_FALSE(Contains(ReadFile(run() / "TEMP.OUT"), "Far"));
  EXPECT_EQ(ReadFile(outside() / "victim.txt"), "victim\n");
  EXPECT_TRUE(fs::is_fifo(in / "X.TIC"));
}

// Received files are only read: one with no write bit, and one of another user (a mailer's
// 0644 file read by a program running as nobody), are measured and added.
TEST_F(FileKindsTest, ReceivedFilesTheUserMayNotWriteAreAdded) {
  const fs::path in = run() / "inbound";
  ASSERT_EQ(chmod((in / "real.zip").c_str(), 0444), 0);
  Outcome outcome = RunIn(run());
  ASSERT_FALSE(outcome.hung) << outcome.err;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(NamesIn(run() / "files/utils.dir"), std::vector<std::string>{"real    .zip"});

  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "the run as another user needs root and setpriv";
  }
  WriteFile(run() / "files/utils.dir", HeaderOnly());
  ASSERT_EQ(chmod((in / "real.zip").c_str(), 0644), 0);
  ASSERT_EQ(chmod(outside().c_str(), 0755), 0);
  for (const auto& item : fs::recursive_directory_iterator(run())) {
    ASSERT_EQ(lchown(item.path().c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(chown(run().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown((in / "real.zip").c_str(), 0, 0), 0);  // the mailer's, not the program's
  outcome = RunIn(run(), {"--reuid=65534", "--regid=65534", "--clear-groups", ZANDREL_BINARY},
                  "/usr/bin/setpriv");
  ASSERT_FALSE(outcome.hung) << outcome.err;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(NamesIn(run() / "files/utils.dir"), std::vector<std::string>{"real    .zip"});
}

// A FIFO at a name the program writes is refused with failure 5 (for the log: the warning,
// and the run goes on), in the real run and the dry run alike; no open waits on it.
TEST_F(FileKindsTest, FifosAtTheWrittenNamesAreRefusedWithoutWaiting) {
  const struct {
    const char* name;
    int exit_code;
  } kCases[] = {
      {"files/utils.dir", 5}, {"files/utils.bak", 5}, {"TEMP.OUT", 5}, {"zandrel.log", 0}};
  for (const auto& c : kCases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dry ? " (dry run)" : ""));
      WriteFile(run() / "files/utils.dir", HeaderOnly());
      fs::remove(run() / "files/utils.bak");
      fs::remove(run() / "TEMP.OUT");
      fs::remove(run() / "zandrel.log");
      fs::remove(run() / c.name);
      ASSERT_EQ(mkfifo((run() / c.name).c_str(), 0600), 0);
      const Outcome outcome =
          RunIn(run(), dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
      ASSERT_FALSE(outcome.hung) << outcome.err;
      EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
      EXPECT_TRUE(fs::is_fifo(run() / c.name));
      if (c.exit_code == 0) {
        EXPECT_TRUE(Contains(outcome.err, "-> Invalid LOG in configuration file,\n"))
            << outcome.err;
      } else {
        EXPECT_TRUE(Contains(outcome.out, "Runtime error 005 at ")) << outcome.out;
      }
      fs::remove(run() / c.name);
    }
  }
}

// A log that is a dangling link of the program's user, into a folder that exists: the real
// run creates it at the target, and the dry run shows the same screen and ends the same.
TEST_F(FileKindsTest, LogThatIsADanglingOwnLinkRunsAlikeDryAndReal) {
  fs::create_directories(outside() / "logs");
  fs::create_symlink(outside() / "logs/zandrel.log", run() / "zandrel.log");
  const Outcome dry = RunIn(run(), {"--dry-run"});
  ASSERT_FALSE(dry.hung) << dry.err;
  EXPECT_FALSE(fs::exists(outside() / "logs/zandrel.log"));
  const Outcome real = RunIn(run());
  ASSERT_FALSE(real.hung) << real.err;
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(real.exit_code, 0) << real.err;
  EXPECT_EQ(dry.err, real.err);
  EXPECT_TRUE(fs::is_symlink(run() / "zandrel.log"));
  EXPECT_TRUE(Contains(ReadFile(outside() / "logs/zandrel.log"), "+ Adding real    .zip"));
}

// The report gives a received file's true size, also beyond 4 GiB (a sparse file here).
TEST_F(FileKindsTest, TheReportGivesTheTrueSizeOfAFileBeyond4GiB) {
  constexpr std::uintmax_t kSize = 5ull << 30;
  fs::resize_file(run() / "inbound/real.zip", kSize);
  const Outcome outcome = RunIn(run(), {"--report", "report.jsonl"});
  ASSERT_FALSE(outcome.hung) << outcome.err;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(Contains(ReadFile(run() / "report.jsonl"), "\"size\":5368709120,"))
      << ReadFile(run() / "report.jsonl");
}

// A directory file shared through a symbolic link: the link stays, its target gets the new
// records, and the backup stands beside the link.
TEST_F(FileKindsTest, DirectoryFileThatIsALinkIsUpdatedAtItsTarget) {
  fs::create_directories(outside() / "shared");
  fs::rename(run() / "files/utils.dir", outside() / "shared/utils.dir");
  fs::create_symlink(outside() / "shared/utils.dir", run() / "files/utils.dir");
  // Planted at the temporary name beside the target: never written through.
  fs::create_symlink(outside() / "victim.txt", outside() / "shared/utils.$$$");

  const Outcome outcome = RunIn(run());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(fs::is_symlink(run() / "files/utils.dir"));
  EXPECT_EQ(NamesIn(outside() / "shared/utils.dir"), std::vector<std::string>{"real    .zip"});
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run() / "files/utils.bak")));
  EXPECT_EQ(ReadFile(run() / "files/utils.bak"), HeaderOnly());
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside() / "shared/utils.$$$")));
  EXPECT_EQ(ReadFile(outside() / "victim.txt"), "victim\n");
}

// TEMP.OUT, the backup and the log as the user's own links: written at their targets, the
// links kept.
TEST_F(FileKindsTest, OwnLinksAtTheOtherWrittenNamesAreFollowed) {
  fs::create_directories(outside() / "kept");
  WriteFile(outside() / "kept/announce.txt", "old\n");
  WriteFile(outside() / "kept/zandrel.log", "earlier\r\n");
  fs::create_symlink(outside() / "kept/announce.txt", run() / "TEMP.OUT");
  fs::create_symlink(outside() / "kept/utils.bak", run() / "files/utils.bak");  // none yet
  fs::create_symlink(outside() / "kept/zandrel.log", run() / "zandrel.log");

  const Outcome outcome = RunIn(run());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  for (const char* name : {"TEMP.OUT", "files/utils.bak", "zandrel.log"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(run() / name));
  }
  EXPECT_TRUE(Contains(ReadFile(outside() / "kept/announce.txt"), "File : real    .zip"));
  EXPECT_EQ(ReadFile(outside() / "kept/utils.bak"), HeaderOnly());
  const std::string log = ReadFile(outside() / "kept/zandrel.log");
  EXPECT_TRUE(log.starts_with("earlier\r\n\r\nBegin Run")) << log;
  EXPECT_TRUE(Contains(log, "+ Adding real    .zip to AREA UTILS\r\n"));
}

// Another user's links at the written names, as a link planted in a shared folder: TEMP.OUT
// and the backup stop the run with failure 5, the log is not written (the two warning lines)
// and the run goes on. Only root can give a link away.
TEST_F(FileKindsTest, AnotherUsersLinksAtWrittenNamesAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  struct Case {
    const char* name;
    int exit_code;
    const char* shown;
  };
  const Case cases[] = {
      {"TEMP.OUT", 5, "Runtime error 005 at "},
      {"files/utils.bak", 5, "Runtime error 005 at "},
      {"zandrel.log", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    fs::remove(run() / "TEMP.OUT", error);
    fs::remove(run() / "files/utils.bak", error);
    fs::remove(run() / "zandrel.log", error);
    WriteFile(run() / "files/utils.dir", HeaderOnly());
    WriteFile(outside() / "victim.txt", "victim\n");
    fs::create_symlink(outside() / "victim.txt", run() / c.name);
    ASSERT_EQ(lchown((run() / c.name).c_str(), kOtherUser, kOtherUser), 0);

    const Outcome outcome = RunIn(run());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    if (c.shown != nullptr) {
      EXPECT_TRUE(outcome.out.starts_with(c.shown)) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(Contains(outcome.err,
                           "-> Invalid LOG in configuration file,\n"
                           "   Not writing to Logfile: ZANDREL.LOG\n"))
          << outcome.err;
    }
    EXPECT_TRUE(fs::is_symlink(run() / c.name));
    EXPECT_EQ(ReadFile(outside() / "victim.txt"), "victim\n");
  }
}

}  // namespace
}  // namespace zandrel
