// Kills the built program while it rewrites a directory file of 60,000 records, and checks
// that the file is whole afterwards: its old content or its new one, never a mix, and that the
// next run neither waits for the killed run's locks nor trips over its temporary file. The break
// key (SIGINT) at such a moment ends the run with exit code 255 and "^C", and leaves a run log
// with every line written before it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::LinesOf;
using testing::OldDirFileBuilder;
using testing::PatternedRecord;
using testing::ReadFile;
using testing::SetModificationDate;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WithoutTimes;
using testing::WriteFile;

constexpr std::size_t kRecordSize = kDirRecordSize;
constexpr int kOldRecords = 60000;  // header included

std::uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Record `k`, named F000000k, its other bytes different from its neighbours'.
std::string OldRecord(std::size_t k) {
  std::string record = PatternedRecord(k);
  record[0] = 8;
  std::snprintf(record.data() + 1, 9, "F%07d", static_cast<int>(k));
  return record;
}

// The old directory file: a header that counts its 59,999 records (read as a signed 16-bit
// number it is negative, so the run corrects it too), then records that differ from one
// another, so that a record lost, doubled or moved shows.
std::string OldDirFile() { return OldDirFileBuilder(kOldRecords - 1, OldRecord).Bytes(); }

// What the folder shows while the program runs.
using Moment = std::function<bool(const fs::path& folder)>;

class CrashSafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    old_dir_ = new std::string(OldDirFile());
    clean_ = new CleanRun;
    TemporaryFolder temporary("zandrel-crash-");
    const fs::path folder = temporary.path() / "clean";
    Prepare(folder);
    const Clock::time_point start = Clock::now();
    ChildProcess child(folder);
    clean_->exit_code = child.Wait();
    clean_->duration = Clock::now() - start;
    clean_->transcript = child.err();
    clean_->new_dir = ReadFile(folder / "BIG.DIR");
    clean_->log = WithoutTimes(ReadFile(folder / "zandrel.log"));
  }
  static void TearDownTestSuite() {
    delete old_dir_;
    delete clean_;
  }

  // A folder with the configuration, three tickets for the big area and their files.
  static void Prepare(const fs::path& folder) {
    fs::create_directories(folder / "inbound");
    WriteFile(folder / "ZANDREL.CFG",
              "IN inbound\r\nLOG zandrel.log\r\nAREA big.dir BIG Sysop\r\n");
    WriteFile(folder / "zandrel.log", "an earlier run\r\n");
    WriteFile(folder / "BIG.DIR", *old_dir_);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "PART" + std::to_string(i) + ".ZIP";
      WriteFile(folder / "inbound" / ("BIG0" + std::to_string(i) + ".TIC"),
                TicketText({"Area BIG", "Origin 2:250/1", "File " + name,
                            "Desc Part " + std::to_string(i), "Path 2:250/1"}));
      WriteFile(folder / "inbound" / name, std::string(1000u * i, 'p'));
      SetModificationDate(folder / "inbound" / name, 2001, 2, 3);
    }
  }

  // Runs the program in a fresh folder and sends `number` at the first poll that sees the
  // moment (or once `delay` has passed, if given); returns the ended child.
  static std::unique_ptr<ChildProcess> RunAndSignal(const fs::path& folder, const Moment& moment,
                                                    int number,
                                                    std::optional<Clock::duration> delay = {}) {
    Prepare(folder);
    auto child = std::make_unique<ChildProcess>(folder);
    const Clock::time_point start = Clock::now();
    while (child->Running()) {
      if (delay ? Clock::now() - start >= *delay : moment(folder)) {
        child->Signal(number);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    child->Wait();
    return child;
  }

  // The directory file holds its old or its new content; once new, its backup is whole.
  void ExpectWholeDirFile(const fs::path& folder) {
    const std::string dir = ReadFile(folder / "BIG.DIR");
    const bool is_old = dir == *old_dir_;
    EXPECT_TRUE(is_old || dir == clean_->new_dir) << "BIG.DIR of " << dir.size() << " bytes";
    if (!is_old) {
      EXPECT_TRUE(ReadFile(folder / "BIG.BAK") == *old_dir_) << "BIG.BAK";
    }
  }

  // The log's lines are the clean run's first lines.
  std::vector<std::string> ExpectLogPrefix(const fs::path& folder) {
    return ExpectLogPrefix(LinesOf(WithoutTimes(ReadFile(folder / "zandrel.log"))));
  }
  std::vector<std::string> ExpectLogPrefix(const std::vector<std::string>& lines) {
    const std::vector<std::string> clean = LinesOf(clean_->log);
    EXPECT_LE(lines.size(), clean.size());
    for (std::size_t i = 0; i < lines.size() && i < clean.size(); ++i) {
      EXPECT_EQ(lines[i], clean[i]) << "log line " << i + 1;
    }
    return lines;
  }

  struct CleanRun {
    int exit_code = -1;
    Clock::duration duration{};
    std::string transcript;
    std::string new_dir;
    std::string log;  // times masked
  };
  static std::string* old_dir_;
  static CleanRun* clean_;
};

std::string* CrashSafetyTest::old_dir_ = nullptr;
CrashSafetyTest::CleanRun* CrashSafetyTest::clean_ = nullptr;

Moment Exists(const char* name) {
  return [=](const fs::path& folder) { return fs::exists(folder / name); };
}
Moment Holds(const char* name, std::uintmax_t bytes) {
  return [=](const fs::path& folder) { return SizeOf(folder / name) >= bytes; };
}

TEST_F(CrashSafetyTest, KilledWhileRewritingTheDirectoryFileLeavesItWhole) {
  ASSERT_EQ(clean_->exit_code, 0) << clean_->transcript;
  ASSERT_EQ(clean_->new_dir.size(), kRecordSize * (kOldRecords + 3));
  const std::uintmax_t size = clean_->new_dir.size();
  const auto fraction = [&](double f) {
    return std::chrono::duration_cast<Clock::duration>(clean_->duration * f);
  };

  struct Case {
    const char* name;
    Moment moment;
    std::optional<Clock::duration> delay;
  };
  const Case cases[] = {
      {"backup begun", Exists("BIG.BAK"), {}},
      {"backup half written", Holds("BIG.BAK", size / 2), {}},
      {"new file begun", Exists("BIG.$$$"), {}},
      {"new file half written", Holds("BIG.$$$", size / 2), {}},
      {"new file complete", Holds("BIG.$$$", size), {}},
      {"new file in place", Holds("BIG.DIR", size), {}},
      {"after a tenth of a run", {}, fraction(0.1)},
      {"after a third of a run", {}, fraction(0.33)},
      {"after half a run", {}, fraction(0.5)},
      {"after two thirds of a run", {}, fraction(0.67)},
      {"after nine tenths of a run", {}, fraction(0.9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temporary("zandrel-crash-");
    const fs::path folder = temporary.path() / "run";
    const int code = RunAndSignal(folder, c.moment, SIGKILL, c.delay)->Wait();
    EXPECT_TRUE(code == 1000 + SIGKILL || code == 0) << code;
    ExpectWholeDirFile(folder);
    ExpectLogPrefix(folder);

    // Whatever the kill left behind, the next run over the same folder does its work, and at
    // once: the killed run's locks ended with it, so not waiting at all does not fail.
    const bool was_old = ReadFile(folder / "BIG.DIR") == *old_dir_;
    ChildProcess again(folder, {}, {"ZANDREL_LOCK_WAIT=0"});
    EXPECT_EQ(again.Wait(), 0) << again.err();
    EXPECT_EQ(again.err().find("Waiting for another run"), std::string::npos);
    if (was_old) {
      EXPECT_TRUE(ReadFile(folder / "BIG.DIR") == clean_->new_dir) << "after the next run";
      EXPECT_TRUE(ReadFile(folder / "BIG.BAK") == *old_dir_) << "BIG.BAK after the next run";
    }
    EXPECT_FALSE(fs::exists(folder / "BIG.$$$"));
    EXPECT_FALSE(fs::exists(folder / "BIG.BA$"));
  }
}

// Ctrl-C, and TERM (systemctl stop, a shutdown) and HUP (a closed session) alike.
TEST_F(CrashSafetyTest, BreakWhileRewritingEndsWithTwoFiftyFiveAndAWholeFile) {
  ASSERT_EQ(clean_->exit_code, 0) << clean_->transcript;
  const std::uintmax_t size = clean_->new_dir.size();
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {
      {"during the backup", Holds("BIG.BAK", size / 4)},
      {"new file begun", Exists("BIG.$$$")},
      {"during the copy of the old records", Holds("BIG.$$$", size / 4)},
      {"new file in place", Holds("BIG.DIR", size)},
  };
  int breaks = 0;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(number));
      TemporaryFolder temporary("zandrel-crash-");
      const fs::path folder = temporary.path() / "run";
      const std::unique_ptr<ChildProcess> child = RunAndSignal(folder, c.moment, number);
      const int code = child->Wait();
      ExpectWholeDirFile(folder);
      std::vector<std::string> log = LinesOf(WithoutTimes(ReadFile(folder / "zandrel.log")));
      if (code == 0) {  // the run had ended before the signal came
        ExpectLogPrefix(log);
        continue;
      }
      ++breaks;
      EXPECT_EQ(code, 255);
      // The log ends saying so, and, where the list's "+ Adding" lines came before it was put
      // in place, that the list was not updated.
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), "* Run broken off.");
      log.pop_back();
      const bool adding = std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("+ Adding ");
      });
      const bool updated = ReadFile(folder / "BIG.DIR") != *old_dir_;
      EXPECT_EQ(!log.empty() && log.back() == "* DirFile Not Updated: BIG.DIR", adding && !updated)
          << (log.empty() ? "" : log.back());
      if (!log.empty() && log.back() == "* DirFile Not Updated: BIG.DIR") log.pop_back();
      ExpectLogPrefix(log);
      EXPECT_EQ(child->out(), "");
      const std::string& transcript = child->err();
      EXPECT_TRUE(transcript.ends_with("^C\n"))
          << transcript.substr(transcript.size() - std::min<std::size_t>(transcript.size(), 200));
      EXPECT_FALSE(fs::exists(folder / "BIG.$$$"));
      ASSERT_GE(log.size(), 3u);  // the earlier run, the empty line, the begin line
      EXPECT_TRUE(log[2].starts_with("Begin Run - ")) << log[2];
      EXPECT_FALSE(log.back().starts_with("End Run")) << log.back();
      // Every record shown as added is in the log.
      for (std::size_t at = 0; (at = transcript.find("Adding Record : ", at)) != std::string::npos;
           ++at) {
        const std::size_t from = at + 16;
        const std::string name = transcript.substr(from, transcript.find('\n', from) - from);
        EXPECT_NE(std::find(log.begin(), log.end(), "+ Adding " + name + " to AREA BIG"), log.end())
            << name;
      }
    }
  }
  EXPECT_GT(breaks, 0) << "every break came after the end of its run";
}

}  // namespace
}  // namespace zandrel
