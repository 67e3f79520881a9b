#include "common/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/test_run.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using platform::HeldLock;
using platform::LockScope;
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
    EXPECT_EQ(t_.fs.Lock("/bbs/zandrel.cfg", LockScope::kItself, 0ms, other_), platform::kOk);
    t_.fs.OnLockWait([this](const std::string&) { ++waits_; });
  }

  // The failure number of taking the configuration's lock, 0 when it was taken.
  int Take() {
    return testing::FailureNumberOf(
        [&] { lock_ = TakeLock(t_.run, "/BBS/ZANDREL.CFG", LockScope::kItself, "zandrel.cfg"); });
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
  ASSERT_EQ(t.fs.Lock("/bbs/zandrel.cfg", LockScope::kItself, 0ms, other), platform::kOk);
  t.run.lock_wait = 0s;
  EXPECT_EQ(testing::FailureNumberOf(
                [&] { TakeLock(t.run, "/BBS/ZANDREL.CFG", LockScope::kItself, "zandrel.cfg"); }),
            platform::kSharingViolation);
  EXPECT_EQ(t.Transcript(), "");
}

TEST_F(TakeLockTest, AFileSystemWithoutLocksLetsTheRunGoOn) {
  t_.fs.RefuseLocks();
  EXPECT_EQ(Take(), 0);
  EXPECT_EQ(lock_, nullptr);
  EXPECT_EQ(t_.Transcript(), "");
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
    const std::optional<int> code = testing::StopCodeOf(
        [&] { TakeLock(run, "/BBS/ZANDREL.CFG", LockScope::kItself, "zandrel.cfg"); });
    EXPECT_EQ(code, kBreakExitCode);
    EXPECT_EQ(display.transcript, "Waiting for another run: zandrel.cfg\n^C\n");
    EXPECT_EQ(t_.fs.IsLocked("/bbs/zandrel.cfg"), !released);
  }
}

}  // namespace
}  // namespace zandrel
