/*
 * Runs ResolveAreas on hand-written configuration lines and file entries, then checks the entries,
 * screen, log and stop code it leaves. The Areas fixture stands in for configuration loading: a
 * test adds its entries, adjusts settings if need be, calls Resolve once and reads the outcome
 * from the shared TestRun. Results are written into the entries themselves, so references taken
 * before Resolve show them afterwards.
 */
#include "config/areas.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/config_keys.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::StopCodeOf;
using testing::TestRun;

// A run in the progress window, as the driver leaves it for this phase, with a run log.
class Areas {
 public:
  // Lines go through ReadConfigLine, so tests write them raw, in any case and with comments.
  // DirFileDefault is set directly and does not depend on a DEFAULT line.
  explicit Areas(std::vector<std::string> lines) {
    for (const std::string& line : lines) t.run.config_file.lines.push_back(ReadConfigLine(line));
    t.run.settings.DirFileDefault = "AREANAME.DIR";
    t.run.RunLog = CreateText(t.files, "/RUN.LOG");
    t.run.LogEnabled = true;
    t.console.SetWindow(1, 9, 80, 22);
    t.console.SetTextColour(15);
  }

  // Tests hold the returned reference while adding more entries, so NewEntry must not move earlier
  // ones. The underscore in the default uploader is a marker: it turns into a blank once an entry
  // is fully resolved.
  FileEntry& Add(std::string_view area, std::string_view uploader = "THE_HUB") {
    t.run.entries.CountSlot();
    FileEntry& entry = t.run.entries.NewEntry();
    entry.Area = area;
    entry.Uploader = uploader;
    return entry;
  }
  std::optional<int> Resolve() {
    return StopCodeOf([&] { ResolveAreas(t.run); });
  }
  std::string Log() const { return t.fs.Contents("/RUN.LOG"); }
  std::string Row(int row) const {
    const auto& chars = t.console.screen().chars;
    const int at = (row - 1) * platform::kScreenColumns;
    return std::string(chars.begin() + at, chars.begin() + at + platform::kScreenColumns);
  }
  int ColourAt(int column, int row) const {
    return t.console.screen().colours[(row - 1) * platform::kScreenColumns + column - 1];
  }

  TestRun t;
};

std::string Padded(std::string text) {
  text.resize(platform::kScreenColumns, ' ');
  return text;
}

// The area name is looked for with a blank on each side. UTILS at the very end of a line is not
// found, while in "UTILS ;utilities" the blank before the comment is enough. In both lines that
// stop with 6 the name stands between blanks but is not the word after the location; DirFile is
// already set by then, the uploader still unchanged.
TEST(ResolveAreasTest, ExampleLines) {
  struct Case {
    const char* line;
    const char* area;
    std::optional<int> stop;
    bool found;
    const char* dir_file;
    const char* uploader;
    const char* transcript;
    const char* log;
    int first_colour;  // of the first cell written
    // The fixture's 15 comes back after a warning; a stop leaves the message's 14.
    int colour_after;
  };
  const Case cases[] = {
      {"area c:\\bbs\\utils utils sysop_on_duty", "UTILS", std::nullopt, true,
       "C:\\BBS\\UTILS\\UTILS.DIR", "SYSOP ON DUTY", "", "", 0, 15},
      {"AREA D:\\FILES\\GAMES.DIR GAMES FILE_HUB RELAYED", "GAMES", std::nullopt, true,
       "D:\\FILES\\GAMES.DIR", "FILE HUB ", "", "", 0, 15},
      {"AREA C:\\BBS\\UTILS\\ UTILS", "UTILS", std::nullopt, false, "", "THE_HUB",
       "Area not found in config file: UTILS\n", "* Area not found in config file: UTILS\r\n", 14,
       15},
      {"AREA C:\\BBS\\UTILS\\ UTILS ;utilities", "UTILS", std::nullopt, true,
       "C:\\BBS\\UTILS\\UTILS.DIR", "THE HUB", "", "", 0, 15},
      {"AREA C:\\BBS\\NEWFILES\\ NEWFILES", "NEW", std::nullopt, false, "", "THE_HUB",
       "Area not found in config file: NEW\n", "* Area not found in config file: NEW\r\n", 14, 15},
      {"AREA C:\\BBS\\GAMES\\ GAMES NEW ARRIVALS", "GAMES", std::nullopt, true,
       "C:\\BBS\\GAMES\\GAMES.DIR", "NEW ", "", "", 0, 15},
      {"AREA C:\\BBS\\GAMES\\ GAMES NEW ARRIVALS", "NEW", 6, true, "C:\\BBS\\GAMES\\NEW.DIR",
       "THE_HUB", "Invalid information in config file: AREA NEW\nErrorlevel = 6\n",
       "* Invalid information in config file: AREA NEW\r\n", 14, 14},
      {"AREA UTILS C:\\BBS\\UTILS\\", "UTILS", 6, true, "UTILS\\UTILS.DIR", "THE_HUB",
       "Invalid information in config file: AREA UTILS\nErrorlevel = 6\n",
       "* Invalid information in config file: AREA UTILS\r\n", 14, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.area);
    Areas a({"IN C:\\FIDO\\IN", "DEFAULT AREANAME.DIR", c.line});
    const FileEntry& entry = a.Add(c.area);
    EXPECT_EQ(a.Resolve(), c.stop);
    EXPECT_EQ(a.t.run.AnyAreaFound, c.found);
    EXPECT_EQ(entry.DirFile.str(), c.dir_file);
    EXPECT_EQ(entry.Uploader.str(), c.uploader);
    EXPECT_EQ(a.t.Transcript(), c.transcript);
    EXPECT_EQ(a.Log(), c.log);
    if (c.first_colour != 0) {
      EXPECT_EQ(a.ColourAt(1, 9), c.first_colour);
    }
    EXPECT_EQ(a.t.console.colour(), c.colour_after);
  }
}

// Cutting "UTILS;utilities" at the semicolon leaves no blank behind the name, so it is not found.
// Blanks inside a name do no harm, as MY AREA shows.
TEST(ResolveAreasTest, AreaMustStandBetweenBlanks) {
  struct Case {
    const char* line;
    const char* area;
    bool found;
  };
  const Case cases[] = {
      {"   area c:\\x\\ utils ", "UTILS", true},
      {"AREA C:\\X\\ MY AREA ", "MY AREA", true},
      {"AREA C:\\X\\ ABCDEFGH ", "ABCDEFGH", true},
      {"AREA C:\\X\\ ABCDEFGHI ", "ABCDEFGH", false},
      {"AREA C:\\X\\ XUTILS ", "UTILS", false},
      {"AREA C:\\X\\ UTILS;utilities", "UTILS", false},
      {"AREAS C:\\X\\ UTILS ", "UTILS", false},
      {"\tAREA C:\\X\\ UTILS ", "UTILS", false},
      {"; AREA C:\\X\\ UTILS ", "UTILS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Areas a({c.line});
    const FileEntry& entry = a.Add(c.area);
    EXPECT_EQ(a.Resolve(), std::nullopt);
    EXPECT_EQ(a.t.run.AnyAreaFound, c.found);
    EXPECT_EQ(entry.DirFile.str(), c.found ? "C:\\X\\" + std::string(c.area) + ".DIR" : "");
  }
}

TEST(ResolveAreasTest, DirectoryLocations) {
  struct Case {
    const char* line;
    const char* dir_file_default;
    const char* dir_file;
  };
  const Case cases[] = {
      {"AREA C:\\BBS GAMES ", "AREANAME.DIR", "C:\\BBS\\GAMES.DIR"},
      {"AREA files/games/ GAMES ", "AREANAME.DIR", "FILES/GAMES/GAMES.DIR"},
      {"AREA C:\\BBS\\ GAMES ", "FILES.DIR", "C:\\BBS\\FILES.DIR"},
      {"AREA C:\\BBS\\ GAMES ", "", "C:\\BBS\\"},
      {"AREA C:\\BBS\\ GAMES ", "ABCDEFGHIJKLMNOPQ", "C:\\BBS\\ABCDEFGHIJKLM"},
      {"AREA C:\\BBS\\GAMES.DIR GAMES ", "blank", "C:\\BBS\\GAMES.DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.dir_file_default);
    Areas a({c.line});
    a.t.run.settings.DirFileDefault = c.dir_file_default;
    const FileEntry& entry = a.Add("GAMES");
    EXPECT_EQ(a.Resolve(), std::nullopt);
    EXPECT_EQ(entry.DirFile.str(), c.dir_file);
  }
}

// 126 letters and the backslash make 127 characters, so a single letter of GAMES.DIR still fits.
TEST(ResolveAreasTest, LongLocationIsCutAt128) {
  Areas a({"AREA " + std::string(126, 'X') + "\\ GAMES "});
  const FileEntry& entry = a.Add("GAMES");
  EXPECT_EQ(a.Resolve(), std::nullopt);
  EXPECT_EQ(entry.DirFile.str(), std::string(126, 'X') + "\\G");
}

// GAMES names its own .DIR file and is resolved; UTILS needs the default, so the stop comes at the
// second entry.
TEST(ResolveAreasTest, MissingDefaultStopsWithItsLinesOverTheWindow) {
  Areas a({"AREA D:\\FILES\\GAMES.DIR GAMES ", "AREA C:\\BBS\\UTILS\\ UTILS "});
  a.t.run.settings.DirFileDefault = kUnset;
  // Fills rows 9 to 12, to show that the stop's lines start at the window's top and leave what
  // stands to their right.
  for (int i = 0; i < 4; ++i) a.t.console.WriteLine(std::string(60, '#'));
  const FileEntry& games = a.Add("GAMES");
  a.Add("UTILS");

  EXPECT_EQ(a.Resolve(), 5);
  EXPECT_EQ(games.DirFile.str(), "D:\\FILES\\GAMES.DIR");
  const std::string message =
      "-> DEFAULT not specified in configuration file, *.DIR not defined, program halting.";
  ASSERT_EQ(message.size(), 83u);
  EXPECT_EQ(a.Row(9), message.substr(0, 80));
  // The 83 characters wrap after 80: three go to row 10, where 57 of the 60 marks remain.
  EXPECT_EQ(a.Row(10), Padded("ng." + std::string(57, '#')));
  EXPECT_EQ(a.Row(11), Padded("   Failed on AREA: UTILS" + std::string(36, '#')));
  EXPECT_EQ(a.Row(12), Padded("Errorlevel = 5" + std::string(46, '#')));
  EXPECT_EQ(a.Row(13), Padded(""));
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(a.ColourAt(column, 9), 12);
  EXPECT_EQ(a.ColourAt(3, 10), 12);
  EXPECT_EQ(a.ColourAt(4, 10), 15);
  EXPECT_EQ(a.ColourAt(24, 11), 12);
  EXPECT_EQ(a.ColourAt(14, 12), 7);
  EXPECT_EQ(a.t.console.colour(), 7);
  EXPECT_EQ(a.t.console.screen().cursor_row, 13);
  EXPECT_EQ(a.t.console.screen().cursor_column, 1);
  // This stop is shown on the screen but not logged, although the log is open.
  EXPECT_EQ(a.Log(), "");
}

// The comment line does not count although it names UTILS between blanks. The line's uploader
// replaces those of both UTILS entries; the GAMES line has none, so that entry keeps its own.
TEST(ResolveAreasTest, FirstLineOfAnAreaServesEveryEntryOfIt) {
  Areas a({"; AREA C:\\COMMENT\\ UTILS NOTE", "  area c:\\one\\ utils first_one",
           "AREA C:\\TWO\\ UTILS SECOND", "AREA C:\\BBS\\GAMES.DIR GAMES "});
  const FileEntry& first = a.Add("UTILS", "A_B");
  const FileEntry& games = a.Add("GAMES", "A_B");
  const FileEntry& second = a.Add("UTILS", "C_D");
  EXPECT_EQ(a.Resolve(), std::nullopt);
  for (const FileEntry* entry : {&first, &second}) {
    EXPECT_EQ(entry->DirFile.str(), "C:\\ONE\\UTILS.DIR");
    EXPECT_EQ(entry->Uploader.str(), "FIRST ONE");
  }
  EXPECT_EQ(games.DirFile.str(), "C:\\BBS\\GAMES.DIR");
  EXPECT_EQ(games.Uploader.str(), "A B");
}

// The word has 20 + 1 + 19 = 40 characters, so the cut to 36 leaves 15 of the last 19.
TEST(ResolveAreasTest, UploaderWordIsCutAt36) {
  Areas a({"AREA C:\\BBS\\ UTILS " + std::string(20, 'U') + "_" + std::string(19, 'V') + " REST"});
  const FileEntry& entry = a.Add("UTILS");
  EXPECT_EQ(a.Resolve(), std::nullopt);
  EXPECT_EQ(entry.Uploader.str(), std::string(20, 'U') + " " + std::string(15, 'V'));
}

// Configuration lines are upper-cased but the entry's area is compared as it is, so the mixed-case
// Blank matches neither line.
TEST(ResolveAreasTest, ReaderDefaultAreaIsNeverFound) {
  Areas a({"AREA C:\\BBS\\ BLANK ", "AREA C:\\BBS\\ Blank "});
  const FileEntry& entry = a.Add(kBlank);
  a.Add("UTILS");
  EXPECT_EQ(a.Resolve(), std::nullopt);
  EXPECT_FALSE(a.t.run.AnyAreaFound);
  EXPECT_EQ(entry.DirFile.str(), "");
  EXPECT_EQ(a.t.Transcript(),
            "Area not found in config file: Blank\nArea not found in config file: UTILS\n");
  EXPECT_EQ(a.Log(),
            "* Area not found in config file: Blank\r\n* Area not found in config file: UTILS\r\n");
  EXPECT_EQ(a.t.console.colour(), 15);
}

// Three blanks with one more on each side make the five between AREA and ONEWORD, so the line is
// found, but it lacks a second word.
TEST(ResolveAreasTest, AreaOfBlanksFindsASingleWordLine) {
  Areas a({"AREA C:\\BBS\\ UTILS ", "AREA     ONEWORD"});
  a.Add("UTILS");
  a.Add("   ");
  a.t.console.WriteText("Scanned: ");
  EXPECT_EQ(a.Resolve(), 4);
  EXPECT_EQ(a.t.Transcript(), "Scanned: Errorlevel = 4\n");
  // The stop writes at the cursor, in the current colour; its reason goes to the log.
  EXPECT_EQ(a.Row(9), Padded("Scanned: Errorlevel = 4"));
  EXPECT_EQ(a.ColourAt(10, 9), 15);
  EXPECT_EQ(a.Log(), "* Invalid data in config file, AREA =    \r\n");
}

}  // namespace
}  // namespace zandrel
