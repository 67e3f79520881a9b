#include "report/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using testing::FailureNumberOf;
using testing::TestRun;

// A run whose log is open as /RUN.LOG.
struct LoggedRun : TestRun {
  LoggedRun() {
    run.RunLog = CreateText(files, "/RUN.LOG");
    run.LogEnabled = true;
  }
};

TEST(RunLogTest, BeginLineAtAKnownMoment) {
  LoggedRun t;
  // The date is year, month, day and weekday, with weekday 0 for Sunday, so 2 gives Tuesday.
  t.fs.SetClock({9, 5, 3}, {1996, 3, 5, 2});
  LogBeginRun(t.run);
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
            "\r\nBegin Run - Zandrel v2.6f\xE1 at 09:05:03 Tuesday, March 5, 1996\r\n");
  EXPECT_TRUE(t.run.LogEnabled);
}

TEST(RunLogTest, EndLineClosesTheLog) {
  LoggedRun t;
  t.fs.SetClock({23, 59, 59}, {2009, 9, 30, 3});
  LogLine(t.run, "+ Adding NEWUTIL.ZIP");
  LogEndRun(t.run);
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
            "+ Adding NEWUTIL.ZIP\r\n"
            "End Run   - Zandrel v2.6f\xE1 at 23:59:59 Wednesday, September 30, 2009\r\n");
  EXPECT_FALSE(t.run.LogEnabled);
  EXPECT_EQ(t.run.RunLog, nullptr);
  // With RunLog now null, a further line has to be dropped quietly instead of reaching the file.
  LogLine(t.run, "not written");
  EXPECT_EQ(t.fs.Contents("/RUN.LOG").find("not written"), std::string::npos);
}

TEST(RunLogTest, FailedWriteOfTheEndLineEndsTheRun) {
  LoggedRun t;
  // Set after the constructor has created the log, so only the writes of the end line fail.
  t.fs.FailWrites(platform::kDiskFull);
  EXPECT_EQ(FailureNumberOf([&] { LogEndRun(t.run); }), platform::kDiskFull);
  CloseLogQuietly(t.run);  // what the end of the run does next
  EXPECT_FALSE(t.run.LogEnabled);
}

// The last lines of a run that did not complete; a log that cannot take them, or none at
// all, changes nothing, and the run's end goes on.
TEST(RunLogTest, LinesOfARunThatDidNotComplete) {
  const platform::RunFailed on_a_file{platform::kDiskFull, 0x3B3AE117u, "/srv/bbs/UTILS.DIR",
                                      "No space left on device"};
  const platform::RunFailed out_of_memory{platform::kOutOfMemory, 0x12345678u};
  const struct Case {
    const char* name;
    const char* report;  // nullptr: the break key stopped the run
    const platform::RunFailed* failed;
    std::string logged;
  } cases[] = {
      {"a file's failure", "Runtime error 101 at 3B3A:E117.", &on_a_file,
       "* Runtime error 101 at 3B3A:E117.\r\n"
       "* Failed on: /srv/bbs/UTILS.DIR (No space left on device)\r\n"},
      {"a failure of no file", "Runtime error 203 at 1234:5678.", &out_of_memory,
       "* Runtime error 203 at 1234:5678.\r\n"},
      {"the break key", nullptr, nullptr, "* Run broken off.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto end = [&c](RunContext& run) {
      if (c.report == nullptr) {
        LogRunBrokenOff(run);
      } else {
        LogFailure(run, c.report, *c.failed);
      }
    };
    LoggedRun t;
    LogLine(t.run, "+ Adding NEWUTIL.ZIP to AREA UTILS");
    end(t.run);
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "+ Adding NEWUTIL.ZIP to AREA UTILS\r\n" + c.logged);

    LoggedRun full;
    full.fs.FailWrites(platform::kDiskFull);
    end(full.run);  // no failure escapes
    CloseLogQuietly(full.run);
    EXPECT_FALSE(full.run.LogEnabled);
    EXPECT_EQ(full.fs.Contents("/RUN.LOG"), "");

    TestRun none;
    end(none.run);
    EXPECT_FALSE(none.fs.Exists("/RUN.LOG"));
  }
}

// A run whose log /RUN.LOG, which other runs share, is open as OpenRunLog leaves it: its lock
// let go of, to be taken again for each line. Another run's lock of it is `other`.
struct SharedLogRun : TestRun {
  SharedLogRun() {
    fs.AddFile("/RUN.LOG", "earlier\r\n");
    run.settings.LogPath = "RUN.LOG";
    run.lock_wait = 300s;
    platform::Status error;
    run.RunLog = TryAppendText(files, "/RUN.LOG", "", error);
    EXPECT_EQ(fs.Lock("/RUN.LOG", 0ms, run.RunLogLock), platform::kOk);
    run.RunLogLock->Release();
    run.LogEnabled = true;
  }
  void OtherRunTakesTheLog() { EXPECT_EQ(fs.Lock("/RUN.LOG", 0ms, other), platform::kOk); }

  std::unique_ptr<platform::HeldLock> other;
};

// Each line in a turn of its own, and the lines of one event (the begin, a failure) in one
// turn and one write: the lock is held for the write only, and let go of between lines.
TEST(RunLogTest, EachLineAndEachEventIsWrittenInATurnOfItsOwn) {
  SharedLogRun t;
  t.run.unlocked = {"zandrel.cfg"};
  const std::uint64_t writes = t.fs.WriteCount();
  LogBeginRun(t.run);
  LogLine(t.run, "+ Adding NEWUTIL.ZIP to AREA UTILS");
  LogFailure(t.run, "Runtime error 101 at 3B3A:E117.",
             platform::RunFailed{platform::kDiskFull, 0x3B3AE117u, "/srv/bbs/UTILS.DIR",
                                 "No space left on device"});
  EXPECT_EQ(t.fs.WriteCount() - writes, 3u);
  EXPECT_FALSE(t.fs.IsLocked("/RUN.LOG"));
  EXPECT_EQ(t.fs.LockEvents(),
            (std::vector<std::string>{"+/RUN.LOG", "-/RUN.LOG", "+/RUN.LOG", "-/RUN.LOG",
                                      "+/RUN.LOG", "-/RUN.LOG", "+/RUN.LOG", "-/RUN.LOG"}));
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
            "earlier\r\n"
            "\r\nBegin Run - Zandrel v2.6f\xE1 at 00:00:00 Tuesday, January 1, 1980\r\n"
            "* Not locked: zandrel.cfg\r\n"
            "+ Adding NEWUTIL.ZIP to AREA UTILS\r\n"
            "* Runtime error 101 at 3B3A:E117.\r\n"
            "* Failed on: /srv/bbs/UTILS.DIR (No space left on device)\r\n");
  EXPECT_EQ(t.Transcript(), "");
}

// A full disk that cuts a line short: the line is taken back whole, the run ends with the
// disk's failure, and the failure's lines follow the lines before it, whole, in their turn.
TEST(RunLogTest, ALineCutShortIsTakenBackAndTheFailureWrittenWhole) {
  using Shape = testing::MemoryPlatform::ShortWrite;
  for (const Shape shape : {Shape::kOneByte, Shape::kHalf}) {
    SharedLogRun t;
    LogLine(t.run, "* Directory = FILES/UTILS.DIR");
    t.fs.ShortenWrite(t.fs.WriteCount() + 1, shape);
    EXPECT_EQ(FailureNumberOf([&] { LogLine(t.run, "+ Adding NEWUTIL.ZIP to AREA UTILS"); }),
              platform::kDiskFull);
    EXPECT_FALSE(t.fs.IsLocked("/RUN.LOG"));
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "earlier\r\n* Directory = FILES/UTILS.DIR\r\n");
    LogFailure(t.run, "Runtime error 101 at 3B3A:E117.",
               platform::RunFailed{platform::kDiskFull, 0x3B3AE117u, "/RUN.LOG",
                                   "No space left on device"});
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
              "earlier\r\n* Directory = FILES/UTILS.DIR\r\n"
              "* Runtime error 101 at 3B3A:E117.\r\n"
              "* Failed on: /RUN.LOG (No space left on device)\r\n");
  }
}

// An event's turn (a group's record lines) takes the lock once for its lines, each still in
// the file as soon as it is logged; a line cut short in it is taken back, and the turn let go
// of as the failure ends the run, so that the failure's lines get a turn of their own.
TEST(RunLogTest, AnEventsTurnHoldsTheLockAcrossItsLinesEachWrittenAtOnce) {
  SharedLogRun t;
  {
    const LogEventTurn turn(t.run);
    EXPECT_TRUE(t.fs.IsLocked("/RUN.LOG"));
    LogLine(t.run, "* Directory = FILES/UTILS.DIR");
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "earlier\r\n* Directory = FILES/UTILS.DIR\r\n");
    LogLine(t.run, "+ Adding NEWUTIL.ZIP to AREA UTILS");
    EXPECT_TRUE(t.fs.IsLocked("/RUN.LOG"));
  }
  EXPECT_EQ(t.fs.LockEvents(),
            (std::vector<std::string>{"+/RUN.LOG", "-/RUN.LOG", "+/RUN.LOG", "-/RUN.LOG"}));
  const std::string before = t.fs.Contents("/RUN.LOG");
  EXPECT_EQ(before,
            "earlier\r\n* Directory = FILES/UTILS.DIR\r\n+ Adding NEWUTIL.ZIP to AREA UTILS\r\n");

  EXPECT_EQ(FailureNumberOf([&] {
              const LogEventTurn turn(t.run);
              LogLine(t.run, "* Directory = FILES/GAMES.DIR");
              t.fs.ShortenWrite(t.fs.WriteCount() + 1, testing::MemoryPlatform::ShortWrite::kHalf);
              LogLine(t.run, "+ Adding TETRIX.ZIP to AREA GAMES");
            }),
            platform::kDiskFull);
  EXPECT_FALSE(t.fs.IsLocked("/RUN.LOG"));
  LogLineQuietly(t.run, "* DirFile Not Updated: FILES/GAMES.DIR");
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"), before +
                                           "* Directory = FILES/GAMES.DIR\r\n"
                                           "* DirFile Not Updated: FILES/GAMES.DIR\r\n");

  // Without a locked log there are no turns: its lines are written as they come.
  LoggedRun unlocked;
  {
    const LogEventTurn turn(unlocked.run);
    LogLine(unlocked.run, "+ Adding NEWUTIL.ZIP to AREA UTILS");
  }
  EXPECT_EQ(unlocked.fs.Contents("/RUN.LOG"), "+ Adding NEWUTIL.ZIP to AREA UTILS\r\n");
  EXPECT_TRUE(unlocked.fs.LockEvents().empty());
}

// Another run writing its line: waited for unseen. One that keeps the log longer than that
// is waited for on the screen, up to the run's lock wait: then failure 32, the line not
// written; the break key ends that wait. The lines of a run's end wait unseen only, and are
// left out when the log's turn does not come: no failure escapes, nothing shows.
TEST(RunLogTest, AnotherRunsTurnIsWaitedForUnseenThenOnTheScreen) {
  const struct Case {
    const char* name;
    std::chrono::seconds lock_wait;
    int let_go_after_pauses;  // 0: at the unseen wait; -1: never
    int failure;
    std::string transcript;
    std::chrono::milliseconds paused;
  } cases[] = {
      {"let go of during the unseen wait", 300s, 0, 0, "", 0ms},
      {"let go of during the wait on the screen", 300s, 3, 0, "Waiting for another run: RUN.LOG\n",
       60ms},
      {"kept past the lock wait", 2s, -1, platform::kSharingViolation,
       "Waiting for another run: RUN.LOG\n", 1000ms},
      {"kept, and no lock wait", 0s, -1, platform::kSharingViolation, "", 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedLogRun t;
    t.run.lock_wait = c.lock_wait;
    t.OtherRunTakesTheLog();
    int waits = 0;
    t.fs.OnLockWait([&](const std::string& locked) {
      EXPECT_EQ(locked, "/RUN.LOG");
      ++waits;
      if (c.let_go_after_pauses == 0) t.other.reset();
    });
    int pauses = 0;
    t.fs.OnPause([&] {
      if (++pauses == c.let_go_after_pauses) t.other.reset();
      return true;
    });
    EXPECT_EQ(FailureNumberOf([&] { LogLine(t.run, "+ Adding NEWUTIL.ZIP to AREA UTILS"); }),
              c.failure);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(t.Transcript(), c.transcript);
    EXPECT_EQ(t.fs.PausedFor(), c.paused);
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
              c.failure == 0 ? "earlier\r\n+ Adding NEWUTIL.ZIP to AREA UTILS\r\n" : "earlier\r\n");
    EXPECT_EQ(t.fs.IsLocked("/RUN.LOG"), t.other != nullptr);
    if (t.other) {
      LogRunBrokenOff(t.run);
      LogFailure(t.run, "Runtime error 032 at 3B3A:E117.",
                 platform::RunFailed{platform::kSharingViolation, 0x3B3AE117u});
      EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "earlier\r\n");
      EXPECT_EQ(t.Transcript(), c.transcript);
      EXPECT_EQ(waits, 3);
    }
  }

  SharedLogRun t;
  bool pressed = false;
  testing::RecordingDisplay display;
  Console console(display, [&] { return pressed; });
  RunContext run(t.files, console, {});
  run.settings.LogPath = "RUN.LOG";
  run.RunLog = std::move(t.run.RunLog);
  run.RunLogLock = std::move(t.run.RunLogLock);
  run.LogEnabled = true;
  t.OtherRunTakesTheLog();
  t.fs.OnPause([&] {
    pressed = true;
    return false;
  });
  EXPECT_EQ(testing::StopCodeOf([&] { LogLine(run, "+ Adding NEWUTIL.ZIP to AREA UTILS"); }),
            kBreakExitCode);
  EXPECT_EQ(display.transcript, "Waiting for another run: RUN.LOG\n^C\n");
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "earlier\r\n");
}

// Control bytes, which only data brings, reach the log as a caret and a letter; every other
// byte as it is.
TEST(RunLogTest, ControlBytesAreWrittenInCaretNotation) {
  const struct Case {
    std::string line;
    std::string logged;
  } cases[] = {
      {"+ Adding U.ZIP to AREA UTILS", "+ Adding U.ZIP to AREA UTILS"},
      {"Desc \x1B[31mred\x07", "Desc ^[[31mred^G"},
      {std::string("a\0b\x01\x1F\x7F", 6), "a^@b^A^_^?"},
      {"Gr\xE1\xFF \x80", "Gr\xE1\xFF \x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CaretNotation(c.line));
    EXPECT_EQ(CaretNotation(c.line), c.logged);
    LoggedRun t;
    LogLine(t.run, c.line);
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"), c.logged + "\r\n");
  }
}

// The clock text ends in a space, which separates it from the date in the log lines. Hours and
// minutes are padded to two digits, the day of the month is not.
TEST(RunLogTest, ClockAndDateTexts) {
  struct Case {
    platform::TimeOfDay time;
    platform::CalendarDate date;
    std::string clock, long_date;
  } cases[] = {
      {{9, 5, 3}, {1996, 3, 5, 2}, "09:05:03 ", "Tuesday, March 5, 1996"},
      {{0, 0, 0}, {2000, 1, 1, 6}, "00:00:00 ", "Saturday, January 1, 2000"},
      {{0, 59, 9}, {2009, 9, 30, 3}, "00:59:09 ", "Wednesday, September 30, 2009"},
      {{12, 10, 10}, {1999, 12, 31, 5}, "12:10:10 ", "Friday, December 31, 1999"},
      {{23, 7, 58}, {2024, 2, 4, 0}, "23:07:58 ", "Sunday, February 4, 2024"},
      {{1, 2, 3}, {2023, 11, 20, 1}, "01:02:03 ", "Monday, November 20, 2023"},
      {{4, 5, 6}, {2025, 5, 15, 4}, "04:05:06 ", "Thursday, May 15, 2025"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_date);
    TestRun t;
    t.fs.SetClock(c.time, c.date);
    EXPECT_EQ(ClockText(t.fs), c.clock);
    EXPECT_EQ(LongDateText(t.fs), c.long_date);
  }
}

// The weekday stays at 3 for every month, although 10 February 2001 was a Saturday: the text takes
// the weekday from the clock and does not work it out from the date.
TEST(RunLogTest, MonthNamesInOrder) {
  const char* const names[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    TestRun t;
    t.fs.SetClock({}, {2001, month, 10, 3});
    EXPECT_EQ(LongDateText(t.fs), std::string("Wednesday, ") + names[month - 1] + " 10, 2001");
  }
}

TEST(RunLogTest, TwoDigits) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {{0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {59, "59"}, {99, "99"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(TwoDigits(c.number), c.text);
  }
}

}  // namespace
}  // namespace zandrel
