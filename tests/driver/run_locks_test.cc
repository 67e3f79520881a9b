// A whole run over the in-memory platform meeting a lock that another run holds: on the
// configuration (its file or its name), the log, the directory file's folder or TEMP.OUT's,
// or the directory file or TEMP.OUT itself, as a BBS holds them while it changes them.
// folder. Released during the wait, the run ends as one that met none; kept, the run ends with
// failure 32 having changed nothing but its log, as every folder it changes is locked before
// the first change. A file system without locks lets it go on, with lock files for the
// folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "driver/driver.h"
#include "support/builders.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using platform::HeldLock;
using testing::OldDirFileBuilder;
using testing::TestRun;
using testing::TicketText;

constexpr std::string_view kOldLog = "an earlier run\r\n\x1A";
constexpr std::string_view kOldAnnouncement = "an earlier announcement\r\n";
// A header that counts no records.
std::string OldDirFile() { return OldDirFileBuilder(0, '\x01').Bytes(); }

void AddRunFiles(TestRun& t) {
  t.fs.SetCurrentFolder("/bbs");
  t.fs.AddFile("/bbs/zandrel.cfg",
               "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n");
  t.fs.AddFile("/bbs/zandrel.log", kOldLog);
  t.fs.AddFile("/bbs/TEMP.OUT", kOldAnnouncement);
  t.fs.AddFile("/bbs/files/utils.dir", OldDirFile());
  t.fs.AddFile("/bbs/inbound/U1.TIC", TicketText({"Area UTILS", "Origin 2:250/1", "File U1.ZIP",
                                                  "Desc One", "Path 2:250/1"}));
  t.fs.AddFile("/bbs/inbound/u1.zip", std::string(300, 'u'), {2001, 2, 3});
}

struct Ended {
  int exit_code;
  std::string report;
  std::string transcript;
  std::map<std::string, std::string> files;
};

Ended RunToItsEnd(TestRun& t) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* report = open_memstream(&data, &size);
  Ended ended;
  ended.exit_code = RunProgram(t.run, report);
  std::fclose(report);
  ended.report.assign(data, size);
  std::free(data);
  ended.transcript = t.Transcript();
  for (const std::string& path : t.fs.FilePaths()) ended.files[path] = t.fs.Contents(path);
  return ended;
}

struct Locked {
  const char* name;
  const char* path;   // held by the other run
  const char* shown;  // after "Waiting for another run: "
  bool log_written;
  // The name's lock, not the file's: the other run read the file an editor has since
  // replaced.
  bool of_name = false;
};
constexpr Locked kLockedThings[] = {
    {"configuration", "/bbs/zandrel.cfg", "zandrel.cfg", false},
    {"configuration's name", "/bbs/zandrel.cfg", "zandrel.cfg", false, true},
    {"log", "/bbs/zandrel.log", "ZANDREL.LOG", false},
    {"directory folder", "/bbs/files", "FILES/UTILS.DIR", true},
    {"TEMP.OUT's folder", "/bbs", "TEMP.OUT", true},
    {"directory file", "/bbs/files/utils.dir", "FILES/UTILS.DIR", true},
    {"TEMP.OUT", "/bbs/TEMP.OUT", "TEMP.OUT", true},
};

// The other run's lock of `locked`.
platform::Status Hold(TestRun& t, const Locked& locked, std::unique_ptr<HeldLock>& other) {
  return locked.of_name ? t.fs.LockName(locked.path, 0ms, other)
                        : t.fs.Lock(locked.path, 0ms, other);
}

TEST(RunLocksTest, AHeldLockIsWaitedForAndAWaitThatRunsOutChangesNothingAfterIt) {
  TestRun free_run;
  AddRunFiles(free_run);
  const Ended clean = RunToItsEnd(free_run);
  ASSERT_EQ(clean.exit_code, 0) << clean.transcript;
  ASSERT_EQ(clean.transcript.find("Waiting"), std::string::npos);

  for (const Locked& locked : kLockedThings) {
    SCOPED_TRACE(locked.name);
    const std::string waiting = "Waiting for another run: " + std::string(locked.shown) + "\n";
    {
      SCOPED_TRACE("released during the wait");
      TestRun t;
      AddRunFiles(t);
      std::unique_ptr<HeldLock> other;
      ASSERT_EQ(Hold(t, locked, other), platform::kOk);
      t.fs.OnLockWait([&](const std::string&) { other.reset(); });
      const Ended ended = RunToItsEnd(t);
      EXPECT_EQ(ended.exit_code, 0);
      EXPECT_EQ(ended.files, clean.files);
      EXPECT_NE(ended.transcript.find(waiting), std::string::npos) << ended.transcript;
    }
    {
      SCOPED_TRACE("kept");
      TestRun t;
      AddRunFiles(t);
      t.run.lock_wait = 2s;
      std::unique_ptr<HeldLock> other;
      ASSERT_EQ(Hold(t, locked, other), platform::kOk);
      const Ended ended = RunToItsEnd(t);
      EXPECT_EQ(ended.exit_code, platform::kSharingViolation);
      EXPECT_TRUE(std::regex_match(
          ended.report, std::regex("Runtime error 032 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
          << ended.report;
      EXPECT_TRUE(ended.transcript.ends_with(waiting)) << ended.transcript;
      EXPECT_EQ(ended.files.at("/bbs/files/utils.dir"), OldDirFile());
      EXPECT_EQ(ended.files.at("/bbs/TEMP.OUT"), kOldAnnouncement);
      const std::string log = ended.files.at("/bbs/zandrel.log");
      if (locked.log_written) {
        EXPECT_TRUE(log.starts_with("an earlier run\r\n\r\nBegin Run")) << log;
        EXPECT_EQ(log.find("End Run"), std::string::npos) << log;
      } else {
        EXPECT_EQ(log, kOldLog);
      }
      // Nothing changed or made: no backup, no temporary file.
      TestRun original;
      AddRunFiles(original);
      for (const std::string& path : original.fs.FilePaths()) {
        if (path != "/bbs/zandrel.log") {
          EXPECT_EQ(ended.files.at(path), original.fs.Contents(path)) << path;
        }
      }
      EXPECT_EQ(ended.files.size(), original.fs.FilePaths().size());
    }
  }
}

// The files a run replaces are locked against every program once the folders are: each once,
// in the order of their paths, a list again for each group after the first that replaces it
// (its lock was of the file the name led to then), and none that is the run's own log, which
// is under the run's lock already and would wait for the run itself.
TEST(RunLocksTest, EachFileReplacedIsLockedAgainstEveryProgramUnlessItIsTheRunsOwn) {
  struct Case {
    const char* name;
    const char* configuration;
    std::vector<std::string> locked;
  };
  const Case cases[] = {
      {"a list and TEMP.OUT",
       "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n",
       {"/bbs/TEMP.OUT", "/bbs/files/utils.dir"}},
      {"two areas' groups on one list",
       "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n"
       "AREA files/utils.dir GAMES Hub\r\n",
       {"/bbs/TEMP.OUT", "/bbs/files/utils.dir", "/bbs/files/utils.dir"}},
      {"a log that is TEMP.OUT",
       "IN inbound\r\nLOG TEMP.OUT\r\nAREA files/utils.dir UTILS Hub\r\n",
       {"/bbs/files/utils.dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    AddRunFiles(t);
    t.fs.AddFile("/bbs/zandrel.cfg", c.configuration);
    t.fs.AddFile("/bbs/inbound/G1.TIC", TicketText({"Area GAMES", "Origin 2:250/1", "File G1.ZIP",
                                                    "Desc Two", "Path 2:250/1"}));
    t.fs.AddFile("/bbs/inbound/g1.zip", std::string(200, 'g'), {2001, 2, 3});
    const Ended ended = RunToItsEnd(t);
    EXPECT_EQ(ended.exit_code, 0) << ended.transcript;
    EXPECT_EQ(ended.transcript.find("Waiting"), std::string::npos) << ended.transcript;
    EXPECT_EQ(t.fs.EveryProgramLocks(), c.locked);
  }
}

// The configuration and the log are used unlocked, as the log says after its begin line;
// the folders are locked with lock files, which are gone at the end. Also where only the
// configuration's file system has no locks.
TEST(RunLocksTest, AFileSystemWithoutLocksLetsTheRunGoOn) {
  TestRun free_run;
  AddRunFiles(free_run);
  const Ended clean = RunToItsEnd(free_run);
  const std::string& clean_log = clean.files.at("/bbs/zandrel.log");
  const std::size_t after_begin = clean_log.find("\r\n", clean_log.find("Begin Run")) + 2;
  struct Case {
    const char* name;
    bool all;
    const char* said;  // after the begin line
    std::size_t locks_taken;
  };
  const Case cases[] = {
      {"every lock", true, "* Not locked: zandrel.cfg\r\n* Not locked: ZANDREL.LOG\r\n", 0},
      // The log's, the two folders', and the directory file's and TEMP.OUT's against every
      // program, which no line names where they cannot be taken.
      {"the configuration's", false, "* Not locked: zandrel.cfg\r\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    AddRunFiles(t);
    if (c.all) {
      t.fs.RefuseLocks();
    } else {
      t.fs.RefuseLocksOf("/bbs/zandrel.cfg");
    }
    const Ended ended = RunToItsEnd(t);
    EXPECT_EQ(ended.exit_code, 0);
    std::map<std::string, std::string> expected = clean.files;
    expected["/bbs/zandrel.log"].insert(after_begin, c.said);
    EXPECT_EQ(ended.files, expected);  // no lock file among them
    EXPECT_EQ(ended.transcript, clean.transcript);
    std::set<std::string> locked;  // the log's lock is taken again for each of its lines
    for (const std::string& event : t.fs.LockEvents()) locked.insert(event.substr(1));
    EXPECT_EQ(locked.size(), c.locks_taken);
  }
}

// A lock file of a live run on a folder the run must change: waited for as a lock is, and
// left as it is when the wait runs out.
TEST(RunLocksTest, ALockFileOfAnotherRunIsWaitedFor) {
  TestRun free_run;
  AddRunFiles(free_run);
  const Ended clean = RunToItsEnd(free_run);
  const std::string lock_line = "7 memory\r\n";
  for (const Locked& locked : kLockedThings) {
    if (std::string_view(locked.path) != "/bbs/files" && std::string_view(locked.path) != "/bbs") {
      continue;  // the folders
    }
    SCOPED_TRACE(locked.name);
    const std::string lock_file = std::string(locked.path) + "/ZANDREL.LCK";
    const std::string waiting = "Waiting for another run: " + std::string(locked.shown) + "\n";
    for (const bool released : {true, false}) {
      SCOPED_TRACE(released ? "released during the wait" : "kept");
      TestRun t;
      AddRunFiles(t);
      t.fs.RefuseLocks();
      t.fs.AddFile(lock_file, lock_line);
      t.fs.StartProcess(7);
      t.run.lock_wait = 2s;
      t.fs.OnPause([&] {
        if (released) t.fs.Remove(lock_file);
        return true;
      });
      const Ended ended = RunToItsEnd(t);
      EXPECT_NE(ended.transcript.find(waiting), std::string::npos) << ended.transcript;
      if (released) {
        EXPECT_EQ(ended.exit_code, 0);
        EXPECT_EQ(ended.files.count(lock_file), 0u);
        EXPECT_EQ(ended.files.at("/bbs/files/utils.dir"), clean.files.at("/bbs/files/utils.dir"));
        continue;
      }
      EXPECT_EQ(ended.exit_code, platform::kSharingViolation);
      EXPECT_EQ(ended.files.at(lock_file), lock_line);
      EXPECT_EQ(ended.files.at("/bbs/files/utils.dir"), OldDirFile());
      EXPECT_EQ(ended.files.at("/bbs/TEMP.OUT"), kOldAnnouncement);
      EXPECT_EQ(t.fs.PausedFor(), 2s);
    }
  }
}

// A configuration or log put at its name by a rename while the run waits for its lock (a log
// rotation) is the one read or written: each is opened once its lock is held.
TEST(RunLocksTest, AConfigurationReplacedDuringTheWaitIsReadAsItIsAfterIt) {
  TestRun t;
  AddRunFiles(t);
  std::unique_ptr<HeldLock> other;
  ASSERT_EQ(t.fs.Lock("/bbs/zandrel.cfg", 0ms, other), platform::kOk);
  t.fs.OnLockWait([&](const std::string&) {
    t.fs.AddFile("/bbs/zandrel.cfg",
                 "IN inbound\r\nLOG other.log\r\nAREA files/utils.dir UTILS Hub\r\n");
    other.reset();
  });
  const Ended ended = RunToItsEnd(t);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.files.at("/bbs/zandrel.log"), kOldLog);
  const auto log = ended.files.find("/bbs/other.log");
  ASSERT_NE(log, ended.files.end());
  EXPECT_NE(log->second.find("+ Adding U1      .ZIP"), std::string::npos) << log->second;
}

TEST(RunLocksTest, ALogReplacedDuringTheWaitIsWrittenAsItIsAfterIt) {
  TestRun t;
  AddRunFiles(t);
  std::unique_ptr<HeldLock> other;
  ASSERT_EQ(t.fs.Lock("/bbs/zandrel.log", 0ms, other), platform::kOk);
  t.fs.OnLockWait([&](const std::string&) {
    t.fs.AddFile("/bbs/zandrel.log", "rotated\r\n\x1A");
    other.reset();
  });
  const Ended ended = RunToItsEnd(t);
  EXPECT_EQ(ended.exit_code, 0);
  const std::string& log = ended.files.at("/bbs/zandrel.log");
  EXPECT_TRUE(log.starts_with("rotated\r\n\r\nBegin Run")) << log;
  EXPECT_NE(log.find("+ Adding U1      .ZIP"), std::string::npos) << log;
}

}  // namespace
}  // namespace zandrel
