#include "report/run_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_run.h"
#include "support/dos_calls.h"

namespace zandrel {
namespace {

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
  LogLine(t.run, "not written");
  EXPECT_EQ(t.fs.Contents("/RUN.LOG").find("not written"), std::string::npos);
}

TEST(RunLogTest, FailedWriteOfTheEndLineEndsTheRun) {
  LoggedRun t;
  t.fs.FailWrites(platform::kDiskFull);
  EXPECT_EQ(FailureNumberOf([&] { LogEndRun(t.run); }), platform::kDiskFull);
  CloseLogQuietly(t.run);  // what the end of the run does next
  EXPECT_FALSE(t.run.LogEnabled);
}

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
