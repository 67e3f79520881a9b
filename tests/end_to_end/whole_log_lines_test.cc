// Runs of the built program whose shared log a full disk cuts off: eight runs at once, round
// after round, with the log on a small file system that is full but for the rest of the log's
// last block; and each write of a run cut short in turn by a preloaded library, while another
// run writes the same log. The log holds whole lines only, each one of a line its run can
// write, and no empty line but a section's first; the lines of a run that completed are all
// there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"
#include "support/small_file_system.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::LinesOf;
using testing::OldDirFileBuilder;
using testing::PatternedRecord;
using testing::ReadFile;
using testing::SmallFileSystem;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WithoutTimes;
using testing::WriteFile;

constexpr int kConfigs = 8;
constexpr int kRounds = 50;
constexpr std::size_t kFileSystemKib = 64;
constexpr std::size_t kBlock = 4096;  // the small file system's page
constexpr std::string_view kLogName = "zandrel.log";

std::string ConfigName(int config) { return "net" + std::to_string(config) + ".cfg"; }

// Configurations netN.cfg, each with its inbound folder inN (two tickets) and its own list
// dN/utils.dir, all writing the log `log` (relative to `root`).
void Prepare(const fs::path& root, const std::string& log) {
  for (int config = 0; config < kConfigs; ++config) {
    const std::string n = std::to_string(config);
    fs::create_directories(root / ("d" + n));
    WriteFile(root / ("d" + n) / "utils.dir", OldDirFileBuilder(20, PatternedRecord).Bytes());
    WriteFile(root / ConfigName(config), "IN in" + n + "\r\nLOG " + log + "\r\nAREA d" + n +
                                             "/utils.dir NET" + n + " Sysop_" + n + "\r\n");
    const fs::path inbound = root / ("in" + n);
    fs::create_directories(inbound);
    for (const char letter : {'A', 'B'}) {
      const std::string file = "N" + n + letter + ".ZIP";
      WriteFile(
          inbound / ("T" + n + letter + ".TIC"),
          TicketText({"Area NET" + n, "Origin 2:250/" + n, "File " + file,
                      "Desc File " + std::string(1, letter) + " of net " + n, "Path 2:250/" + n}));
      WriteFile(inbound / file, std::string(300u * (config + 1) + (letter - 'A'), 'z'));
    }
  }
}

// Every line a run of configuration N can write to the log (times masked), and its section
// when it completes. A failed run's failure lines name any file.
struct RunLines {
  std::vector<std::string> section;  // alone, from its empty line to its end line
  std::set<std::string> lines;       // the section's, and the note of a list not updated
};

const std::regex& FailureLine() {
  static const std::regex line(
      "\\* Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.|"
      "\\* Failed on: /[^()]* \\(No space left on device\\)");
  return line;
}

// Whether `text`, what the runs appended to the log, is whole lines only, each a line that
// one of the runs can write, with no empty line but the one before a begin line.
::testing::AssertionResult HoldsWholeLinesOnly(const std::string& text,
                                               const std::vector<RunLines>& runs) {
  if (!text.empty() && !text.ends_with("\r\n")) {
    return ::testing::AssertionFailure() << "no line end at the end";
  }
  const std::vector<std::string> lines = LinesOf(WithoutTimes(text));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find_first_of("\r\n") != std::string::npos) {
      return ::testing::AssertionFailure() << "a line end inside line " << i << ": " << line;
    }
    if (line.empty()) {
      if (i + 1 == lines.size() || !lines[i + 1].starts_with("Begin Run - ")) {
        return ::testing::AssertionFailure() << "an empty line " << i << " before "
                                             << (i + 1 < lines.size() ? lines[i + 1] : "the end");
      }
      continue;
    }
    bool known = std::regex_match(line, FailureLine());
    for (const RunLines& run : runs) known = known || run.lines.count(line) != 0;
    if (!known) return ::testing::AssertionFailure() << "line " << i << " of no run: " << line;
  }
  return ::testing::AssertionSuccess();
}

// Whether every line of `run`'s section that no other run writes is in `text` (times masked).
bool HasEveryOwnLine(const std::string& text, const RunLines& run,
                     const std::vector<RunLines>& runs) {
  const std::vector<std::string> lines = LinesOf(WithoutTimes(text));
  const std::multiset<std::string> present(lines.begin(), lines.end());
  for (const std::string& line : run.section) {
    int writers = 0;
    for (const RunLines& other : runs) writers += other.lines.count(line) != 0 ? 1 : 0;
    if (writers == 1 && present.count(line) == 0) return false;
  }
  return true;
}

class WholeLogLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runs_ = new std::vector<RunLines>;
    TemporaryFolder temporary("zandrel-lines-");
    const fs::path root = temporary.path();
    Prepare(root, std::string(kLogName));
    std::size_t log_size = 0;
    for (int config = 0; config < kConfigs; ++config) {
      ChildProcess run(root, {ConfigName(config)});
      ASSERT_EQ(run.Wait(), 0) << run.err();
      const std::string log = ReadFile(root / kLogName);
      RunLines lines;
      lines.section = LinesOf(WithoutTimes(log.substr(log_size)));
      lines.lines.insert(lines.section.begin(), lines.section.end());
      lines.lines.insert("* DirFile Not Updated: D" + std::to_string(config) + "/UTILS.DIR");
      runs_->push_back(std::move(lines));
      log_size = log.size();
    }
  }
  static void TearDownTestSuite() { delete runs_; }

  static std::vector<RunLines>* runs_;
};

std::vector<RunLines>* WholeLogLinesTest::runs_ = nullptr;

// Lines of an earlier run that fill the log up to `size` bytes, the last one made longer or
// shorter to end there.
std::string EarlierLines(std::size_t size) {
  std::string text;
  for (int n = 0; text.size() + 40 <= size; ++n)
    text += "earlier line " + std::to_string(n) + "\r\n";
  text += std::string(size - text.size() - 2, '.') + "\r\n";
  return text;
}

// Takes every block the file system `folder` has left with the file `name`.
void FillUp(const fs::path& folder, std::string_view name) {
  const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(kBlock, 'f');
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
}

// Eight runs at once on a log whose file system is full but for what is left of the log's
// last block (a random part of it each round): most rounds some of them meet the full disk in
// the middle of a line. Whatever each gets to write, the log holds whole lines only, and
// every run that ended with 0 has all its lines in it.
TEST_F(WholeLogLinesTest, ALogOnAFullFileSystemKeepsOnlyWholeLinesOfEightRunsAtOnce) {
  TemporaryFolder temporary("zandrel-fulllog-");
  ASSERT_FALSE(temporary.path().empty());
  const fs::path root = temporary.path();
  SmallFileSystem small(root / "small", kFileSystemKib);
  if (!small.mounted()) GTEST_SKIP() << "no small file system for the log: " << small.why_not();
  Prepare(root, "small/" + std::string(kLogName));
  const fs::path log = root / "small" / kLogName;

  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> room(1, 2500);  // bytes left in the last block
  int failed_runs = 0;
  int rounds_with_a_failure = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    fs::remove(root / "small" / "filler", ignored);
    const std::string earlier = EarlierLines(kBlock - room(random));
    WriteFile(log, earlier);
    FillUp(root / "small", "filler");

    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int config = 0; config < kConfigs; ++config) {
      runs.push_back(
          std::make_unique<ChildProcess>(root, std::vector<std::string>{ConfigName(config)}));
    }
    std::vector<int> codes;
    for (const auto& run : runs) {
      codes.push_back(run->Wait());
      EXPECT_TRUE(codes.back() == 0 || codes.back() == 101) << codes.back() << run->err();
    }

    const std::string text = ReadFile(log);
    ASSERT_TRUE(text.starts_with(earlier));
    const std::string appended = text.substr(earlier.size());
    EXPECT_TRUE(HoldsWholeLinesOnly(appended, *runs_)) << appended;
    int failed = 0;
    for (int config = 0; config < kConfigs; ++config) {
      if (codes[config] == 0) {
        EXPECT_TRUE(HasEveryOwnLine(appended, (*runs_)[config], *runs_))
            << ConfigName(config) << " ended with 0:\n"
            << appended;
      } else {
        ++failed;
      }
    }
    failed_runs += failed;
    rounds_with_a_failure += failed > 0 ? 1 : 0;
  }
  // The disk did fill up in the middle of some rounds' runs, and not of others'.
  EXPECT_GT(rounds_with_a_failure, 0);
  EXPECT_LT(rounds_with_a_failure, kRounds);
  ::testing::Test::RecordProperty("failed runs", failed_runs);
  ::testing::Test::RecordProperty("rounds with a failure", rounds_with_a_failure);
}

// Each write of a run cut short in turn, as a disk that fills up does (half of it written,
// then no room), while another run writes the same log: the run ends with 101, the other with
// 0, and the log holds whole lines only: the other run's section whole, and of the cut run
// its lines before the cut, in their order, then its failure lines. A cut log line is not in
// the log at all.
TEST_F(WholeLogLinesTest, EachWriteCutShortInTurnLeavesWholeLinesBesideAnotherRun) {
  const std::string preload = std::string("LD_PRELOAD=") + ZANDREL_CUT_WRITE;
  int writes = 0;
  {
    TemporaryFolder temporary("zandrel-count-");
    Prepare(temporary.path(), std::string(kLogName));
    const fs::path count = temporary.path() / "writes";
    ChildProcess run(temporary.path(), {ConfigName(0)},
                     {preload, "ZANDREL_COUNT_WRITES=" + count.string()});
    ASSERT_EQ(run.Wait(), 0) << run.err();
    writes = std::stoi(ReadFile(count));
  }
  ASSERT_GT(writes, 5);  // the log's lines, the list and TEMP.OUT
  const std::vector<std::string>& own = (*runs_)[0].section;
  int log_lines_cut = 0;
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    TemporaryFolder temporary("zandrel-cut-");
    const fs::path root = temporary.path();
    Prepare(root, std::string(kLogName));
    WriteFile(root / kLogName, "earlier\r\n");
    ChildProcess cut(root, {ConfigName(0)}, {preload, "ZANDREL_CUT_WRITE=" + std::to_string(k)});
    ChildProcess other(root, {ConfigName(1)});
    EXPECT_EQ(cut.Wait(), 101) << cut.err();
    EXPECT_EQ(other.Wait(), 0) << other.err();

    const std::string text = ReadFile(root / kLogName);
    ASSERT_TRUE(text.starts_with("earlier\r\n"));
    const std::string appended = text.substr(9);
    EXPECT_TRUE(HoldsWholeLinesOnly(appended, *runs_)) << appended;
    EXPECT_TRUE(HasEveryOwnLine(appended, (*runs_)[1], *runs_)) << appended;
    // The cut run's own lines: a beginning of its section, perhaps the note of its list, and
    // its two failure lines last among them.
    std::vector<std::string> mine;
    for (const std::string& line : LinesOf(WithoutTimes(appended))) {
      if ((*runs_)[1].lines.count(line) == 0) mine.push_back(line);
    }
    ASSERT_GE(mine.size(), 2u) << appended;
    EXPECT_TRUE(std::regex_match(mine[mine.size() - 2], FailureLine())) << appended;
    EXPECT_TRUE(std::regex_match(mine.back(), FailureLine())) << appended;
    mine.resize(mine.size() - 2);
    if (!mine.empty() && mine.back().starts_with("* DirFile Not Updated: ")) mine.pop_back();
    std::vector<std::string> unique_own;  // the lines no other run writes
    for (const std::string& line : own) {
      if ((*runs_)[1].lines.count(line) == 0) unique_own.push_back(line);
    }
    ASSERT_LE(mine.size(), unique_own.size()) << appended;
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), unique_own.begin())) << appended;
    if (appended.find("* Failed on: " + (root / kLogName).string()) != std::string::npos) {
      ++log_lines_cut;
    }
  }
  EXPECT_GT(log_lines_cut, 0);
  ::testing::Test::RecordProperty("writes cut", writes);
  ::testing::Test::RecordProperty("log lines cut", log_lines_cut);
}

}  // namespace
}  // namespace zandrel
