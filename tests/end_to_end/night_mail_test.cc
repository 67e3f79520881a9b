// What a night's cron mail and the script after the run get from a run. The screen's
// transcript, standard error when that is no terminal, ends with a line end however the run
// ends (a normal end, a stop, a failure amid a line of dots, a break while the run waits for
// another one), so that a line the script writes after it starts on a line of its own. And
// the report's end tells the script what the sysop must hear of, and whether this run wrote
// the TEMP.OUT it finds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dirfile/dir_record.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

std::string HeaderOnly() {
  const DirRecord header = BuildDirHeader("UTILS", 1);
  return std::string(header.begin(), header.end());
}

void Prepare(const fs::path& root, const std::string& config, const std::string& utils_dir) {
  fs::create_directories(root / "inbound");
  fs::create_directories(root / "files");
  WriteFile(root / "zandrel.cfg", config);
  WriteFile(root / "inbound" / "UTILS01.TIC",
            TicketText({"Area UTILS", "Origin 2:250/1", "File NEWUTIL.ZIP", "Desc New", "Path x"}));
  WriteFile(root / "inbound" / "NEWUTIL.ZIP", std::string(300, 'z'));
  WriteFile(root / "files" / "utils.dir", utils_dir);
}

TEST(NightMailTest, TheLastLineEndsHoweverTheRunEnds) {
  const std::string config = "IN inbound\r\nAREA files/utils.dir UTILS Hub\r\n";
  struct Case {
    const char* what;
    std::string config;
    std::string utils_dir;
    bool break_while_waiting;
    int exit_code;
  };
  const Case cases[] = {
      {"a normal end", config, HeaderOnly(), false, 0},
      {"a stop", "IN inbound\r\nAREA files/ UTILS \r\n", HeaderOnly(), false, 5},
      {"a failure amid the backup's dots", config,
       HeaderOnly() + std::string(2 * kDirRecordSize + 7, 'r'), false, 100},
      {"a break while the run waits", config, HeaderOnly(), true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder temporary("zandrel-transcript-");
    const fs::path root = temporary.path();
    Prepare(root, c.config, c.utils_dir);
    platform::PosixPlatform posix;
    std::unique_ptr<platform::HeldLock> folder_lock;
    if (c.break_while_waiting) {
      ASSERT_EQ(posix.Lock((root / "files").string(), std::chrono::milliseconds{0}, folder_lock),
                platform::kOk);
      ASSERT_NE(folder_lock, nullptr) << "the temporary folder's file system offers no locks";
    }
    ChildProcess run(root);
    if (c.break_while_waiting) {
      ASSERT_TRUE(run.WaitForError("Waiting for another run: ", std::chrono::seconds(60)))
          << run.err();
      run.Signal(SIGTERM);
    }
    EXPECT_EQ(run.Wait(), c.exit_code) << run.err();
    EXPECT_TRUE(run.err().ends_with('\n')) << run.err();
    EXPECT_FALSE(run.err().ends_with("\n\n\n")) << run.err();
  }
}

// A LOG in a folder that does not exist (as a package's example names one that only its
// service creates): the run goes on, exit code 0, and the report says why there is no log.
TEST(NightMailTest, TheReportTellsOfTheLostLogAndOfThisRunsAnnouncement) {
  TemporaryFolder temporary("zandrel-mail-");
  const fs::path root = temporary.path();
  const std::string log = (root / "log" / "zandrel" / "zandrel.log").string();
  Prepare(root, "IN inbound\r\nLOG " + log + "\r\nAREA files/utils.dir UTILS Hub\r\n",
          HeaderOnly());
  ChildProcess run(root, {"--report", "report.jsonl"});
  EXPECT_EQ(run.Wait(), 0) << run.err();
  const std::string report = ReadFile(root / "report.jsonl");
  const Json end = Json::parse(report.substr(report.rfind('\n', report.size() - 2) + 1));
  EXPECT_EQ(end["warnings"],
            Json::array({"Log not opened: " + log + " (No such file or directory)"}));
  EXPECT_EQ(end["announced"], 1);

  // Run again over nothing: the TEMP.OUT there is the first run's.
  fs::remove(root / "inbound" / "UTILS01.TIC");
  ChildProcess again(root, {"--report", "report.jsonl"});
  EXPECT_EQ(again.Wait(), 0) << again.err();
  const std::string second = ReadFile(root / "report.jsonl");
  EXPECT_EQ(Json::parse(second.substr(second.rfind('\n', second.size() - 2) + 1))["announced"],
            nullptr);
  EXPECT_TRUE(fs::exists(root / "TEMP.OUT"));
}

}  // namespace
}  // namespace zandrel
