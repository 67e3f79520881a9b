/*
 * Runs the whole program through RunProgram on a file system held in memory, then checks the exit
 * code, the text on standard output, the screen, the log and the files left behind. A test first
 * fills the file system with a configuration, tickets and directory files, makes the run, and only
 * then reads the results back. Most tests take the ready-made parts of a TestRun. Those that need
 * a transcript on a real stream or a dry run build the chain themselves, from platform through
 * DosFiles and Console to RunContext, where each part refers to the one before it and so must be
 * declared after it.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/version.h"
#include "dirfile/dir_record.h"
#include "platform/copy_on_write_platform.h"
#include "platform/terminal.h"
#include "support/builders.h"
#include "support/captured_stream.h"
#include "support/memory_platform.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::OldDirFileBuilder;
using testing::RecordingDisplay;
using testing::TestRun;
using testing::TicketText;

// Rows count from 1, so row 2 starts at index kScreenColumns. Trailing blanks are cut. On a blank
// row find_last_not_of gives npos, npos + 1 wraps to 0, and the erase leaves an empty string,
// which is what the tests compare blank rows with.
std::string RowText(const platform::ScreenCells& screen, int row) {
  const auto at = screen.chars.begin() + (row - 1) * platform::kScreenColumns;
  std::string text(at, at + platform::kScreenColumns);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Column and row both count from 1: column 1 of row 3 is index 2 * kScreenColumns.
int ColourAt(const platform::ScreenCells& screen, int column, int row) {
  return screen.colours[(row - 1) * platform::kScreenColumns + (column - 1)];
}

// Standard output as a string: what RunProgram reports.
class Report {
 public:
  // The stream keeps the addresses of data_ and size_ and updates both members as it grows, so a
  // Report must stay where it was built and not be copied.
  Report() : stream_(open_memstream(&data_, &size_)) {}
  ~Report() {
    // Close before free: closing still flushes into the buffer and may move it, and after that the
    // buffer is the caller's to release.
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string text() {
    // data_ and size_ are only brought up to date by a flush or a close; without this the text
    // could lack the latest writes.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  // Declared last on purpose: members are initialised in this order, so the null and zero above
  // are set before open_memstream gets the addresses and cannot overwrite what it stores.
  std::FILE* stream_;
};

std::string Hex4(unsigned value) {
  char text[5];
  // %04X sets only a least width. The mask keeps the result to four digits, which with the
  // terminator fill the buffer: 0x12345678 gives "5678".
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

TEST(DriverTest, BannerFillsRowsOneToFiveInLightCyan) {
  TestRun t;
  ShowBanner(t.console);
  const auto& screen = t.console.screen();
  // The literal ends right after \xE1 because a hex escape takes in all hex digits that follow it;
  // the credit is therefore appended as a string of its own.
  const std::string first = "[> Zandrel v2.6f\xE1" + std::string(kBannerCredit);
  EXPECT_EQ(RowText(screen, 1), "");
  EXPECT_EQ(RowText(screen, 2), first);
  for (int row = 3; row <= 5; ++row) {
    SCOPED_TRACE(row);
    const std::string text = RowText(screen, row);
    EXPECT_EQ(text, kBannerLines[row - 3]);
    EXPECT_TRUE(text.starts_with("[> "));
    EXPECT_LE(text.size(), 79u);
    EXPECT_EQ(ColourAt(screen, 1, row), 11);
    // With columns counted from 1, the length of the text is also the column of its last
    // character, so the colour is checked at both ends of the row.
    EXPECT_EQ(ColourAt(screen, static_cast<int>(text.size()), row), 11);
  }
  EXPECT_LE(first.size(), 79u);
  EXPECT_EQ(RowText(screen, 6), "");
  EXPECT_EQ(t.console.colour(), 11);
  EXPECT_EQ(t.Transcript(), "\n" + first + "\n" + std::string(kBannerLines[0]) + "\n" +
                                std::string(kBannerLines[1]) + "\n" + std::string(kBannerLines[2]) +
                                "\n\n");
}

TEST(DriverTest, CompleteRunWritesTheBeginAndEndLinesAndEndsInTheProgressWindow) {
  TestRun t;
  // Hour, minute, second, then year, month, day and weekday, where 2 is Tuesday. The clock stands
  // still during the run, so the Begin and End lines below carry the same time.
  t.fs.SetClock({9, 5, 3}, {1996, 3, 5, 2});
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG /RUN.LOG\r\n");
  t.fs.AddFile("/RUN.LOG", "earlier run\r\n");
  // An entry, so the run gets past the scan.
  t.fs.AddFile("/IN/KEEP.TIC", TicketText({"Area x", "x"}));
  Report report;
  EXPECT_EQ(RunProgram(t.run, report.stream()), 0);
  EXPECT_EQ(report.text(), "");
  // The earlier line stays and the new run follows after a blank line. The area is looked up and
  // reported in upper case, and a ticket for an unknown area does not change the exit code of 0.
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"),
            "earlier run\r\n"
            "\r\n"
            "Begin Run - Zandrel v2.6f\xE1 at 09:05:03 Tuesday, March 5, 1996\r\n"
            "* Area not found in config file: X\r\n"
            "End Run   - Zandrel v2.6f\xE1 at 09:05:03 Tuesday, March 5, 1996\r\n");
  EXPECT_FALSE(t.run.LogEnabled);
  EXPECT_EQ(t.console.colour(), 7);
  EXPECT_EQ(RowText(t.console.screen(), 6), "");  // nothing to say in the configuration window
  // Writing one more line shows where the run left the cursor: it must land in row 16, directly
  // under the last progress line in row 15.
  t.console.WriteLine("next");
  EXPECT_EQ(RowText(t.console.screen(), 9), "Reading *.TIC Files....");
  EXPECT_EQ(RowText(t.console.screen(), 15), "Area not found in config file: X");
  EXPECT_EQ(RowText(t.console.screen(), 16), "next");  // below the scan's and resolution's lines
}

// A configuration saved by a Linux editor: comments, DRIVE, DEFAULT, LOG and AREA lines read
// line by line, the same run as with CR LF.
TEST(DriverTest, ConfigurationWithLfLineEndsGivesTheSameRunAsWithCrLf) {
  // DRIVE maps C: to /srv/bbs, and the names are found although their case differs on disk. The
  // first AREA path ends in a backslash and so is a folder, where DEFAULT supplies the file name:
  // /srv/bbs/files/utils/utils.dir. The second names its file directly.
  const std::string lines[] = {
      "; Zandrel configuration",
      "DRIVE C: /srv/bbs",
      "IN C:\\INBOUND   ; received files",
      "DEFAULT AREANAME.DIR",
      "LOG C:\\LOGS\\ZANDREL.LOG",
      ";AREA C:\\OLD NOTHIS",
      "AREA C:\\FILES\\UTILS\\ UTILS Utils_Hub",
      "AREA C:\\FILES\\GAMES.DIR GAMES Game_Hub",
  };
  struct Outcome {
    int code;
    std::string transcript;
    std::vector<std::pair<std::string, std::string>> files;
  };
  // Builds a fresh TestRun for each line end. The tickets are the same in both runs, so the
  // configuration's line ends are the only difference.
  const auto run_with = [&](std::string_view line_end) {
    TestRun t;
    std::string config;
    for (const std::string& line : lines) config += line + std::string(line_end);
    t.fs.AddFile("/ZANDREL.CFG", config);
    t.fs.AddFile("/srv/bbs/inbound/a.tic",
                 TicketText({"Area utils", "File new.zip", "Desc New", "x"}));
    t.fs.AddFile("/srv/bbs/inbound/b.tic",
                 TicketText({"Area games", "File game.zip", "Desc Game", "x"}, "\n"));
    t.fs.AddFile("/srv/bbs/inbound/new.zip", std::string(300, 'n'), {1994, 1, 2});
    t.fs.AddFile("/srv/bbs/inbound/game.zip", std::string(900, 'g'), {1995, 3, 4});
    // No file records, so this is a directory file made of its header alone.
    const std::string header = OldDirFileBuilder(0, '\0').Bytes();
    t.fs.AddFile("/srv/bbs/files/utils/utils.dir", header);
    t.fs.AddFile("/srv/bbs/files/games.dir", header);
    t.fs.AddFolder("/srv/bbs/logs");
    Report report;
    // Braced initialisers are evaluated from left to right, so the run has finished before its
    // transcript is read. Parentheses would not promise that order.
    Outcome outcome{RunProgram(t.run, report.stream()), t.Transcript(), {}};
    for (const std::string& path : t.fs.FilePaths()) {
      // The configuration is left out because its bytes differ between the two runs by design, and
      // the comparison of the file lists would fail on it.
      if (path != "/ZANDREL.CFG") outcome.files.emplace_back(path, t.fs.Contents(path));
    }
    return outcome;
  };
  const Outcome crlf = run_with("\r\n");
  const Outcome lf = run_with("\n");
  EXPECT_EQ(crlf.code, 0);
  // The shown name is padded to eight characters before the extension: "new" gets five blanks,
  // "game" four.
  EXPECT_NE(crlf.transcript.find("Adding Record : new     .zip"), std::string::npos);
  EXPECT_NE(crlf.transcript.find("Adding Record : game    .zip"), std::string::npos);
  // The two tickets and files, two directory files and their backups, TEMP.OUT, the log.
  EXPECT_EQ(crlf.files.size(), 10u);
  EXPECT_EQ(lf.code, crlf.code);
  EXPECT_EQ(lf.transcript, crlf.transcript);
  EXPECT_EQ(lf.files, crlf.files);
}

TEST(DriverTest, StopLeavesItsCodeAndNoReport) {
  TestRun t;  // no configuration anywhere
  Report report;
  EXPECT_EQ(RunProgram(t.run, report.stream()), 1);
  // A stop explains itself on the screen; standard output is kept for runtime failures.
  EXPECT_EQ(report.text(), "");
  EXPECT_EQ(RowText(t.console.screen(), 2).substr(0, 12), "[> Zandrel v");
  EXPECT_EQ(RowText(t.console.screen(), 6),
            "-> Configuration file not found, and none specified, program halting.");
  EXPECT_EQ(RowText(t.console.screen(), 7), "Errorlevel = 1");
}

TEST(DriverTest, FailureReportCarriesTheNumberAndLocation) {
  struct Case {
    const char* name;
    int number;
    const char* shown;  // the number as the report shows it
    void (*arrange)(TestRun&);
  } cases[] = {
      {"configuration is a folder", 5, "005",
       [](TestRun& t) {
         t.run.args = {"CONFDIR"};
         t.fs.AddFolder("/CONFDIR");
       }},
      {"log on a full disk", 101, "101",
       [](TestRun& t) {
         t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG /RUN.LOG\r\n");
         t.fs.AddFile("/RUN.LOG", "kept\r\n");
         t.fs.FailWrites(platform::kDiskFull);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same run twice: once to learn where it fails, once through RunProgram.
    TestRun probe;
    c.arrange(probe);
    std::uint32_t location = 0;
    try {
      // RunPhases lets RunFailed escape, whereas RunProgram turns it into the report and the exit
      // code. The probe thus supplies the location, which the test cannot know in advance.
      RunPhases(probe.run);
      // ADD_FAILURE records the failure without leaving the test, so location would stay 0 for the
      // checks below.
      ADD_FAILURE() << "the run did not fail";
    } catch (const platform::RunFailed& failure) {
      EXPECT_EQ(failure.failure_number, c.number);
      location = failure.location;
    }

    // A new fixture, since the probe has already run on its own.
    TestRun t;
    c.arrange(t);
    Report report;
    EXPECT_EQ(RunProgram(t.run, report.stream()), c.number);
    // The upper and lower halves of the location are printed apart: 0x00120345 becomes
    // "0012:0345".
    EXPECT_EQ(report.text(), std::string("Runtime error ") + c.shown + " at " +
                                 Hex4(location >> 16) + ":" + Hex4(location) + ".\r\n");
    EXPECT_FALSE(t.run.LogEnabled);
    EXPECT_EQ(t.run.RunLog, nullptr);
    // A log that cannot take a line gets no failure line either.
    EXPECT_EQ(t.fs.Contents("/RUN.LOG"), t.fs.Exists("/RUN.LOG") ? "kept\r\n" : "");
  }
}

TEST(DriverTest, FailedRunEndsItsLogWithTheReport) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG /RUN.LOG\r\nAREA /UTILS.DIR UTILS Hub\r\n");
  t.fs.AddFile("/IN/U.TIC", TicketText({"Area UTILS", "Origin 1:1/1", "File U.ZIP", "Desc u"}));
  t.fs.AddFile("/IN/U.ZIP", "u");
  // The size matters only in being shorter than one record; that it equals the failure number is
  // chance. A size that held a whole record would not fail in this way.
  t.fs.AddFile("/UTILS.DIR", std::string(100, 'x'));  // no whole record: failure 100
  Report report;
  EXPECT_EQ(RunProgram(t.run, report.stream()), 100) << t.Transcript();
  // The text ends in its own "\r\n", so the expected log lines below add no line end between it
  // and "* Failed on:".
  const std::string text = report.text();
  ASSERT_TRUE(text.starts_with("Runtime error 100 at ")) << text;
  const std::string log = t.fs.Contents("/RUN.LOG");
  // The same words and location, then the file and the reason.
  EXPECT_TRUE(
      log.ends_with("\r\n* " + text + "* Failed on: /UTILS.DIR (File ends inside a record)\r\n"))
      << log;
  EXPECT_EQ(log.find("End Run"), std::string::npos) << log;
  // The first and the last occurrence are the same, so the failure is logged exactly once.
  EXPECT_EQ(log.find("Runtime error"), log.rfind("Runtime error"));
}

// Control bytes from tickets reach the log in caret notation, never raw: `tail -f` of the log
// must not pass a ticket's escape sequences to the sysop's terminal. The directory file and
// TEMP.OUT, which the BBS shows, keep every byte.
TEST(DriverTest, ControlBytesFromTicketsReachTheLogInCaretNotation) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG /RUN.LOG\r\nAREA /UTILS.DIR UTILS Hub\r\n");
  const std::string name = "U\x1B\x07.ZIP";
  const std::string description = "Colour \x1B[31mred\x07\x7F";
  t.fs.AddFile("/IN/U.TIC", TicketText({"Area UTILS", "Origin 1:1/1", "File " + name,
                                        "Desc " + description, "Path x"}));
  t.fs.AddFile("/IN/X.TIC",
               TicketText({"Area UT\x7F\x01", "Origin 1:1/1", "File X.ZIP", "Desc x", "Path x"}));
  t.fs.AddFile("/IN/" + name, "u");
  t.fs.AddFile("/IN/X.ZIP", "x");
  t.fs.AddFile("/UTILS.DIR", OldDirFileBuilder(0, 'h').Bytes());
  Report report;
  EXPECT_EQ(RunProgram(t.run, report.stream()), 0) << t.Transcript();
  const std::string log = t.fs.Contents("/RUN.LOG");
  // Caret notation flips bit 0x40 of the byte: 0x7F becomes 0x3F, "?", and 0x01 becomes 0x41, "A".
  // In the same way 0x1B shows as "^[" and 0x07 as "^G".
  EXPECT_NE(log.find("* Area not found in config file: UT^?^A\r\n"), std::string::npos) << log;
  // Padding counts the raw bytes, before the notation widens them: the name part is three bytes
  // long and gets five blanks to reach eight.
  EXPECT_NE(log.find("+ Adding U^[^G     .ZIP to AREA UTILS\r\n"), std::string::npos) << log;
  for (const char c : log) {
    // Without the cast a signed char would make bytes from 0x80 up negative, and the 0xE1 in the
    // version would fail the check for 0x20.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || c == '\r' || c == '\n') << int{byte};
  }
  EXPECT_NE(t.fs.Contents("/UTILS.DIR").find(description), std::string::npos);
  EXPECT_NE(t.fs.Contents("/TEMP.OUT").find("Desc : " + description + "\r\n"), std::string::npos);
}

// Standard error and standard output on one pipe (`2>&1`, a cron mail): what the run puts on
// standard output (the failure report, a dry run's list) comes after the whole transcript, as
// it came after every line of it.
TEST(DriverTest, StandardOutputFollowsTheWholeTranscript) {
  const struct Case {
    const char* name;
    bool dry_run;
  } cases[] = {{"failure report", false}, {"dry run's list", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The run once with its transcript and its standard output apart, once on one stream.
    const auto run_on = [&c](std::FILE* transcript, std::FILE* out) {
      testing::MemoryPlatform fs;
      fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nAREA /UTILS.DIR UTILS Hub\r\n");
      fs.AddFile("/IN/U.TIC", "Area UTILS\r\nOrigin 1:1/1\r\nFile U.ZIP\r\nDesc u\r\n");
      fs.AddFile("/IN/U.ZIP", "u");
      // A dry run's list has the record added; a list without a whole record ends the real
      // run with failure 100.
      const DirRecord header = BuildDirHeader("UTILS", 1);
      fs.AddFile("/UTILS.DIR",
                 c.dry_run ? std::string(header.begin(), header.end()) : std::string(100, 'x'));
      platform::CopyOnWritePlatform layer(fs);
      // The cast gives both branches the common type Platform&, which the conditional needs. In a
      // dry run the writes go to the layer and fs keeps its files; otherwise they go straight to
      // fs.
      dos::DosFiles files(c.dry_run ? static_cast<platform::Platform&>(layer) : fs);
      const std::unique_ptr<platform::Display> display =
          platform::MakeTranscriptDisplay(transcript);
      Console console(*display);
      RunContext run(files, console, {});
      RunRequest request;
      request.dry_run = c.dry_run ? &layer : nullptr;
      return RunProgram(run, out, request);
    };
    testing::CapturedStream transcript;
    testing::CapturedStream out;
    const int code = run_on(transcript.stream, out.stream);
    EXPECT_EQ(code, c.dry_run ? 0 : 100);
    // These two checks keep the final comparison from passing on empty output.
    ASSERT_FALSE(out.All().empty());
    ASSERT_NE(transcript.All().find("Opening DirFile : /UTILS.DIR\n"), std::string::npos)
        << transcript.All();

    testing::CapturedStream both;
    EXPECT_EQ(run_on(both.stream, both.stream), code);
    // Equal only if the shared stream received all of the transcript first: a single transcript
    // line written after standard output has begun would break the match.
    EXPECT_EQ(both.All(), transcript.All() + out.All());
  }
}

// Lists past 32,767 records, whose header count a run reads unsigned: no correction, and the
// dry run's list gives the new count as the real run stores it.
TEST(DriverTest, LargeListsAreNotCorrectedAndTheDryRunCountsThemUnsigned) {
  // 32768 is the first count that turns negative when read as signed 16 bits; 40000 would read as
  // -25536.
  for (const std::uint32_t records : {32768u, 40000u}) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(::testing::Message() << records << (dry_run ? " dry run" : ""));
      testing::MemoryPlatform fs;
      fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nAREA /UTILS.DIR UTILS Hub\r\n");
      fs.AddFile("/IN/U.TIC", "Area UTILS\r\nOrigin 1:1/1\r\nFile U.ZIP\r\nDesc u\r\n");
      fs.AddFile("/IN/U.ZIP", "u");
      // The count passed here includes the header: 32769 for 32768 file records. The run then adds
      // one record, so the count stored at the end is 32769 as well.
      const DirRecord header = BuildDirHeader("UTILS", records + 1);
      fs.AddFile("/UTILS.DIR", std::string(header.begin(), header.end()) +
                                   std::string(std::size_t{records} * kDirRecordSize, 'r'));
      platform::CopyOnWritePlatform layer(fs);
      dos::DosFiles files(dry_run ? static_cast<platform::Platform&>(layer) : fs);
      testing::CapturedStream transcript;
      testing::CapturedStream out;
      const std::unique_ptr<platform::Display> display =
          platform::MakeTranscriptDisplay(transcript.stream);
      Console console(*display);
      RunContext run(files, console, {});
      RunRequest request;
      request.dry_run = dry_run ? &layer : nullptr;
      EXPECT_EQ(RunProgram(run, out.stream, request), 0);
      EXPECT_EQ(transcript.All().find("Correcting"), std::string::npos) << transcript.All();
      const std::string count = std::to_string(records + 1);
      if (dry_run) {
        EXPECT_NE(out.All().find("1 new record, header count " + count + "\n"), std::string::npos)
            << out.All();
      } else {
        // Kept in a named string because the span below points into its bytes.
        const std::string list = fs.Contents("/UTILS.DIR");
        EXPECT_EQ(StoredCount(std::span(reinterpret_cast<const std::uint8_t*>(list.data()),
                                        kDirRecordSize)),
                  records + 1);
      }
    }
  }
}

TEST(DriverTest, BreakKeyEndsTheRunWith255AndNoReport) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\n");
  RecordingDisplay display;
  // The callback reports a break whenever it is asked, so the run ends at its first check. This
  // Console replaces the fixture's own, while t.files still leads to the configuration added
  // above.
  Console console(display, [] { return true; });
  RunContext run(t.files, console, {});
  Report report;
  EXPECT_EQ(RunProgram(run, report.stream()), kBreakExitCode);
  EXPECT_EQ(report.text(), "");
  EXPECT_TRUE(display.transcript.ends_with("^C\n"));
}

}  // namespace
}  // namespace zandrel
