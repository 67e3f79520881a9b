#include "common/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_files.h"
#include "platform/copy_on_write_platform.h"
#include "platform/terminal.h"
#include "support/captured_stream.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using dos::LockScope;
using platform::HeldLock;
using testing::TestRun;

TEST(ParseLockWaitTest, TakesWholeSecondsOnly) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> wait;
  };
  const Case cases[] = {
      {"300", 300s},
      {"0", 0s},
      {"007", 7s},
      {"", std::nullopt},
      {"1.5", {}},
      {"-1", {}},
      {"+5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"5s", {}},
      {"0x10", {}},
      {"five", {}},
      // As good as endless: the longest wait there is.
      {"99999999999999999999999", std::chrono::seconds(100ll * 365 * 24 * 3600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ParseLockWait(c.text), c.wait);
  }
}

class TakeLockTest : public ::testing::Test {
 protected:
  TakeLockTest() {
    t_.fs.AddFile("/bbs/zandrel.cfg", "IN x\r\n");
    t_.run.lock_wait = 1s;
    // Another run holds the configuration.
    EXPECT_EQ(t_.fs.Lock("/bbs/zandrel.cfg", 0ms, other_), platform::kOk);
    t_.fs.OnLockWait([this](const std::string&) { ++waits_; });
  }

  // The failure number of taking the configuration's lock, 0 when it was taken.
  int Take() {
    return testing::FailureNumberOf([&] {
      lock_ = TakeLock(t_.run, Named(t_.run.files, "/BBS/ZANDREL.CFG"), LockScope::kItself,
                       "zandrel.cfg");
    });
  }

  TestRun t_;
  std::unique_ptr<HeldLock> other_;
  std::unique_ptr<HeldLock> lock_;
  int waits_ = 0;
};

TEST_F(TakeLockTest, AFreeLockIsTakenWithoutAWord) {
  other_.reset();
  EXPECT_EQ(Take(), 0);
  EXPECT_NE(lock_, nullptr);
  EXPECT_TRUE(t_.fs.IsLocked("/bbs/zandrel.cfg"));
  EXPECT_EQ(t_.Transcript(), "");
  EXPECT_EQ(waits_, 0);
  lock_.reset();
  EXPECT_FALSE(t_.fs.IsLocked("/bbs/zandrel.cfg"));
}

TEST_F(TakeLockTest, AHeldLockIsWaitedForOnOneScreenLine) {
  t_.fs.OnLockWait([this](const std::string& locked) {
    EXPECT_EQ(locked, "/bbs/zandrel.cfg");
    EXPECT_EQ(t_.display.shown, 1);  // the line is on the screen before the wait begins
    ++waits_;
    other_.reset();  // the other run ends during the wait
  });
  EXPECT_EQ(Take(), 0);
  EXPECT_NE(lock_, nullptr);
  EXPECT_EQ(waits_, 1);
  EXPECT_EQ(t_.Transcript(), "Waiting for another run: zandrel.cfg\n");
}

TEST_F(TakeLockTest, AWaitThatRunsOutEndsTheRunWithFailure32) {
  EXPECT_EQ(Take(), platform::kSharingViolation);
  EXPECT_EQ(waits_, 1);  // one wait for the whole time
  EXPECT_EQ(t_.Transcript(), "Waiting for another run: zandrel.cfg\n");

  // No wait at all: the failure at once, and nothing on the screen.
  TestRun t;
  t.fs.AddFile("/bbs/zandrel.cfg", "IN x\r\n");
  std::unique_ptr<HeldLock> other;
  ASSERT_EQ(t.fs.Lock("/bbs/zandrel.cfg", 0ms, other), platform::kOk);
  t.run.lock_wait = 0s;
  EXPECT_EQ(testing::FailureNumberOf([&] {
              TakeLock(t.run, Named(t.run.files, "/BBS/ZANDREL.CFG"), LockScope::kItself,
                       "zandrel.cfg");
            }),
            platform::kSharingViolation);
  EXPECT_EQ(t.Transcript(), "");
}

// The file is used unlocked, and the run keeps its name for the log; no lock file stands in.
TEST_F(TakeLockTest, AFileSystemWithoutLocksLetsTheRunGoOn) {
  t_.fs.RefuseLocks();
  EXPECT_EQ(Take(), 0);
  EXPECT_EQ(lock_, nullptr);
  EXPECT_EQ(t_.Transcript(), "");
  EXPECT_EQ(t_.run.unlocked, std::vector<std::string>{"zandrel.cfg"});
  EXPECT_FALSE(t_.fs.Exists("/bbs/ZANDREL.LCK"));
}

// Also when the other run lets go during that wait: the run stops, and lets go of the lock it
// got.
TEST_F(TakeLockTest, TheBreakKeyEndsAWait) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released during the wait" : "kept");
    testing::RecordingDisplay display;
    bool pressed = false;
    Console console(display, [&] { return pressed; });
    RunContext run(t_.files, console, {});
    run.lock_wait = 300s;
    t_.fs.OnLockWait([&](const std::string&) {
      pressed = true;
      if (released) other_.reset();
    });
    const std::optional<int> code = testing::StopCodeOf([&] {
      TakeLock(run, Named(run.files, "/BBS/ZANDREL.CFG"), LockScope::kItself, "zandrel.cfg");
    });
    EXPECT_EQ(code, kBreakExitCode);
    EXPECT_EQ(display.transcript, "Waiting for another run: zandrel.cfg\n^C\n");
    EXPECT_EQ(t_.fs.IsLocked("/bbs/zandrel.cfg"), !released);
  }
}

// The configuration's turn: its file's lock, then its name's, within one wait and on one
// screen line. Another run that holds the name (it read the file an editor has since replaced)
// is waited for as one that holds the file; a run that gives up holds neither. Where names
// cannot be locked the file's lock stands alone and the log says nothing; where the file
// cannot be locked its name is not asked for, and the log says so once.
TEST(FileAndNameLockTest, TheNameIsTakenAfterTheFileAndHeldWithIt) {
  enum class Held { kNothing, kFile, kName };
  struct Case {
    const char* name;
    Held held;
    bool released;  // by the other run during the wait
    bool names_refused;
    bool all_refused;
    int failure;
    bool name_locked;  // when taken
    const char* shown;
    std::vector<std::string> unlocked;
  };
  const std::string waiting = "Waiting for another run: zandrel.cfg\n";
  const Case cases[] = {
      {"free", Held::kNothing, false, false, false, 0, true, "", {}},
      {"its name held, let go", Held::kName, true, false, false, 0, true, waiting.c_str(), {}},
      {"its name held, kept", Held::kName, false, false, false, 32, false, waiting.c_str(), {}},
      {"its file held, kept", Held::kFile, false, false, false, 32, false, waiting.c_str(), {}},
      {"no locks of names", Held::kNothing, false, true, false, 0, false, "", {}},
      {"no locks at all", Held::kNothing, false, false, true, 0, false, "", {"zandrel.cfg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    t.fs.AddFile("/bbs/zandrel.cfg", "IN x\r\n");
    t.run.lock_wait = 1s;
    t.fs.RefuseNameLocks(c.names_refused);
    t.fs.RefuseLocks(c.all_refused);
    std::unique_ptr<HeldLock> other;
    if (c.held == Held::kFile) {
      ASSERT_EQ(t.fs.Lock("/bbs/zandrel.cfg", 0ms, other), platform::kOk);
    }
    if (c.held == Held::kName) {
      ASSERT_EQ(t.fs.LockName("/bbs/zandrel.cfg", 0ms, other), platform::kOk);
    }
    int waits = 0;
    t.fs.OnLockWait([&](const std::string&) {
      ++waits;
      if (c.released) other.reset();
    });
    std::unique_ptr<HeldLock> lock;
    EXPECT_EQ(testing::FailureNumberOf([&] {
                lock = TakeLock(t.run, Named(t.run.files, "/BBS/ZANDREL.CFG"),
                                LockScope::kItselfAndName, "zandrel.cfg");
              }),
              c.failure);
    EXPECT_EQ(t.Transcript(), c.shown);
    EXPECT_EQ(waits, c.held == Held::kNothing ? 0 : 1);  // one wait for the whole time
    EXPECT_EQ(t.run.unlocked, c.unlocked);
    if (c.failure == 0) {
      EXPECT_EQ(lock != nullptr, !c.all_refused);
      EXPECT_EQ(t.fs.IsLocked("/bbs/zandrel.cfg"), !c.all_refused);
      EXPECT_EQ(t.fs.IsNameLocked("/bbs/zandrel.cfg"), c.name_locked);
      lock.reset();
    }
    // Nothing of this run's is held any more.
    other.reset();
    EXPECT_FALSE(t.fs.IsLocked("/bbs/zandrel.cfg"));
    EXPECT_FALSE(t.fs.IsNameLocked("/bbs/zandrel.cfg"));
    // A held file keeps its name from being asked for: a run holding a name never waits for
    // a file.
    if (c.held == Held::kFile) {
      for (const std::string& event : t.fs.LockEvents()) {
        EXPECT_FALSE(event.starts_with("+name:")) << event;
      }
    }
  }
}

// The name a link leads to is the one locked, so that the runs that reach one configuration
// by a link and by its own name take turns on it.
TEST(FileAndNameLockTest, ALinkedConfigurationLocksTheNameItLeadsTo) {
  TestRun t;
  t.fs.AddFile("/etc/zandrel/net.cfg", "IN x\r\n");
  t.fs.AddLink("/bbs/zandrel.cfg", "/etc/zandrel/net.cfg");
  t.run.lock_wait = 0s;
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(testing::FailureNumberOf([&] {
              lock = TakeLock(t.run, Named(t.run.files, "/BBS/ZANDREL.CFG"),
                              LockScope::kItselfAndName, "zandrel.cfg");
            }),
            0);
  EXPECT_TRUE(t.fs.IsNameLocked("/etc/zandrel/net.cfg"));
  std::unique_ptr<HeldLock> other;
  EXPECT_EQ(t.fs.LockName("/etc/zandrel/net.cfg", 0ms, other), platform::kSharingViolation);
}

// Where the file system offers no locks, a folder is locked with a lock file in it.
class LockFileTest : public ::testing::Test {
 protected:
  static constexpr const char* kLockFile = "/bbs/files/ZANDREL.LCK";

  LockFileTest() {
    t_.fs.RefuseLocks();
    t_.fs.AddFile("/bbs/files/utils.dir", "");
    t_.run.lock_wait = 1s;
  }

  // The failure number of taking the lock of utils.dir's folder, 0 when it was taken.
  int Take() {
    return testing::FailureNumberOf([&] {
      lock_ = TakeLock(t_.run, Named(t_.run.files, "/BBS/FILES/UTILS.DIR"),
                       LockScope::kHoldingFolder, "FILES/UTILS.DIR");
    });
  }
  bool Listed(std::string_view name) {
    for (const dos::DirEntry& entry : t_.files.FindFiles("/BBS/FILES/*.*")) {
      if (entry.name() == name) return true;
    }
    return false;
  }

  TestRun t_;
  std::unique_ptr<HeldLock> lock_;
};

// Made in the folder that is written (a link's target's), holding this process and host,
// seen by the folder's searches while it stands, and gone with the lock.
TEST_F(LockFileTest, IsMadeForTheLockAndRemovedWithIt) {
  struct Case {
    const char* name;
    const char* path;
    const char* lock_file;
  };
  const Case cases[] = {
      {"a directory file", "/BBS/FILES/UTILS.DIR", kLockFile},
      {"a link to one", "/BBS/FILES/LINKED.DIR", "/srv/lists/ZANDREL.LCK"},
      {"TEMP.OUT, not there yet", "TEMP.OUT", "/bbs/ZANDREL.LCK"},
  };
  t_.fs.AddFile("/srv/lists/linked.dir", "");
  t_.fs.AddLink("/bbs/files/linked.dir", "/srv/lists/linked.dir");
  t_.fs.SetCurrentFolder("/bbs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::FailureNumberOf([&] {
                lock_ = TakeLock(t_.run, Named(t_.run.files, c.path), LockScope::kHoldingFolder,
                                 c.path);
              }),
              0);
    EXPECT_NE(lock_, nullptr);
    EXPECT_EQ(t_.fs.Contents(c.lock_file), "4242 memory\r\n");
    if (std::string_view(c.lock_file) == kLockFile) {
      EXPECT_TRUE(Listed("ZANDREL.LCK"));
    }
    lock_.reset();
    EXPECT_FALSE(t_.fs.Exists(c.lock_file));
    EXPECT_FALSE(Listed("ZANDREL.LCK"));
  }
  EXPECT_EQ(t_.Transcript(), "");
  EXPECT_TRUE(t_.fs.LockEvents().empty());
  EXPECT_EQ(t_.fs.PausedFor(), 0ms);
}

// One whose process is gone from this host is taken over at once; one that names no holder
// (as an older version left it when it was killed before it wrote its line) once it has stood
// so through a whole wait; any other is waited for, and kept when the wait runs out (failure
// 32) or ends at once when there is none to wait.
TEST_F(LockFileTest, AStaleOneIsTakenOverAndAnyOtherWaitedFor) {
  enum class Then { kTakenAtOnce, kTakenAfterTheWait, kWaitedFor };
  struct Case {
    const char* name;
    const char* bytes;
    Then then;
  };
  const Case cases[] = {
      {"a gone process of this host", "777 memory\r\n", Then::kTakenAtOnce},
      {"a running process of this host", "778 memory\r\n", Then::kWaitedFor},
      {"this very process (another lock of it)", "4242 memory\r\n", Then::kWaitedFor},
      {"a process of another host", "777 elsewhere\r\n", Then::kWaitedFor},
      {"one cut short", "777", Then::kTakenAfterTheWait},
      {"an empty one", "", Then::kTakenAfterTheWait},
      {"no holder's line", "memory 777\r\n", Then::kTakenAfterTheWait},
      {"process 0", "0 memory\r\n", Then::kTakenAfterTheWait},
  };
  for (const std::chrono::seconds wait : {1s, 0s}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", a wait of " + std::to_string(wait.count()) + " s");
      TestRun t;
      t.fs.RefuseLocks();
      t.fs.AddFile("/bbs/files/utils.dir", "");
      t.fs.AddFile(kLockFile, c.bytes);
      t.fs.StartProcess(778);
      t.run.lock_wait = wait;
      std::unique_ptr<HeldLock> lock;
      const int failure = testing::FailureNumberOf([&] {
        lock = TakeLock(t.run, Named(t.run.files, "/BBS/FILES/UTILS.DIR"),
                        LockScope::kHoldingFolder, "FILES/UTILS.DIR");
      });
      const bool waits = c.then != Then::kTakenAtOnce && wait > 0s;
      EXPECT_EQ(t.Transcript(), waits ? "Waiting for another run: FILES/UTILS.DIR\n" : "");
      EXPECT_EQ(t.fs.PausedFor(), waits ? wait : 0s);  // the whole wait, and no longer
      if (c.then == Then::kTakenAtOnce || (c.then == Then::kTakenAfterTheWait && waits)) {
        EXPECT_EQ(failure, 0);
        EXPECT_EQ(t.fs.Contents(kLockFile), "4242 memory\r\n");
        lock.reset();
        EXPECT_FALSE(t.fs.Exists(kLockFile));
        continue;
      }
      EXPECT_EQ(failure, platform::kSharingViolation);
      EXPECT_EQ(t.fs.Contents(kLockFile), c.bytes);
    }
  }
}

// One that names no holder is taken only when it stands so, unchanged, through the whole wait:
// one that gets its line meanwhile (an older version writing it) is another run's, and one
// that changes is looked at anew.
TEST_F(LockFileTest, OneThatNamesNoHolderIsTakenOnlyAfterAWholeWait) {
  struct Case {
    const char* name;
    int at_pause;  // of the 50 of the wait
    const char* then;
  };
  const Case cases[] = {
      {"written whole by a live run", 3, "778 memory\r\n"},
      {"cut anew half way", 25, "77"},
      {"cut anew at the last pause", 50, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    t.fs.RefuseLocks();
    t.fs.AddFile("/bbs/files/utils.dir", "");
    t.fs.AddFile(kLockFile, "");
    t.fs.StartProcess(778);
    t.run.lock_wait = 1s;
    int pauses = 0;
    t.fs.OnPause([&] {
      if (++pauses == c.at_pause) t.fs.AddFile(kLockFile, c.then);
      return true;
    });
    EXPECT_EQ(testing::FailureNumberOf([&] {
                TakeLock(t.run, Named(t.run.files, "/BBS/FILES/UTILS.DIR"),
                         LockScope::kHoldingFolder, "FILES/UTILS.DIR");
              }),
              platform::kSharingViolation);
    EXPECT_EQ(t.fs.PausedFor(), 1s);
    EXPECT_EQ(t.fs.Contents(kLockFile), c.then);
  }
}

// A lock file planted as a link is never followed, written or removed: it is another's.
TEST_F(LockFileTest, ALinkAtItsNameIsWaitedForAndLeftAlone) {
  t_.fs.AddFile("/etc/passwd", "root\r\n");
  t_.fs.AddLink(kLockFile, "/etc/passwd");
  EXPECT_EQ(Take(), platform::kSharingViolation);
  EXPECT_TRUE(t_.fs.IsLink(kLockFile));
  EXPECT_EQ(t_.fs.Contents("/etc/passwd"), "root\r\n");
}

// The holder lets go during the wait, or its process ends without letting go: taken then.
TEST_F(LockFileTest, TheWaitEndsWhenTheHolderLetsGoOrIsGone) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "its process gone");
    TestRun t;
    t.fs.RefuseLocks();
    t.fs.AddFile("/bbs/files/utils.dir", "");
    t.fs.AddFile(kLockFile, "778 memory\r\n");
    t.fs.StartProcess(778);
    t.run.lock_wait = 300s;
    int pauses = 0;
    t.fs.OnPause([&] {
      if (++pauses == 3) {
        if (removed) {
          EXPECT_EQ(t.fs.Remove(kLockFile), platform::kOk);
        } else {
          t.fs.EndProcess(778);
        }
      }
      return true;
    });
    std::unique_ptr<HeldLock> lock;
    EXPECT_EQ(testing::FailureNumberOf([&] {
                lock = TakeLock(t.run, Named(t.run.files, "/BBS/FILES/UTILS.DIR"),
                                LockScope::kHoldingFolder, "FILES/UTILS.DIR");
              }),
              0);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(t.Transcript(), "Waiting for another run: FILES/UTILS.DIR\n");
    EXPECT_EQ(t.fs.Contents(kLockFile), "4242 memory\r\n");
  }
}

TEST_F(LockFileTest, TheBreakKeyEndsTheWaitAtOnce) {
  t_.fs.AddFile(kLockFile, "777 elsewhere\r\n");
  testing::RecordingDisplay display;
  bool pressed = false;
  Console console(display, [&] { return pressed; });
  RunContext run(t_.files, console, {});
  run.lock_wait = 300s;
  t_.fs.OnPause([&] {
    pressed = true;
    return false;
  });
  EXPECT_EQ(testing::StopCodeOf([&] {
              TakeLock(run, Named(run.files, "/BBS/FILES/UTILS.DIR"), LockScope::kHoldingFolder,
                       "FILES/UTILS.DIR");
            }),
            kBreakExitCode);
  EXPECT_EQ(display.transcript, "Waiting for another run: FILES/UTILS.DIR\n^C\n");
  EXPECT_LT(t_.fs.PausedFor(), 1s);
  EXPECT_EQ(t_.fs.Contents(kLockFile), "777 elsewhere\r\n");
}

// Where it cannot be made, the lock fails as the folder's writes would, naming the lock file.
TEST_F(LockFileTest, ALockFileThatCannotBeMadeEndsTheRun) {
  t_.fs.SetReadOnly("/bbs/files");
  EXPECT_EQ(Take(), platform::kAccessDenied);
  t_.fs.SetReadOnly("/bbs/files", false);
  t_.fs.FailWrites(platform::kDiskFull);
  EXPECT_EQ(Take(), platform::kDiskFull);
  EXPECT_FALSE(t_.fs.Exists(kLockFile));  // not left half made
}

// A dry run takes no lock, so it makes no lock file either.
// A cron mail's transcript holds its lines until a block is full: a run that waits for
// another has written every line before the wait, the wait's own line last, whether the wait
// is the file system's lock or a lock file's.
TEST(LockWaitTest, TheTranscriptIsWrittenBeforeTheWaitBegins) {
  for (const bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "a lock file" : "the file system's lock");
    testing::MemoryPlatform fs;
    fs.AddFile("/bbs/files/utils.dir", "");
    std::unique_ptr<HeldLock> other;
    if (lock_file) {
      fs.RefuseLocks();
      fs.AddFile("/bbs/files/ZANDREL.LCK", "777 elsewhere\r\n");
    } else {
      ASSERT_EQ(fs.Lock("/bbs/files", 0ms, other), platform::kOk);
    }
    dos::DosFiles files(fs);
    testing::CapturedStream transcript;
    const std::unique_ptr<platform::Display> display =
        platform::MakeTranscriptDisplay(transcript.stream);
    Console console(*display);
    RunContext run(files, console, {});
    run.lock_wait = 1s;

    std::vector<std::string> seen;  // the transcript at each moment of the wait
    const auto look = [&] { seen.push_back(transcript.All()); };
    fs.OnLockWait([&](const std::string&) { look(); });
    fs.OnPause([&] {
      look();
      return true;
    });
    console.WriteLine("Opening DirFile : FILES/UTILS.DIR");
    console.WriteText("Updating:");
    EXPECT_EQ(testing::FailureNumberOf([&] {
                TakeLock(run, Named(files, "/BBS/FILES/UTILS.DIR"), LockScope::kHoldingFolder,
                         "FILES/UTILS.DIR");
              }),
              platform::kSharingViolation);
    ASSERT_FALSE(seen.empty()) << "no wait";
    for (const std::string& at : seen) {
      EXPECT_EQ(at,
                "Opening DirFile : FILES/UTILS.DIR\nUpdating:Waiting for another run: "
                "FILES/UTILS.DIR\n");
    }
  }
}

// Nor does it lock a name: a dry run beside a real one of its configuration never waits.
TEST(DryRunLockTest, LocksNoConfigurationNorItsName) {
  testing::MemoryPlatform below;
  below.AddFile("/bbs/zandrel.cfg", "IN x\r\n");
  std::unique_ptr<HeldLock> real_run;
  ASSERT_EQ(below.LockName("/bbs/zandrel.cfg", 0ms, real_run), platform::kOk);
  platform::CopyOnWritePlatform layer(below);
  dos::DosFiles files(layer);
  testing::RecordingDisplay display;
  Console console(display);
  RunContext run(files, console, {});
  run.lock_wait = 0s;
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(testing::FailureNumberOf([&] {
              lock = TakeLock(run, Named(run.files, "/BBS/ZANDREL.CFG"), LockScope::kItselfAndName,
                              "zandrel.cfg");
            }),
            0);
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(run.unlocked.empty());
  EXPECT_EQ(below.LockEvents(), std::vector<std::string>{"+name:/bbs/zandrel.cfg"});
}

TEST(DryRunLockTest, MakesNoLockFile) {
  testing::MemoryPlatform below;
  below.RefuseLocks();
  below.AddFile("/bbs/files/utils.dir", "");
  platform::CopyOnWritePlatform layer(below);
  dos::DosFiles files(layer);
  testing::RecordingDisplay display;
  Console console(display);
  RunContext run(files, console, {});
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(testing::FailureNumberOf([&] {
              lock = TakeLock(run, Named(run.files, "/BBS/FILES/UTILS.DIR"),
                              LockScope::kHoldingFolder, "FILES/UTILS.DIR");
            }),
            0);
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(layer.Changes().empty());
  EXPECT_EQ(below.FilePaths(), std::vector<std::string>{"/bbs/files/utils.dir"});
}

}  // namespace
}  // namespace zandrel
