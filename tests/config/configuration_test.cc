/*
 * Runs LoadConfiguration against a test file system and checks the settings, stop codes, screen
 * rows and log that result. A test places its files, sets the current folder or program path if
 * they matter, calls Load and then inspects the shared TestRun. The cases fix the order inside the
 * phase: find the file, read its lines, check for IN, then the choice values, then the PASSWORD
 * lines, and open the log after all lines are read. Problems end in three ways: a stop with an
 * Errorlevel, a platform failure with a number, or, for the log, a warning after which the run
 * goes on.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "report/run_log.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::FailureNumberOf;
using testing::StopCodeOf;
using testing::TestRun;

// Screen row `row` (1-based) as its 80 characters.
std::string RowText(const platform::ScreenCells& screen, int row) {
  const auto at = screen.chars.begin() + (row - 1) * platform::kScreenColumns;
  return std::string(at, at + platform::kScreenColumns);
}

// The colours of screen row `row` as 80 hex digits.
std::string RowColours(const platform::ScreenCells& screen, int row) {
  std::string digits;
  for (int column = 0; column < platform::kScreenColumns; ++column) {
    // One digit per cell makes a row comparable as a string: colour 12 becomes c. Colours must lie
    // between 0 and 15, the range of the digit string.
    digits += "0123456789abcdef"[screen.colours[(row - 1) * platform::kScreenColumns + column]];
  }
  return digits;
}

// What a row must show: `text` in `colour`, then blanks never written (colour 7).
struct Row {
  std::string text;
  // The hex digit that RowColours gives, so 'c' stands for colour 12.
  char colour;
};

// Each row is compared over its full width, so a leftover character behind the text fails the
// test. A Row with empty text demands that the row is still untouched.
void ExpectRows(const platform::ScreenCells& screen, int first_row, const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = first_row + static_cast<int>(i);
    SCOPED_TRACE("row " + std::to_string(row));
    std::string text = rows[i].text;
    text.resize(platform::kScreenColumns, ' ');
    // Blanks that belong to the text count as written and need its colour, such as the one that
    // ends the message of Errorlevel 1.
    std::string colours(rows[i].text.size(), rows[i].colour);
    colours.resize(platform::kScreenColumns, '7');
    EXPECT_EQ(RowText(screen, row), text);
    EXPECT_EQ(RowColours(screen, row), colours);
  }
}

// The configuration phase in the configuration window, as the driver runs it.
std::optional<int> Load(TestRun& t) {
  // The window covers rows 6 to 8, which is why the screen checks start at row 6. Platform
  // failures pass through StopCodeOf, so tests can wrap Load in FailureNumberOf.
  t.console.SetWindow(1, 6, 80, 8);
  return StopCodeOf([&] { LoadConfiguration(t.run); });
}

// For IN, DEFAULT and LOG the last line wins, and the value ends at a blank or a semicolon. Paths
// hold 128 characters: 127 letters leave room for the backslash added to IN, while 130 letters are
// cut to 128 and get none. A line that begins with a tab, or INBOUND in place of IN, does not
// count and raises no error.
TEST(LoadConfigurationTest, ValueRules) {
  const std::string long_name(130, 'A');
  struct Case {
    std::string config;
    // "blank" is what the settings hold when the file has no such line.
    std::string inbound, dir_default = "blank", log = "blank";
  } cases[] = {
      {"in c:\\fido\\inbound\r\n", "C:\\FIDO\\INBOUND\\"},
      {"IN C:\\INBOUND\r\n", "C:\\INBOUND\\"},
      {"IN C:\\INBOUND\\\r\n", "C:\\INBOUND\\"},
      {"IN C:\\INBOUND ;incoming files\r\n", "C:\\INBOUND\\"},
      {"IN C:\\INBOUND;incoming files\r\n", "C:\\INBOUND\\"},
      {"   IN     C:\\INBOUND   C:\\OTHER\r\n", "C:\\INBOUND\\"},
      {"IN \r\n", "\\"},
      {"IN C:\\FIRST\r\nIN C:\\SECOND\r\n", "C:\\SECOND\\"},
      {"IN C:\\FIRST\r\n\tIN C:\\SECOND\r\n", "C:\\FIRST\\"},
      {"INBOUND C:\\X\r\nIN C:\\A\r\n", "C:\\A\\"},
      {"IN C:\\A\r\n   ;IN C:\\B\r\n", "C:\\A\\"},
      {"IN C:\\A\r\n    \r\n\r\nAREA IN C:\\B\r\n", "C:\\A\\"},
      {"IN C:\\A", "C:\\A\\"},  // a last line without its line end
      {"IN " + std::string(127, 'A') + "\r\n", std::string(127, 'A') + "\\"},
      {"IN " + long_name + "\r\n", std::string(128, 'A')},
      {"IN C:\\A\r\nDEFAULTAREANAME.DIR\r\n", "C:\\A\\", "AREANAME.DIR"},
      {"IN C:\\A\r\ndefault   areaname.dir  ; for folders\r\n", "C:\\A\\", "AREANAME.DIR"},
      {"IN C:\\A\r\nDEFAULTX DEFAULT Y\r\n", "C:\\A\\", "DEFAULTX"},
      {"IN C:\\A\r\nDEFAULT " + long_name + "\r\n", "C:\\A\\", std::string(128, 'A')},
      {"IN C:\\A\r\nLOGFILE C:\\X.LOG\r\n", "C:\\A\\", "blank", "FILE"},
      {"IN C:\\A\r\nlog run.log ; every run\r\n", "C:\\A\\", "blank", "RUN.LOG"},
      {"IN C:\\A\r\nLOGRUN.LOG\r\n", "C:\\A\\", "blank", "RUN.LOG"},
      {"IN C:\\A\r\nLOG FIRST.LOG\r\nLOG SECOND.LOG\r\n", "C:\\A\\", "blank", "SECOND.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TestRun t;
    t.fs.AddFile("/ZANDREL.CFG", c.config);
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_EQ(t.run.settings.InboundDir.str(), c.inbound);
    EXPECT_EQ(t.run.settings.DirFileDefault.str(), c.dir_default);
    EXPECT_EQ(t.run.settings.LogPath.str(), c.log);
  }
}

// Off without a line. In the last case neither the comment nor LONGNAMESALIAS, which lacks the
// blank behind the key, overrides the earlier NO.
TEST(LoadConfigurationTest, LongNamesLineInAnyCaseTheLastOneWinning) {
  const struct {
    const char* lines;
    bool long_names;
  } cases[] = {
      {"", false},
      {"LONGNAMES ALIAS\r\n", true},
      {"  longnames   Alias   ; listed under an alias\r\n", true},
      {"LONGNAMES ALIAS\r\nLONGNAMES NO\r\n", false},
      {"LONGNAMES NO\r\n;LONGNAMES ALIAS\r\nLONGNAMESALIAS\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    TestRun t;
    t.fs.AddFile("/ZANDREL.CFG", std::string("IN /IN\r\n") + c.lines);
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_EQ(t.run.settings.LongNames, c.long_names);
  }
}

// A value inside a comment is not checked: VERIFY MAYBE would stop the run with 78 if its line did
// not begin with a semicolon.
TEST(LoadConfigurationTest, VerifyLineInAnyCaseTheLastOneWinning) {
  const struct {
    const char* lines;
    bool verify;
  } cases[] = {
      {"", false},
      {"VERIFY YES\r\n", true},
      {"  Verify   yes   ; the ticket's Size and Crc\r\n", true},
      {"VERIFY YES\r\nverify no\r\n", false},
      {"VERIFY NO\r\n;VERIFY MAYBE\r\nVERIFYYES\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    TestRun t;
    t.fs.AddFile("/ZANDREL.CFG", std::string("IN /IN\r\n") + c.lines);
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_EQ(t.run.settings.Verify, c.verify);
  }
}

// The two settings move together: TICKET switches both on, NAME the first alone, and a later NO
// clears both again.
TEST(LoadConfigurationTest, ReplaceTicketIsReplaceNameAndMore) {
  const struct {
    const char* lines;
    bool name, ticket;
  } cases[] = {
      {"", false, false},
      {"REPLACE NAME\r\n", true, false},
      {"replace ticket\r\n", true, true},
      {"REPLACE TICKET\r\nREPLACE NO\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    TestRun t;
    t.fs.AddFile("/ZANDREL.CFG", std::string("IN /IN\r\n") + c.lines);
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_EQ(t.run.settings.ReplaceName, c.name);
    EXPECT_EQ(t.run.settings.ReplaceTicket, c.ticket);
  }
}

// One link per address, however written; the later line's word wins.
TEST(LoadConfigurationTest, PasswordLinesGiveTheLinks) {
  // 2:250/1 and 2:250/1.0@fidonet are the same address, since a missing point is 0 and the domain
  // does not matter. Point 4 is a link of its own and the commented line gives none, which makes
  // two.
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG",
               "IN /IN\r\npassword 2:250/1 first\r\nPASSWORD 2:250/1.4 point\r\n"
               "  PASSWORD 2:250/1.0@fidonet Second ; the hub\r\n;PASSWORD 2:250/2 x\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  const TicketLinks& links = t.run.settings.Links;
  ASSERT_EQ(links.size(), 2u);
  const TicketPassword& hub = links.at({2, 250, 1, 0});
  // Passwords match in any case; the file spells this one Second.
  EXPECT_TRUE(hub.Matches("second"));
  EXPECT_FALSE(hub.Matches("first"));
  EXPECT_TRUE(links.at({2, 250, 1, 4}).Matches("POINT"));
}

// Each line as read once, for area resolution and --check: its kind and its text.
TEST(LoadConfigurationTest, KeepsEveryLineAsRead) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG",
               "  in /inbound\r\n; areas\r\nArea /bbs/utils.dir UTILS ;x\r\nINBOUND\r\n\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  using Kind = ConfigLine::Kind;
  // Comments, empty lines and unknown words stay in the list, so an entry's position still tells
  // its line in the file. The blank behind UTILS has to survive as well, because area resolution
  // looks for the name between blanks.
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::kIn, "IN /INBOUND"},
      {Kind::kComment, ""},
      {Kind::kArea, "AREA /BBS/UTILS.DIR UTILS "},
      {Kind::kOther, "INBOUND"},
      {Kind::kOther, ""}};
  std::vector<std::pair<Kind, std::string>> kept;
  for (const ConfigLine& line : t.run.config_file.lines) kept.emplace_back(line.kind, line.text);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(t.Transcript(), "");
}

// The codes are 1 for no file in the default places, 2 for an argument that leads to none, 3 for a
// missing IN line and 78 for a value that is not allowed. When several things are wrong, the order
// of checks decides: IN comes before the choice values, and those before PASSWORD, wherever the
// lines stand in the file. One bad PASSWORD line is enough, even after good ones.
TEST(LoadConfigurationTest, StopsWithTheirScreenLines) {
  struct Case {
    const char* name;
    // Command line arguments. Once one is given there is no fallback, so MISSING.CFG stops the run
    // although ZANDREL.CFG exists.
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    int code;
    std::vector<Row> rows;  // screen rows 6-8
  } cases[] = {
      {"nothing anywhere",
       {},
       {{"/elsewhere/ZANDREL.CFG", "IN /IN\r\n"}},
       1,
       {{"-> Configuration file not found, and none specified, program halting. ", 'c'},
        {"Errorlevel = 1", '7'},
        {"", '7'}}},
      {"argument missing, although ZANDREL.CFG exists",
       {"MISSING.CFG"},
       {{"/ZANDREL.CFG", "IN /IN\r\n"}},
       2,
       {{"-> Invalid configuration file specified, program halting.", 'c'},
        {"Errorlevel = 2", '7'},
        {"", '7'}}},
      {"argument in a missing folder",
       {"/nowhere/zandrel.cfg"},
       {},
       2,
       {{"-> Invalid configuration file specified, program halting.", 'c'},
        {"Errorlevel = 2", '7'},
        {"", '7'}}},
      {"no IN line",
       {},
       {{"/ZANDREL.CFG", "DEFAULT AREANAME.DIR\r\nLOG RUN.LOG\r\n  ;IN /IN\r\nINBOUND /IN\r\n"}},
       3,
       {{"-> IN directory not specified in configuration file, program halting.", 'c'},
        {"Errorlevel = 3", '7'},
        {"", '7'}}},
      {"a VERIFY value it does not take, the later line winning",
       {},
       {{"/ZANDREL.CFG", "verify yes\r\nIN /IN\r\n VERIFY  On ; checked\r\n"}},
       78,
       {{"-> Invalid VERIFY in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"a REPLACE value it does not take",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nREPLACE YES\r\nVERIFY YES\r\n"}},
       78,
       {{"-> Invalid REPLACE in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"a PASSWORD line without a word, after good ones",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nPASSWORD 2:250/1 x\r\nPASSWORD 2:250/2\r\n"}},
       78,
       {{"-> Invalid PASSWORD in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"a PASSWORD line whose address is none",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nPASSWORD 2:250 Sesame\r\n"}},
       78,
       {{"-> Invalid PASSWORD in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"the REPLACE value's stop comes before the PASSWORD line's",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nPASSWORD x\r\nREPLACE YES\r\n"}},
       78,
       {{"-> Invalid REPLACE in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"the LONGNAMES value's stop comes before the PASSWORD line's",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nPASSWORD x\r\nLONGNAMES YES\r\n"}},
       78,
       {{"-> Invalid LONGNAMES in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"a LONGNAMES value it does not take",
       {},
       {{"/ZANDREL.CFG", "IN /IN\r\nLONGNAMES ALIAS\r\nLONGNAMES YES\r\n"}},
       78,
       {{"-> Invalid LONGNAMES in configuration file, program halting.", 'c'},
        {"Errorlevel = 78", '7'},
        {"", '7'}}},
      {"the IN check comes first",
       {},
       {{"/ZANDREL.CFG", "VERIFY MAYBE\r\n"}},
       3,
       {{"-> IN directory not specified in configuration file, program halting.", 'c'},
        {"Errorlevel = 3", '7'},
        {"", '7'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(c.args);
    for (const auto& [path, bytes] : c.files) t.fs.AddFile(path, bytes);
    t.console.WriteLine("banner");  // the cursor stands elsewhere before the stop
    EXPECT_EQ(Load(t), c.code);
    ExpectRows(t.console.screen(), 6, c.rows);
    EXPECT_EQ(t.console.colour(), 7);
    EXPECT_FALSE(t.run.LogEnabled);
    EXPECT_FALSE(t.fs.Exists("/RUN.LOG"));  // the log is opened only after the file is read
  }
}

// The argument comes first, then ZANDREL.CFG in the current folder, then the program's own path
// with .CFG. That last name follows the program's name: .EXE is replaced in upper case only, so
// tickets.exe leads to tickets.exe.cfg. Several cases also hold a file that a wrong rule would
// pick. Names match in any case, as Site.Cfg finding site.cfg shows.
TEST(LoadConfigurationTest, FindsTheFileInItsThreePlacesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string program;
    std::vector<std::pair<std::string, std::string>> files;
    std::string inbound;
  } cases[] = {
      {"argument first",
       {"other/Site.Cfg"},
       "/opt/bbs/zandrel",
       {{"/run/other/site.cfg", "IN ARG\r\n"}, {"/run/ZANDREL.CFG", "IN CURRENT\r\n"}},
       "ARG\\"},
      {"argument as a matching pattern",
       {"*.CFG"},
       "/opt/bbs/zandrel",
       {{"/run/site.cfg", "IN ARG\r\n"}},
       ""},  // found, but no file has that name
      {"current folder before the program's folder",
       {},
       "/opt/bbs/zandrel",
       {{"/run/zandrel.cfg", "IN CURRENT\r\n"}, {"/opt/bbs/zandrel.cfg", "IN BESIDE\r\n"}},
       "CURRENT\\"},
      {"beside the program, .CFG appended",
       {},
       "/opt/bbs/zandrel",
       {{"/opt/bbs/zandrel.cfg", "IN BESIDE\r\n"}, {"/opt/bbs/ZANDREL.CFG.CFG", "IN NO\r\n"}},
       "BESIDE\\"},
      {"beside the program, .EXE replaced",
       {},
       "/opt/bbs/TICKETS.EXE",
       {{"/opt/bbs/tickets.cfg", "IN TICKETS\r\n"}, {"/opt/bbs/zandrel.cfg", "IN NO\r\n"}},
       "TICKETS\\"},
      {"beside the program, lower-case .exe kept",
       {},
       "/opt/bbs/tickets.exe",
       {{"/opt/bbs/tickets.exe.cfg", "IN LOWER\r\n"}, {"/opt/bbs/tickets.cfg", "IN NO\r\n"}},
       "LOWER\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(c.args);
    t.fs.AddFolder("/run");
    // The current folder differs from the program's folder, so the value read tells which place
    // was used.
    t.fs.SetCurrentFolder("/run");
    t.fs.SetProgramPath(c.program);
    for (const auto& [path, bytes] : c.files) t.fs.AddFile(path, bytes);
    // An empty inbound marks the case that ends in a platform failure instead of a stop: the
    // pattern matches a file, but opening the pattern itself as a name does not work.
    if (c.inbound.empty()) {
      EXPECT_EQ(FailureNumberOf([&] { Load(t); }), platform::kFileNotFound);
      continue;
    }
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_EQ(t.run.settings.InboundDir.str(), c.inbound);
    EXPECT_EQ(t.Transcript(), "");
  }
}

// The folder has 121 characters and /zandrel adds 8, which makes 129. The cut drops the final l,
// and .CFG is appended after it, so the full name may exceed 128.
TEST(LoadConfigurationTest, ProgramPathIsCutTo128CharactersBeforeCfgIsAppended) {
  TestRun t;
  const std::string folder = "/" + std::string(120, 'd');
  t.fs.SetProgramPath(folder + "/zandrel");  // 129 characters
  t.fs.AddFile(folder + "/zandre.CFG", "IN CUT\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  EXPECT_EQ(t.run.settings.InboundDir.str(), "CUT\\");
}

// A folder passes the search for the argument, so this is not the stop with 2; the failure comes
// when it is opened.
TEST(LoadConfigurationTest, ConfigurationThatIsAFolderFailsWithAccessDenied) {
  TestRun t({"CONFDIR"});
  t.fs.AddFolder("/CONFDIR");
  EXPECT_EQ(FailureNumberOf([&] { Load(t); }), platform::kAccessDenied);
}

// The folder must come from the line's own spelling, because the normalised text is upper-cased
// and would lead to a different folder here. A DRIVE line without its colon or folder, or behind a
// tab, maps nothing and does not stop the run.
TEST(LoadConfigurationTest, DriveLinesMapLettersToFoldersInTheirOwnCase) {
  struct Case {
    const char* name;
    std::string drive_lines;
    std::string found;  // the contents read as C:\BBS\X.TXT; empty: not found
  } cases[] = {
      {"plain", "DRIVE C: /srv/Bbs/c\r\n", "mixed"},
      {"lower-case key, comment", "  drive c:   /srv/Bbs/c  ; the BBS disk\r\n", "mixed"},
      {"last line wins", "DRIVE C: /elsewhere\r\nDRIVE C: /srv/Bbs/c\r\n", "mixed"},
      {"upper-case folder", "DRIVE C: /SRV/BBS/C\r\n", "upper"},
      {"other letter", "DRIVE D: /srv/Bbs/c\r\n", ""},
      {"colon missing", "DRIVE C /srv/Bbs/c\r\n", ""},
      {"no folder", "DRIVE C:\r\n", ""},
      {"behind a tab", "\tDRIVE C: /srv/Bbs/c\r\n", ""},
      {"commented out", ";DRIVE C: /srv/Bbs/c\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    // Two trees whose paths differ in case alone; the contents tell which of them drive C: leads
    // to.
    t.fs.AddFile("/srv/Bbs/c/BBS/X.TXT", "mixed");
    t.fs.AddFile("/SRV/BBS/C/BBS/X.TXT", "upper");
    t.fs.AddFile("/ZANDREL.CFG", "IN C:\\IN\r\n" + c.drive_lines);
    EXPECT_EQ(Load(t), std::nullopt);
    // The setting keeps its drive letter; the mapping takes effect when files are accessed.
    EXPECT_EQ(t.run.settings.InboundDir.str(), "C:\\IN\\");
    if (c.found.empty()) {
      EXPECT_TRUE(t.files.FindFiles("C:\\BBS\\X.TXT").empty());
    } else {
      ASSERT_EQ(t.files.FindFiles("C:\\BBS\\X.TXT").size(), 1u);
      EXPECT_EQ(OpenText(t.files, "C:\\BBS\\X.TXT")->ReadLine(), c.found);
    }
  }
}

// The LOG line stands before the DRIVE line it needs, so the log may be opened only after the
// whole file has been read.
TEST(LoadConfigurationTest, LogOnAMappedDriveIsOpenedWhateverTheLineOrder) {
  TestRun t;
  t.fs.AddFolder("/srv/logs");
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG L:\\Zandrel.Log\r\nDRIVE L: /srv/logs\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  EXPECT_TRUE(t.run.LogEnabled);
  EXPECT_TRUE(t.fs.Exists("/srv/logs/Zandrel.Log"));
}

// Hex 1A is the DOS mark for the end of a text file. New lines go where the first mark stood, and
// everything from there on is dropped; appended behind it, they would be lost to programs that
// stop reading at the mark.
TEST(LoadConfigurationTest, AppendsToTheLogAfterCuttingAtTheEndOfFileMark) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nLOG run.log\r\n");
  t.fs.AddFile("/RUN.LOG", "old line\r\n\x1A\x1A garbage");
  EXPECT_EQ(Load(t), std::nullopt);
  ASSERT_TRUE(t.run.LogEnabled);
  LogLine(t.run, "new line");
  EXPECT_EQ(t.fs.Contents("/RUN.LOG"), "old line\r\nnew line\r\n");  // flushed per line
  // The line says run.log, yet the existing RUN.LOG is used and no second file appears beside it.
  EXPECT_EQ(t.fs.FilePaths(), (std::vector<std::string>{"/RUN.LOG", "/ZANDREL.CFG"}));
}

// Two spellings are at work: the setting holds the upper-cased path, while the new file gets the
// name as the line writes it. The folder is matched in any case, so Logs leads to the existing
// /logs.
TEST(LoadConfigurationTest, CreatesTheLogInTheSpellingOfItsLine) {
  TestRun t;
  t.fs.AddFolder("/logs");
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\nlog Logs/Zandrel.Log ; created on the first run\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  EXPECT_EQ(t.run.settings.LogPath.str(), "LOGS/ZANDREL.LOG");
  ASSERT_TRUE(t.run.LogEnabled);
  LogLine(t.run, "first");
  EXPECT_EQ(t.fs.Contents("/logs/Zandrel.Log"), "first\r\n");
  EXPECT_EQ(t.Transcript(), "");
}

// A log that cannot be opened is no reason to stop: the two lines appear, LogEnabled stays false,
// RunLog stays null and the other settings are usable. A LOG line without a name counts as such a
// log and is warned about too, unlike a file with no LOG line at all.
TEST(LoadConfigurationTest, LogThatCannotBeOpenedIsWarnedAboutAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::string log_line;
    std::string shown;
  } cases[] = {
      {"missing folder", "LOG /nosuch/run.log", "/NOSUCH/RUN.LOG"},
      {"read-only log", "LOG /readonly.log", "/READONLY.LOG"},
      {"empty name", "LOG", ""},
      {"empty name behind blanks", "LOG    ; none", ""},
      {"another user's link to a log", "LOG /other.log", "/OTHER.LOG"},
      {"another user's link to no file yet", "LOG /dangling.log", "/DANGLING.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    t.fs.AddFile("/readonly.log", "kept\r\n");
    t.fs.SetReadOnly("/readonly.log");
    // The last argument is the link's owner. Links that belong to user 1234 are refused, whether
    // or not their target exists.
    t.fs.AddLink("/other.log", "readonly.log", 1234);
    t.fs.AddLink("/dangling.log", "new.log", 1234);
    t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\n" + c.log_line + "\r\n");
    t.console.WriteLine("banner");
    EXPECT_EQ(Load(t), std::nullopt);
    EXPECT_FALSE(t.run.LogEnabled);
    EXPECT_EQ(t.run.RunLog, nullptr);
    ExpectRows(t.console.screen(), 6,
               {{"-> Invalid LOG in configuration file,", 'c'},
                {"   Not writing to Logfile: " + c.shown, 'c'},
                {"", '7'}});
    // Unlike a stop, the warning leaves its own colour set.
    EXPECT_EQ(t.console.colour(), 12);
    EXPECT_EQ(t.run.settings.InboundDir.str(), "/IN\\");
    EXPECT_EQ(t.fs.Contents("/readonly.log"), "kept\r\n");
    // new.log must be absent: opening a refused link may not create its target.
    EXPECT_EQ(t.fs.FilePaths(), (std::vector<std::string>{"/ZANDREL.CFG", "/dangling.log",
                                                          "/other.log", "/readonly.log"}));
  }
}

// The configuration file is locked for the whole run; a log that is that file, by its name or
// through a link, is opened under that lock instead of waiting for it.
TEST(LoadConfigurationTest, LogThatIsTheConfigurationItselfDoesNotWaitForItsOwnLock) {
  for (const char* log : {"LOG zandrel.cfg", "LOG cfg.lnk"}) {
    SCOPED_TRACE(log);
    TestRun t;
    // With no waiting time, a second lock on the same file fails at once instead of holding up the
    // test.
    t.run.lock_wait = std::chrono::seconds(0);
    t.fs.AddFile("/ZANDREL.CFG", std::string("IN /IN\n") + log + "\n");
    t.fs.AddLink("/cfg.lnk", "ZANDREL.CFG");
    // 0 means that no platform failure occurred.
    EXPECT_EQ(FailureNumberOf([&] { Load(t); }), 0);
    ASSERT_TRUE(t.run.LogEnabled);
    LogLine(t.run, "logged");
    // The logged line ends up behind the configuration text, in the same file.
    EXPECT_EQ(t.fs.Contents("/ZANDREL.CFG"), std::string("IN /IN\n") + log + "\nlogged\r\n");
  }
}

// Links owned by user 1000 or by root, user 0, are followed. The log line has to reach the target,
// and the link has to remain a link; replacing it with a plain file would cut the log off from its
// real place.
TEST(LoadConfigurationTest, LogThatIsAnOwnLinkIsAppendedToAtItsTarget) {
  for (const std::uint32_t owner : {1000u, 0u}) {
    SCOPED_TRACE(owner);
    TestRun t;
    t.fs.AddFile("/ZANDREL.CFG", "IN /IN\nLOG /zandrel.log\n");
    t.fs.AddFile("/var/log/zandrel.log", "old\r\n");
    t.fs.AddLink("/zandrel.log", "/var/log/zandrel.log", owner);
    EXPECT_EQ(Load(t), std::nullopt);
    ASSERT_TRUE(t.run.LogEnabled);
    LogLine(t.run, "new");
    EXPECT_TRUE(t.fs.IsLink("/zandrel.log"));
    EXPECT_EQ(t.fs.Contents("/var/log/zandrel.log"), "old\r\nnew\r\n");
  }
}

// A missing LOG line is a valid choice and stays silent, whereas a LOG line with an empty name
// brings the warning.
TEST(LoadConfigurationTest, WithoutLogThereIsNoLogAndNoMessage) {
  TestRun t;
  t.fs.AddFile("/ZANDREL.CFG", "IN /IN\r\n");
  EXPECT_EQ(Load(t), std::nullopt);
  EXPECT_FALSE(t.run.LogEnabled);
  EXPECT_EQ(t.Transcript(), "");
}

}  // namespace
}  // namespace zandrel
