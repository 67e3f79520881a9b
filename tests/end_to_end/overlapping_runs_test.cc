// Runs of the built program that overlap, as cron and a mailer hook start them: eight
// configurations sharing one directory file, one run log and one current folder, one of them
// run five times at once. Nothing may be lost or mixed. Also: a run that finds a lock held
// waits for it, shows so, and gives up with failure 32 when ZANDREL_LOCK_WAIT runs out or at
// once on the break key; a killed holder's locks end with it; a configuration saved by a
// rename during a run keeps the next run waiting. Where flock fails (a preloaded library makes
// it fail with ENOLCK, as on NFS without its lock daemon), lock files stand in for the folders'
// locks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

constexpr int kConfigs = 8;
constexpr int kExtraRuns = 4;  // of configuration 0, started with the others
constexpr int kRepetitions = 5;
constexpr int kOldRecords = 400;  // behind the header: each update copies a little
constexpr std::string_view kEarlierLog = "an earlier run\r\n";
constexpr std::string_view kWaiting = "Waiting for another run: ";
constexpr std::string_view kLockFile = "ZANDREL.LCK";

// The environment of a run on a file system without locks.
std::string WithoutLocks() { return std::string("LD_PRELOAD=") + ZANDREL_NO_FLOCK; }
// Without locks, and killed at its first write to a file whose name begins with `prefix`.
std::vector<std::string> WithoutLocksKilledAtWriteOf(std::string_view prefix) {
  return {WithoutLocks() + " " + ZANDREL_KILL_AT_WRITE,
          "ZANDREL_TEST_KILL_AT_WRITE_OF=" + std::string(prefix)};
}

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

std::string OldDirFile() { return OldDirFileBuilder(kOldRecords, PatternedRecord).Bytes(); }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ConfigName(int config) { return "net" + std::to_string(config) + ".cfg"; }

// The current folder of every run: the configurations netN.cfg with their inbound folders inN
// (two tickets each), shared/utils.dir, the log zandrel.log ending in an end-of-file mark.
void Prepare(const fs::path& root) {
  fs::create_directories(root / "shared");
  WriteFile(root / "shared" / "utils.dir", OldDirFile());
  WriteFile(root / "zandrel.log", std::string(kEarlierLog) + "\x1A");
  for (int config = 0; config < kConfigs; ++config) {
    const std::string n = std::to_string(config);
    WriteFile(root / ConfigName(config), "IN in" + n +
                                             "\r\nLOG zandrel.log\r\nAREA shared/utils.dir NET" +
                                             n + " Sysop_" + n + "\r\n");
    const fs::path inbound = root / ("in" + n);
    fs::create_directories(inbound);
    for (const char letter : {'A', 'B'}) {
      const std::string file = "N" + n + letter + ".ZIP";
      WriteFile(
          inbound / ("T" + n + letter + ".TIC"),
          TicketText({"Area NET" + n, "Origin 2:250/" + n, "File " + file,
                      "Desc File " + std::string(1, letter) + " of net " + n, "Path 2:250/" + n}));
      WriteFile(inbound / file, std::string(500u * (config + 1) + (letter - 'A'), 'z'));
      SetModificationDate(inbound / file, 2003, 4, 5);
    }
  }
}

std::vector<std::string> RecordsOf(const std::string& file) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kDirRecordSize <= file.size(); at += kDirRecordSize) {
    records.push_back(file.substr(at, kDirRecordSize));
  }
  return records;
}

// Whether `lines` interleave `sections`, each section's lines in their order. A line that two
// sections share (an empty line, a begin or end line) may belong to either: every way is tried,
// each state of the sections' positions once.
bool IsInterleaving(const std::vector<std::string>& lines,
                    const std::vector<std::vector<std::string>>& sections) {
  std::set<std::vector<std::size_t>> seen;
  std::vector<std::vector<std::size_t>> pending{std::vector<std::size_t>(sections.size(), 0)};
  while (!pending.empty()) {
    const std::vector<std::size_t> at = std::move(pending.back());
    pending.pop_back();
    std::size_t taken = 0;
    for (const std::size_t position : at) taken += position;
    if (taken == lines.size()) {
      bool all = true;
      for (std::size_t s = 0; s < sections.size(); ++s) all = all && at[s] == sections[s].size();
      if (all) return true;
      continue;
    }
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (at[s] == sections[s].size() || sections[s][at[s]] != lines[taken]) continue;
      std::vector<std::size_t> next = at;
      ++next[s];
      if (seen.insert(next).second) pending.push_back(std::move(next));
    }
  }
  return false;
}

// What each configuration's run does alone: its log section (times masked), its announcement
// and the block of records it puts on top of the directory file.
struct Solo {
  std::vector<std::string> log;
  std::string announcement;
  std::vector<std::string> records;
};

class OverlappingRunsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solo_ = new std::vector<Solo>;
    TemporaryFolder temporary("zandrel-solo-");
    const fs::path root = temporary.path();
    Prepare(root);
    std::size_t log_size = kEarlierLog.size();
    for (int config = 0; config < kConfigs; ++config) {
      ChildProcess run(root, {ConfigName(config)});
      ASSERT_EQ(run.Wait(), 0) << run.err();
      const std::string log = ReadFile(root / "zandrel.log");
      const std::vector<std::string> records = RecordsOf(ReadFile(root / "shared" / "utils.dir"));
      solo_->push_back(Solo{LinesOf(WithoutTimes(log.substr(log_size))),
                            ReadFile(root / "TEMP.OUT"),
                            {records.begin() + 1, records.begin() + 3}});
      log_size = log.size();
    }
  }
  static void TearDownTestSuite() { delete solo_; }

  // Twelve runs at once, with `environment`, five times over.
  static void RunTwelveAtOnce(const std::vector<std::string>& environment);

  static std::vector<Solo>* solo_;
};

std::vector<Solo>* OverlappingRunsTest::solo_ = nullptr;

void OverlappingRunsTest::RunTwelveAtOnce(const std::vector<std::string>& environment) {
  const bool locked = environment.empty();
  ASSERT_EQ(solo_->size(), static_cast<std::size_t>(kConfigs));
  // Configuration 0 runs five times: the sections of its runs come one after the other. Without
  // locks each section says that its configuration and the log are not locked.
  std::vector<std::vector<std::string>> sections;
  for (int config = 0; config < kConfigs; ++config) {
    std::vector<std::string> section = (*solo_)[config].log;
    if (!locked) {
      section.insert(section.begin() + 2,
                     {"* Not locked: " + ConfigName(config), "* Not locked: ZANDREL.LOG"});
    }
    sections.push_back(std::move(section));
  }
  const std::vector<std::string> once = sections[0];
  for (int i = 0; i < kExtraRuns; ++i)
    sections[0].insert(sections[0].end(), once.begin(), once.end());
  std::set<std::string> section_lines;
  for (const std::vector<std::string>& section : sections) {
    section_lines.insert(section.begin(), section.end());
  }
  std::set<std::string> announcements;
  for (const Solo& solo : *solo_) announcements.insert(solo.announcement);
  const std::vector<std::string> old_records = RecordsOf(OldDirFile());

  for (int repetition = 1; repetition <= kRepetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    TemporaryFolder temporary("zandrel-overlap-");
    const fs::path root = temporary.path();
    Prepare(root);

    // The extra runs of configuration 0 among the others.
    std::vector<int> order;
    for (int config = 0; config < kConfigs; ++config) {
      order.push_back(config);
      if (config < kExtraRuns) order.push_back(0);
    }
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const int config : order) {
      runs.push_back(std::make_unique<ChildProcess>(
          root, std::vector<std::string>{ConfigName(config)}, environment));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i]->Wait(), 0) << ConfigName(order[i]) << ": " << runs[i]->err();
      EXPECT_EQ(runs[i]->out(), "");
    }

    // The directory file: sound, the old records last, and on top of them each run's block of
    // new records exactly once.
    const fs::path dir = root / "shared" / "utils.dir";
    const std::string bytes = ReadFile(dir);
    ASSERT_EQ(bytes.size() % kDirRecordSize, 0u);
    const std::vector<std::string> records = RecordsOf(bytes);
    const std::size_t added = 2 * order.size();
    ASSERT_EQ(records.size(), 1 + added + kOldRecords);
    EXPECT_TRUE(std::equal(records.end() - kOldRecords, records.end(), old_records.begin() + 1));
    std::map<int, int> blocks;
    for (std::size_t at = 1; at < 1 + added; at += 2) {
      int found = -1;
      for (int config = 0; config < kConfigs; ++config) {
        if (records[at] == (*solo_)[config].records[0] &&
            records[at + 1] == (*solo_)[config].records[1]) {
          found = config;
        }
      }
      EXPECT_NE(found, -1) << "records " << at << " and " << at + 1;
      ++blocks[found];
    }
    std::map<int, int> expected_blocks;
    for (const int config : order) ++expected_blocks[config];
    EXPECT_EQ(blocks, expected_blocks);
    ChildProcess check(root, {"--check", dir.string()}, {}, ZANDREL_DIR_BINARY);
    EXPECT_EQ(check.Wait(), 0) << check.out() << check.err();

    // The log: its earlier content without the end-of-file mark, then the twelve sections,
    // each whole, in its order. Unlocked, the runs that share it may each cut its end-of-file
    // mark, one after another's first lines: then each line is still whole and one of theirs.
    const std::string log = ReadFile(root / "zandrel.log");
    ASSERT_TRUE(log.starts_with(kEarlierLog)) << log.substr(0, 40);
    const std::string appended = log.substr(kEarlierLog.size());
    EXPECT_TRUE(appended.ends_with("\r\n"));
    if (locked) {
      EXPECT_TRUE(IsInterleaving(LinesOf(WithoutTimes(appended)), sections)) << appended;
    } else {
      for (const std::string& line : LinesOf(WithoutTimes(appended))) {
        EXPECT_EQ(section_lines.count(line), 1u) << line;
      }
    }

    // One whole announcement of one run, and no temporary file or lock file anywhere.
    EXPECT_EQ(announcements.count(ReadFile(root / "TEMP.OUT")), 1u);
    for (const fs::path& folder : {root, root / "shared"}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find('$'), std::string::npos) << "left behind: " << entry.path();
        EXPECT_NE(name, kLockFile) << "left behind: " << entry.path();
      }
    }
  }
}

// Two configurations whose current folders are each other's list folders: each run changes
// both folders (its list in the other's, TEMP.OUT in its own). Started many at once, none waits
// for another that waits for it: every run ends with 0, well before its wait could run out,
// and every run's record is in its list once.
TEST_F(OverlappingRunsTest, RunsWhoseFoldersCrossNeverWaitForEachOther) {
  constexpr int kRunsEach = 6;
  TemporaryFolder temporary("zandrel-cross-");
  const fs::path root = temporary.path();
  for (const char* name : {"a", "b"}) {
    const std::string other = std::string(name) == "a" ? "b" : "a";
    const fs::path folder = root / name;
    fs::create_directories(folder / "in");
    WriteFile(folder / "list.dir", OldDirFile());
    WriteFile(folder / "zandrel.cfg",
              "IN in\r\nAREA ../" + other + "/list.dir FROM" + Upper(name) + " Hub\r\n");
    WriteFile(folder / "in" / "T.TIC",
              TicketText({"Area FROM" + Upper(name), "Origin 2:250/1", "File F.ZIP",
                          "Desc From " + std::string(name), "Path 2:250/1"}));
    WriteFile(folder / "in" / "f.zip", std::string(700, 'f'));
  }
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int i = 0; i < kRunsEach; ++i) {
    for (const char* name : {"a", "b"}) {
      runs.push_back(
          std::make_unique<ChildProcess>(root / name, std::vector<std::string>{"zandrel.cfg"},
                                         std::vector<std::string>{"ZANDREL_LOCK_WAIT=60"}));
    }
  }
  for (const auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->out() << run->err();
  for (const char* name : {"a", "b"}) {
    const std::vector<std::string> records = RecordsOf(ReadFile(root / name / "list.dir"));
    EXPECT_EQ(records.size(), 1u + kRunsEach + kOldRecords) << name;
    ChildProcess check(root, {"--check", (root / name / "list.dir").string()}, {},
                       ZANDREL_DIR_BINARY);
    EXPECT_EQ(check.Wait(), 0) << check.out() << check.err();
  }
}

TEST_F(OverlappingRunsTest, TwelveRunsAtOnceLoseNothingAndMixNothing) { RunTwelveAtOnce({}); }

// The folders' lock files keep the directory file's updates and TEMP.OUT's apart.
TEST_F(OverlappingRunsTest, TwelveRunsAtOnceWithoutLocksLoseNoRecord) {
  RunTwelveAtOnce({WithoutLocks()});
}

// What another run locks: a file, or the folder that holds it.
enum class LockScope { kItself, kHoldingFolder };

// The test takes a lock through the platform the program uses, as another run would.
std::unique_ptr<platform::HeldLock> Hold(const fs::path& path, LockScope scope) {
  platform::PosixPlatform posix;
  std::unique_ptr<platform::HeldLock> lock;
  const fs::path locked = scope == LockScope::kHoldingFolder ? path.parent_path() : path;
  EXPECT_EQ(posix.Lock(locked.string(), std::chrono::milliseconds{0}, lock), platform::kOk);
  EXPECT_NE(lock, nullptr) << "the temporary folder's file system offers no locks";
  return lock;
}

struct Locked {
  const char* name;
  const char* path;  // in the run's folder
  LockScope scope;
  const char* shown;  // after "Waiting for another run: "
};
constexpr Locked kLockedThings[] = {
    {"configuration", "net3.cfg", LockScope::kItself, "net3.cfg"},
    {"directory folder", "shared/utils.dir", LockScope::kHoldingFolder, "SHARED/UTILS.DIR"},
};

TEST_F(OverlappingRunsTest, ARunWaitsForAHeldLockAndGoesOnWhenItIsReleased) {
  for (const Locked& locked : kLockedThings) {
    SCOPED_TRACE(locked.name);
    TemporaryFolder temporary("zandrel-wait-");
    const fs::path root = temporary.path();
    Prepare(root);
    std::unique_ptr<platform::HeldLock> lock = Hold(root / locked.path, locked.scope);
    ChildProcess run(root, {"net3.cfg"});
    ASSERT_TRUE(
        run.WaitForError(std::string(kWaiting) + locked.shown + "\n", std::chrono::seconds(60)));
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(ReadFile(root / "shared" / "utils.dir"), OldDirFile());
    lock.reset();
    EXPECT_EQ(run.Wait(), 0) << run.err();
    const std::vector<std::string> records = RecordsOf(ReadFile(root / "shared" / "utils.dir"));
    ASSERT_EQ(records.size(), kOldRecords + 3u);
    EXPECT_EQ(records[1], (*solo_)[3].records[0]);
    EXPECT_EQ(ReadFile(root / "TEMP.OUT"), (*solo_)[3].announcement);
  }
}

// What another process changes in the folder while the run waits for it is seen once the
// lock is taken: here the directory file renamed to another letter case, which a listing
// made before the wait does not know.
TEST_F(OverlappingRunsTest, AFolderChangedDuringTheWaitIsReadAgainOnceLocked) {
  TemporaryFolder temporary("zandrel-wait-");
  const fs::path root = temporary.path();
  Prepare(root);
  std::unique_ptr<platform::HeldLock> lock =
      Hold(root / "shared" / "utils.dir", LockScope::kHoldingFolder);
  ChildProcess run(root, {"net3.cfg"});
  ASSERT_TRUE(
      run.WaitForError(std::string(kWaiting) + "SHARED/UTILS.DIR\n", std::chrono::seconds(60)));
  fs::rename(root / "shared" / "utils.dir", root / "shared" / "UTILS.DIR");
  lock.reset();
  EXPECT_EQ(run.Wait(), 0) << run.err();
  EXPECT_FALSE(fs::exists(root / "shared" / "utils.dir"));
  const std::vector<std::string> records = RecordsOf(ReadFile(root / "shared" / "UTILS.DIR"));
  ASSERT_EQ(records.size(), kOldRecords + 3u);
  EXPECT_EQ(records[1], (*solo_)[3].records[0]);
  EXPECT_EQ(ReadFile(root / "shared" / "UTILS.BAK"), OldDirFile());
}

// A configuration replaced by a rename while the run waits for its lock (as an editor or a
// deployment saves one) is read, and locked, as it is once the wait is over: the run logs
// where the new one says.
TEST_F(OverlappingRunsTest, AConfigurationReplacedDuringTheWaitIsReadAsItIsAfterIt) {
  TemporaryFolder temporary("zandrel-wait-");
  const fs::path root = temporary.path();
  Prepare(root);
  std::unique_ptr<platform::HeldLock> lock = Hold(root / "net3.cfg", LockScope::kItself);
  ChildProcess run(root, {"net3.cfg"});
  ASSERT_TRUE(run.WaitForError(std::string(kWaiting) + "net3.cfg\n", std::chrono::seconds(60)));
  WriteFile(root / "net3.new", "IN in3\r\nLOG other.log\r\nAREA shared/utils.dir NET3 Sysop_3\r\n");
  fs::rename(root / "net3.new", root / "net3.cfg");
  lock.reset();
  EXPECT_EQ(run.Wait(), 0) << run.err();
  EXPECT_EQ(ReadFile(root / "zandrel.log"), std::string(kEarlierLog) + "\x1A");
  ASSERT_TRUE(fs::exists(root / "other.log"));
  const std::vector<std::string> log = LinesOf(WithoutTimes(ReadFile(root / "other.log")));
  EXPECT_EQ(log, (*solo_)[3].log);
}

// A configuration saved while a run holds it (a new file renamed over the old one, as an editor
// saves) keeps its turn: the next run finds the new file at the name and waits for the run that
// read the old one, and the log's sections come one after the other. Also where the
// configuration shares its folder with the list the run changes, whose lock the run then takes
// beside the configuration's own, and in a read-only folder (the list elsewhere), in which
// nothing is written.
TEST_F(OverlappingRunsTest, AConfigurationSavedDuringARunKeepsTheNextRunWaiting) {
  struct Case {
    const char* name;
    const char* config;  // from the current folder
    bool read_only;
  };
  const Case cases[] = {
      {"beside TEMP.OUT", "net3.cfg", false},
      {"beside its list", "shared/net3.cfg", false},
      {"in a read-only folder", "etc/net3.cfg", true},
  };
  const std::vector<std::string> twice = [] {
    std::vector<std::string> lines = (*solo_)[3].log;
    lines.insert(lines.end(), (*solo_)[3].log.begin(), (*solo_)[3].log.end());
    return lines;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temporary("zandrel-saved-");
    const fs::path root = temporary.path();
    Prepare(root);
    const fs::path config = root / c.config;
    const fs::path folder = config.parent_path();
    fs::create_directories(folder);
    if (config != root / "net3.cfg") fs::rename(root / "net3.cfg", config);
    const std::string text = ReadFile(config);
    if (c.read_only) fs::permissions(folder, fs::perms(0555));
    // An editor's save: the new file made beside the old one and renamed over it, the folder
    // made writable for it only.
    const auto save = [&] {
      if (c.read_only) fs::permissions(folder, fs::perms(0755));
      WriteFile(folder / "net3.new", text);
      fs::rename(folder / "net3.new", config);
      if (c.read_only) fs::permissions(folder, fs::perms(0555));
    };

    std::unique_ptr<platform::HeldLock> list =
        Hold(root / "shared" / "utils.dir", LockScope::kHoldingFolder);
    const std::vector<std::string> environment{"ZANDREL_LOCK_WAIT=60"};
    ChildProcess first(root, {c.config}, environment);
    ASSERT_TRUE(
        first.WaitForError(std::string(kWaiting) + "SHARED/UTILS.DIR\n", std::chrono::seconds(60)));
    save();
    const testing::Tree saved = testing::Snapshot(folder);
    ChildProcess second(root, {c.config}, environment);
    ASSERT_TRUE(
        second.WaitForError(std::string(kWaiting) + c.config + "\n", std::chrono::seconds(60)))
        << second.err();
    EXPECT_TRUE(first.Running());
    list.reset();
    EXPECT_EQ(first.Wait(), 0) << first.err();
    EXPECT_EQ(second.Wait(), 0) << second.err();

    const std::string log = ReadFile(root / "zandrel.log");
    ASSERT_TRUE(log.starts_with(kEarlierLog)) << log;
    EXPECT_EQ(LinesOf(WithoutTimes(log.substr(kEarlierLog.size()))), twice) << log;
    EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(), 1u + 4 + kOldRecords);
    if (c.read_only) {
      EXPECT_EQ(testing::Snapshot(folder), saved);
      fs::permissions(folder, fs::perms(0755));
    }
  }
}

// Runs of one configuration started at once while it is saved again and again take turns on
// it all the same: each log section whole, one after the other.
TEST_F(OverlappingRunsTest, RunsOfAConfigurationSavedAgainAndAgainTakeTurns) {
  constexpr int kRuns = 6;
  constexpr int kRounds = 3;
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) {
    expected.insert(expected.end(), (*solo_)[3].log.begin(), (*solo_)[3].log.end());
  }
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TemporaryFolder temporary("zandrel-saved-");
    const fs::path root = temporary.path();
    Prepare(root);
    const std::string text = ReadFile(root / "net3.cfg");
    std::atomic<bool> done = false;
    int saves = 0;
    std::thread editor([&] {
      while (!done) {
        WriteFile(root / "net3.new", text);
        fs::rename(root / "net3.new", root / "net3.cfg");
        ++saves;
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
      }
    });
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(
          std::make_unique<ChildProcess>(root, std::vector<std::string>{"net3.cfg"},
                                         std::vector<std::string>{"ZANDREL_LOCK_WAIT=60"}));
    }
    for (const auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->err();
    done = true;
    editor.join();
    EXPECT_GT(saves, kRuns);

    const std::string log = ReadFile(root / "zandrel.log");
    ASSERT_TRUE(log.starts_with(kEarlierLog)) << log;
    EXPECT_EQ(LinesOf(WithoutTimes(log.substr(kEarlierLog.size()))), expected) << log;
    EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(),
              1u + 2 * kRuns + kOldRecords);
    EXPECT_EQ(ReadFile(root / "TEMP.OUT"), (*solo_)[3].announcement);
  }
}

// Without locks a lock file in the folder stands for its lock: one of a run that is gone from
// this host is taken over, as is one that names no holder once it has stood so through a whole
// wait; any other is waited for (as long as ZANDREL_LOCK_WAIT says, or until it is removed, or
// the break key ends the wait) and never removed by the waiting run.
TEST_F(OverlappingRunsTest, WithoutLocksALockFileStandsForTheFolderLock) {
  std::string pid_max = "4194304";  // the most there can be, where the system does not say
  if (fs::exists("/proc/sys/kernel/pid_max")) pid_max = ReadFile("/proc/sys/kernel/pid_max");
  pid_max.erase(pid_max.find_last_not_of("\n") + 1);
  const std::string host = HostName();
  // A process of this host that has ended, which its parent (this test) has not reaped yet.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  siginfo_t exit_info = {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &exit_info, WEXITED | WNOWAIT), 0);
  enum class Then { kNothing, kRemoved, kBreak };
  struct Case {
    const char* name;
    std::string holder;
    Then then;
    int exit_code;
    bool waits;
  };
  const Case cases[] = {
      {"a run gone from this host", pid_max + " " + host + "\r\n", Then::kNothing, 0, false},
      {"a run of this host that has ended, not reaped yet",
       std::to_string(ended) + " " + host + "\r\n", Then::kNothing, 0, false},
      {"an empty one, as an older version killed before its line left it", "", Then::kNothing, 0,
       true},
      {"a live run of this host", std::to_string(::getpid()) + " " + host + "\r\n", Then::kNothing,
       32, true},
      {"a run of another host", "1 elsewhere.invalid\r\n", Then::kNothing, 32, true},
      {"one removed during the wait", "1 elsewhere.invalid\r\n", Then::kRemoved, 0, true},
      {"the break key during the wait", "1 elsewhere.invalid\r\n", Then::kBreak, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temporary("zandrel-lock-file-");
    const fs::path root = temporary.path();
    Prepare(root);
    const fs::path lock_file = root / "shared" / kLockFile;
    WriteFile(lock_file, c.holder);
    ChildProcess run(root, {"net3.cfg"},
                     {WithoutLocks(),
                      c.then == Then::kNothing ? "ZANDREL_LOCK_WAIT=1" : "ZANDREL_LOCK_WAIT=60"});
    const std::string waiting = std::string(kWaiting) + "SHARED/UTILS.DIR\n";
    if (c.then != Then::kNothing) {
      ASSERT_TRUE(run.WaitForError(waiting, std::chrono::seconds(60)));
      if (c.then == Then::kRemoved) fs::remove(lock_file);
      if (c.then == Then::kBreak) run.Signal(SIGINT);
    }
    const Clock::time_point waited = Clock::now();
    EXPECT_EQ(run.Wait(), c.exit_code) << run.err();
    EXPECT_LT(Clock::now() - waited, std::chrono::seconds(30));
    EXPECT_EQ(run.err().find(waiting) != std::string::npos, c.waits) << run.err();
    const std::size_t records = RecordsOf(ReadFile(root / "shared" / "utils.dir")).size();
    if (c.exit_code == 0) {
      EXPECT_EQ(records, kOldRecords + 3u);
      EXPECT_FALSE(fs::exists(lock_file));
    } else {
      EXPECT_EQ(records, kOldRecords + 1u);
      EXPECT_EQ(ReadFile(lock_file), c.holder);  // another's, left as it is
    }
    EXPECT_FALSE(fs::exists(root / kLockFile));  // TEMP.OUT's, when it got that far
  }
  int status = 0;
  EXPECT_EQ(::waitpid(ended, &status, 0), ended);
}

// The names in the run's folders that a lock file takes, or the file it is written in.
std::vector<std::string> LockFileNamesIn(const fs::path& root) {
  std::vector<std::string> names;
  for (const fs::path& folder : {root, root / "shared"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ZANDREL.LC")) names.push_back(name);
    }
  }
  return names;
}

// Killed at its lock file's first write, a run leaves no lock file at the name (which would
// name no holder, and hold up the runs after it): only the file it was writing it in, which
// never takes the name. The next run takes the lock at once and clears that file.
TEST_F(OverlappingRunsTest, WithoutLocksARunKilledWritingItsLockFileHoldsUpNoRun) {
  TemporaryFolder temporary("zandrel-lock-killed-");
  const fs::path root = temporary.path();
  Prepare(root);
  ChildProcess killed(root, {"net3.cfg"}, WithoutLocksKilledAtWriteOf("ZANDREL.LC"));
  EXPECT_EQ(killed.Wait(), 1000 + SIGKILL) << killed.err();
  const std::vector<std::string> left = LockFileNamesIn(root);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("ZANDREL.LC$.") && left[0].ends_with("." + HostName()))
      << left[0];
  EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(), kOldRecords + 1u);

  const Clock::time_point start = Clock::now();
  ChildProcess next(root, {"net3.cfg"}, {WithoutLocks(), "ZANDREL_LOCK_WAIT=60"});
  EXPECT_EQ(next.Wait(), 0) << next.err();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(next.err().find(kWaiting), std::string::npos) << next.err();
  EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(), kOldRecords + 3u);
  EXPECT_EQ(LockFileNamesIn(root), std::vector<std::string>{});
}

// A run that holds a folder's lock file is killed while it waits for the next folder's, and
// its parent (here this test) has not reaped it yet: it has ended all the same, and the next
// run takes its lock file over at once.
TEST_F(OverlappingRunsTest, WithoutLocksAKilledHolderNotYetReapedIsTakenOver) {
  TemporaryFolder temporary("zandrel-lock-zombie-");
  const fs::path root = temporary.path();
  Prepare(root);
  // Every run locks its folders in one order: the run takes the first's lock file, and waits
  // for the second's, which names this test.
  fs::path first = root;
  fs::path second = root / "shared";
  struct stat root_stat;
  struct stat shared_stat;
  ASSERT_EQ(::stat(first.c_str(), &root_stat), 0);
  ASSERT_EQ(::stat(second.c_str(), &shared_stat), 0);
  if (shared_stat.st_ino < root_stat.st_ino) std::swap(first, second);
  WriteFile(second / kLockFile, std::to_string(::getpid()) + " " + HostName() + "\r\n");
  ChildProcess holder(root, {"net3.cfg"}, {WithoutLocks(), "ZANDREL_LOCK_WAIT=60"});
  ASSERT_TRUE(holder.WaitForError(kWaiting, std::chrono::seconds(60)));
  const std::string held = ReadFile(first / kLockFile);
  const pid_t holder_id = static_cast<pid_t>(std::stol(held.substr(0, held.find(' '))));
  EXPECT_EQ(held, std::to_string(holder_id) + " " + HostName() + "\r\n");
  holder.Signal(SIGKILL);
  siginfo_t exit_info = {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder_id), &exit_info, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(fs::exists(first / kLockFile));
  fs::remove(second / kLockFile);

  ChildProcess next(root, {"net3.cfg"}, {WithoutLocks(), "ZANDREL_LOCK_WAIT=60"});
  EXPECT_EQ(next.Wait(), 0) << next.err();
  EXPECT_EQ(next.err().find(kWaiting), std::string::npos) << next.err();
  EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(), kOldRecords + 3u);
  EXPECT_EQ(LockFileNamesIn(root), std::vector<std::string>{});
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
}

// Whatever it waits for (its configuration, or any folder it would change), a run that gives up
// has changed nothing: every name, byte and mode of the tree is as it was, but for its log's
// lines when it got as far as opening it.
TEST_F(OverlappingRunsTest, ARunGivesUpWithFailure32WhenTheWaitRunsOutAndChangesNothing) {
  struct Case {
    const char* wait;
    std::chrono::milliseconds at_least;
    bool shows_waiting;
  };
  const Case cases[] = {{"1", std::chrono::milliseconds{950}, true},
                        {"0", std::chrono::milliseconds{0}, false}};
  const Locked held[] = {
      kLockedThings[0],
      kLockedThings[1],
      {"TEMP.OUT's folder", "TEMP.OUT", LockScope::kHoldingFolder, "TEMP.OUT"},
  };
  for (const Locked& locked : held) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locked.name) + ", ZANDREL_LOCK_WAIT=" + c.wait);
      TemporaryFolder temporary("zandrel-wait-");
      const fs::path root = temporary.path();
      Prepare(root);
      testing::Tree before = testing::Snapshot(root);
      const std::unique_ptr<platform::HeldLock> lock = Hold(root / locked.path, locked.scope);
      const Clock::time_point start = Clock::now();
      ChildProcess run(root, {"net3.cfg"}, {std::string("ZANDREL_LOCK_WAIT=") + c.wait});
      EXPECT_EQ(run.Wait(), 32);
      EXPECT_GE(Clock::now() - start, c.at_least);
      EXPECT_TRUE(std::regex_match(
          run.out(), std::regex("Runtime error 032 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
          << run.out();
      EXPECT_EQ(run.err().find(std::string(kWaiting) + locked.shown + "\n") != std::string::npos,
                c.shows_waiting)
          << run.err();
      testing::Tree after = testing::Snapshot(root);
      const std::string log = ReadFile(root / "zandrel.log");
      if (locked.scope == LockScope::kItself) {
        EXPECT_EQ(log, std::string(kEarlierLog) + "\x1A");
      } else {
        EXPECT_TRUE(log.starts_with(std::string(kEarlierLog) + "\r\nBegin Run")) << log;
        EXPECT_NE(log.find("\r\n* Runtime error 032 at "), std::string::npos) << log;
        EXPECT_EQ(log.find("+ Adding"), std::string::npos) << log;
      }
      before.erase("zandrel.log");
      after.erase("zandrel.log");
      EXPECT_EQ(after, before);
    }
  }
}

// The break key during a wait ends the run at once, as it ends it elsewhere (255, "^C"),
// having changed nothing since; pressed as the wait begins or while it blocks. TERM
// (systemctl stop, a shutdown) and HUP (a closed session) stop it the same way; the report
// names the signal, and an open log ends saying the run was broken off.
TEST_F(OverlappingRunsTest, TheBreakKeyEndsAWaitAtOnce) {
  const struct Signal {
    int number;
    const char* name;
  } signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const Signal& signal : signals) {
    for (const Locked& locked : kLockedThings) {
      for (const std::chrono::milliseconds pause :
           {std::chrono::milliseconds{0}, std::chrono::milliseconds{200}}) {
        SCOPED_TRACE(std::string(signal.name) + ", " + locked.name + ", after " +
                     std::to_string(pause.count()) + " ms");
        TemporaryFolder temporary("zandrel-break-");
        const fs::path root = temporary.path();
        Prepare(root);
        const std::unique_ptr<platform::HeldLock> lock = Hold(root / locked.path, locked.scope);
        ChildProcess run(root, {"--report", "report.jsonl", "net3.cfg"}, {"ZANDREL_LOCK_WAIT=60"});
        const std::string waiting = std::string(kWaiting) + locked.shown + "\n";
        ASSERT_TRUE(run.WaitForError(waiting, std::chrono::seconds(60)));
        std::this_thread::sleep_for(pause);
        const Clock::time_point pressed = Clock::now();
        run.Signal(signal.number);
        EXPECT_EQ(run.Wait(), 255) << run.err();
        EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(30));  // not when the wait ran out
        EXPECT_EQ(run.out(), "");
        EXPECT_TRUE(run.err().ends_with(waiting + "^C\n")) << run.err();
        EXPECT_EQ(ReadFile(root / "shared" / "utils.dir"), OldDirFile());
        EXPECT_FALSE(fs::exists(root / "shared" / "utils.bak"));
        EXPECT_FALSE(fs::exists(root / "TEMP.OUT"));
        const std::string report = ReadFile(root / "report.jsonl");
        EXPECT_NE(report.find(",\"signal\":\"" + std::string(signal.name) + "\","),
                  std::string::npos)
            << report;
        const std::string log = ReadFile(root / "zandrel.log");
        if (locked.scope == LockScope::kHoldingFolder) {  // the log is open by then
          EXPECT_TRUE(log.ends_with("\r\n* Run broken off.\r\n")) << log;
        }
      }
    }
  }
}

// Refused before anything is read: the configuration's lock, held here, is never asked for.
TEST_F(OverlappingRunsTest, AWaitThatIsNoWholeNumberOfSecondsIsRefusedAtTheStart) {
  TemporaryFolder temporary("zandrel-wait-");
  const fs::path root = temporary.path();
  Prepare(root);
  const std::unique_ptr<platform::HeldLock> lock = Hold(root / "net3.cfg", LockScope::kItself);
  for (const char* value : {"", "abc", "1.5", "-1", "+5", " 5", "5s", "0x10"}) {
    SCOPED_TRACE(std::string("ZANDREL_LOCK_WAIT=\"") + value + "\"");
    ChildProcess run(root, {"net3.cfg"}, {std::string("ZANDREL_LOCK_WAIT=") + value});
    EXPECT_EQ(run.Wait(), 64);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), std::string("zandrel: ZANDREL_LOCK_WAIT must be a whole number of "
                                     "seconds, not \"") +
                             value + "\"\n");
  }
  EXPECT_EQ(ReadFile(root / "zandrel.log"), std::string(kEarlierLog) + "\x1A");
}

// A run waiting for a lock holds its configuration's; killed, it holds nothing any more.
TEST_F(OverlappingRunsTest, AKilledHolderReleasesItsLocksAtOnce) {
  TemporaryFolder temporary("zandrel-kill-");
  const fs::path root = temporary.path();
  Prepare(root);
  std::unique_ptr<platform::HeldLock> lock =
      Hold(root / "shared" / "utils.dir", LockScope::kHoldingFolder);
  ChildProcess holder(root, {"net3.cfg"});
  ASSERT_TRUE(holder.WaitForError(kWaiting, std::chrono::seconds(60)));
  holder.Signal(SIGKILL);
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  lock.reset();

  ChildProcess next(root, {"net3.cfg"}, {"ZANDREL_LOCK_WAIT=0"});
  EXPECT_EQ(next.Wait(), 0) << next.err();
  EXPECT_EQ(next.err().find(kWaiting), std::string::npos);
  EXPECT_EQ(RecordsOf(ReadFile(root / "shared" / "utils.dir")).size(), kOldRecords + 3u);
}

// A dry run takes no lock, so it may meet a real run's temporary files beside a long list:
// started together, each dry run still ends as it does alone, and its list of what a real run
// would change names none of the other run's temporary files.
TEST(DryRunBesideARealRunTest, EndsAsAloneAndNamesNoneOfItsTemporaryFiles) {
  constexpr int kRecords = 20000;
  constexpr int kPairs = 200;
  TemporaryFolder temporary("zandrel-dry-beside-");
  const fs::path root = temporary.path();
  Prepare(root);
  WriteFile(root / "shared" / "utils.dir", OldDirFileBuilder(kRecords, 'r').Bytes());
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    ChildProcess real(root, {ConfigName(0)});
    ChildProcess dry(root, {"--dry-run", ConfigName(0)});
    ASSERT_EQ(dry.Wait(), 0) << dry.err() << dry.out();
    ASSERT_EQ(real.Wait(), 0) << real.err();
    for (const char* temporary_name : {"$$$", "BA$", "ba$"}) {
      ASSERT_EQ(dry.out().find(temporary_name), std::string::npos) << dry.out();
    }
  }
}

}  // namespace
}  // namespace zandrel
