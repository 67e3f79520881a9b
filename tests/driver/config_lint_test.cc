/*
 * Feeds configuration lines straight to the lint and checks what it gathers from them: the line in
 * force for each setting, the problems, the links and the areas. The helper Lint reads each raw
 * line into a ConfigLine and hands them over together; a line's place, counted from 1, is the
 * number that the results refer to. Problems are compared in the order found, with those of the
 * key lines first. No file system takes part, so the messages cover only what the lines show by
 * themselves.
 */
#include "driver/config_lint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/config_keys.h"

namespace zandrel {

// How a test shows a problem it did not expect (found by the test framework beside the type).
void PrintTo(const ConfigProblem& problem, std::ostream* out);
// Stands outside the unnamed namespace below, because lookup by argument type searches the
// namespace of ConfigProblem and would not see an overload in there.
void PrintTo(const ConfigProblem& problem, std::ostream* out) {
  *out << problem.line << ": " << problem.text;
}

namespace {

using Kind = ConfigLine::Kind;

// The lint of `raw`, the configuration's lines as the file holds them.
ConfigLint Lint(const std::vector<std::string>& raw) {
  // Each line is read on its own here; what depends on other lines, such as which of two settings
  // counts, is left to LintConfiguration.
  std::vector<ConfigLine> lines;
  for (const std::string& line : raw) lines.push_back(ReadConfigLine(line));
  return LintConfiguration(lines);
}

TEST(ConfigLintTest, TheLastLineOfEachSettingIsTheOneARunTakes) {
  // IN and drive C: are each given twice, in different letter case, so the last line must win
  // whatever the case, and for each drive letter by itself: D: keeps its only line, 5.
  const ConfigLint lint = Lint({"IN /first", "in /second", "DRIVE C: /one", "drive c: /Two",
                                "DRIVE D: /three", "VERIFY YES", "; LOG x.log", "DRIVE /none"});
  EXPECT_EQ(lint.Setting(Kind::kIn).number, 2u);
  // The value is not the text of the line: /second is folded to upper case and gets a backslash at
  // its end, as a folder.
  EXPECT_EQ(lint.Setting(Kind::kIn).line.value, "/SECOND\\");
  EXPECT_EQ(lint.Setting(Kind::kVerify).number, 6u);
  // 0 stands for a setting without a line, since real numbers begin at 1. The only LOG line here
  // is a comment and does not count.
  EXPECT_EQ(lint.Setting(Kind::kLog).number, 0u);
  EXPECT_EQ(lint.Setting(Kind::kDefault).number, 0u);
  ASSERT_EQ(lint.drives.size(), 2u);  // a DRIVE line without a letter maps none
  EXPECT_EQ(lint.drives.at('C').number, 4u);
  // The spelling keeps the letter case as written, unlike the folded value of IN above.
  EXPECT_EQ(lint.drives.at('C').line.spelling, "/Two");
  EXPECT_EQ(lint.drives.at('D').number, 5u);
}

TEST(ConfigLintTest, ProblemsThatTheLinesShowByThemselves) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<ConfigProblem> problems;
  };
  const Case cases[] = {
      {"a sound configuration",
       {"IN /in", "DEFAULT AREANAME.DIR", "LOG zandrel.log", "AREA files/ UTILS ", "; a comment"},
       {}},
      {"a key that a word begins with, and one it begins",
       {"INBOUND /in", "DEF AREANAME.DIR", "X", "NOTHING LIKE A KEY"},
       {{1, "INBOUND is no key (IN is one): a run ignores this line"},
        {2, "DEF is no key (DEFAULT is one): a run ignores this line"}}},
      {"a slip of a letter, and two letters swapped",
       {"DEFUALT AREANAME.DIR", "VERIFI YES"},
       {{1, "DEFUALT is no key (DEFAULT is one): a run ignores this line"},
        {2, "VERIFI is no key (VERIFY is one): a run ignores this line"}}},
      {"a key without its blank, or with a tab",
       {"AREA", "DRIVE\tC: /srv", "REPLACE"},
       {{1,
         "AREA without a blank and a value after it: a run ignores this line, and never "
         "finds an area here"},
        {2, "a tab follows DRIVE, where a run takes only a blank: it ignores this line"},
        {3, "REPLACE without a blank and a value after it: a run ignores this line"}}},
      {"a key read with part of the word after it",
       {"LOGFILE other.log", "DEFAULT\tAREANAME.DIR"},
       {{1, "LOGFILE is no key: a run reads the line as LOG with the value FILE"},
        {2,
         "a tab stands where a blank belongs: a run reads the line as DEFAULT with the value "
         "^IAREANAME.DIR"}}},
      {"DRIVE without a letter and a folder",
       {"DRIVE /srv", "DRIVE C:\t/srv"},
       {{1, "DRIVE without a drive letter and its colon, and a folder: a run ignores this line"},
        {2,
         "DRIVE without a drive letter and its colon, and a folder (a tab is no blank): a run "
         "ignores this line"}}},
      {"values that REPLACE and VERIFY do not take, the last line weighed",
       {"REPLACE MAYBE", "REPLACE ", "VERIFY YES", "VERIFY NAME"},
       {{2, "REPLACE takes NAME, NO or TICKET, not \"\": a run stops with exit code 78"},
        {4, "VERIFY takes YES or NO, not NAME: a run stops with exit code 78"}}},
      {"PASSWORD lines a run cannot read, and two for one link; never a word shown",
       {"PASSWORD 2:250/1 Sesame1", "PASSWORD 2:250 Sesame2", "PASSWORD 2:250/1",
        "PASSWORD 2:250/1\tSesame3", "PASSWORD 2:250/1.0@fidonet Sesame4", "PASSWORD 2:250/2 x",
        "PASSWORDS 2:250/3 Sesame5"},
       {
           {7, "PASSWORDS is no key (PASSWORD is one): a run ignores this line"},
           {1,
            "a later PASSWORD line for 2:250/1 (line 5) gives the link's word: a run never uses "
            "this line"},
           {2,
            "PASSWORD takes a FidoNet address (zone:net/node, .point and @domain optional) and a "
            "word, each after a blank: a run stops with exit code 78"},
           {3,
            "PASSWORD takes a FidoNet address (zone:net/node, .point and @domain optional) and a "
            "word, each after a blank: a run stops with exit code 78"},
           {4,
            "PASSWORD takes a FidoNet address (zone:net/node, .point and @domain optional) and a "
            "word, each after a blank: a run stops with exit code 78"},
       }},
      {"AREA lines that a run never uses",
       {"AREA files/x.dir", "AREA files/x.dir NEWS", "AREA files/ UTILS ",
        "AREA files/y.dir UTILS "},
       {{1, "this AREA line names no area after its location: a run never uses it"},
        {2, "nothing follows area NEWS on this line, not even a blank: a run never finds it here"},
        {3,
         "area UTILS names a folder, and there is no DEFAULT line: a run stops with exit code "
         "5 at a file for it"},
        {4, "a run finds area UTILS on line 3 first and never uses this line"}}},
      {"an area too long, whose cut another line holds",
       {"AREA files/a.dir LINUXKERNEL ", "AREA files/b.dir LINUXKER ",
        "AREA files/c.dir WINDOWS95 "},
       {{1,
         "area LINUXKERNEL is longer than 8 characters: a run cuts a ticket's area to "
         "LINUXKER and takes line 2 for it"},
        {3,
         "area WINDOWS95 is longer than 8 characters: a run cuts a ticket's area to WINDOWS9 "
         "and never finds it"}}},
      {"tabs between the words of AREA lines",
       {"AREA files/a.dir\tNEWS Hub", "AREA files/b.dir GAMES Hub\tof\tall"},
       {{1,
         "a tab stands in this AREA line, where a run takes only blanks between words: it "
         "never finds area NEWS here"},
        {2,
         "a tab stands in this AREA line, where a run takes only blanks between words: it "
         "takes the tab into a word"}}},
      {"an area before its location",
       {"DEFAULT AREANAME.DIR", "AREA NEWS files/news/", "AREA GAMES files/games.dir Hub"},
       {{2,
         "the area NEWS stands before the location FILES/NEWS/, and AREA takes the location "
         "first: a run stops with exit code 6 at a file for NEWS"},
        {3,
         "the area GAMES stands before the location FILES/GAMES.DIR, and AREA takes the "
         "location first: a run stops with exit code 6 at a file for GAMES"}}},
      {"an area that an earlier line holds as a word, found through the later line",
       {"AREA files/a.dir UTILS NEW ", "AREA files/b.dir NEW "},
       {{2, "a run finds area NEW on line 1 first and never uses this line"},
        {1,
         "a run takes this line for area NEW, which stands between blanks in it, and stops "
         "with exit code 6 at a file for it"}}},
      {"key lines indented with a tab, which a run ignores, and with blanks, which it reads",
       {"\tVERIFY YES", "  \tAREA files/a.dir NEWS ", "\t  log x.log", "   REPLACE NAME",
        "\t; a comment", "\tINBOUND /in", "\t"},
       {{1,
         "a tab indents this VERIFY line, where a run takes only blanks before a key: it "
         "ignores this line"},
        {2,
         "a tab indents this AREA line, where a run takes only blanks before a key: it ignores "
         "this line, and never finds an area here"},
        {3,
         "a tab indents this LOG line, where a run takes only blanks before a key: it ignores "
         "this line"},
        {6, "INBOUND is no key (IN is one): a run ignores this line"}}},
      {"two lines of one area, the first with nothing after it: the second is the one used",
       {"AREA files/a.dir NEWS", "AREA files/b.dir NEWS "},
       {{1,
         "nothing follows area NEWS on this line, not even a blank: a run never finds it "
         "here"}}},
      {"control bytes in caret notation",
       {"INB\x1B[2J /in"},
       {{1, "INB^[[2J is no key (IN is one): a run ignores this line"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Text, line, number of problems and order must all match, and the sound case must give an
    // empty list.
    EXPECT_EQ(Lint(c.lines).problems, c.problems);
  }
}

// The key lines' problems first, all that a configuration without IN shows; then the values'
// and the AREA lines', as found: the check sorts them by line.
TEST(ConfigLintTest, EachLinkOnceWithTheLineARunTakesForIt) {
  const ConfigLint lint = Lint({"IN /in", "PASSWORD 2:250/9 a", "PASSWORD 2:250/1.0 b",
                                "PASSWORD 2:250/1@fidonet c", "PASSWORD 2:250/1.4 d"});
  EXPECT_EQ(lint.first_password_line, 2u);
  std::vector<std::pair<std::string, std::size_t>> links;
  for (const LinkAt& link : lint.links)
    links.emplace_back(FidoAddressText(link.address), link.line);
  // Sorted by address: node 9 comes last, though its line is the first of the four.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"2:250/1", 4}, {"2:250/1.4", 5}, {"2:250/9", 2}};
  EXPECT_EQ(links, expected);
  // Without any PASSWORD line the number is 0, as for a setting that is not given.
  EXPECT_EQ(Lint({"IN /in"}).first_password_line, 0u);
}

TEST(ConfigLintTest, KeepsTheProblemsInTheOrderFound) {
  const ConfigLint lint =
      Lint({"AREA files/a.dir A", "VERIFY maybe", "INBOUND /in", "AREA files/b.dir B", "LOGG x"});
  std::vector<std::size_t> lines;
  for (const ConfigProblem& problem : lint.problems) lines.push_back(problem.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 5, 2, 1, 4}));
  EXPECT_EQ(lint.key_line_problems, 2u);
}

TEST(ConfigLintTest, AreasFoundWithWhatARunTakesFromTheirLines) {
  struct Found {
    std::string area;
    std::size_t line;
    // 0, or the exit code with which a run stops at a file for this area: 5 for a folder without a
    // DEFAULT line.
    int stop;
    std::string dir_file, uploader;
    std::size_t problems_before;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Found> areas;
  };
  // An area appears once, from the line that a run takes: the second UTILS line adds no entry.
  // AREANAME.DIR gives way to the area's name, while FILES.LST is used as it stands. An empty
  // DEFAULT and a missing one both leave FILES/ as the directory file, and only the stop code, 0
  // or 5, tells them apart.
  const Case cases[] = {
      {"a list, a folder with the area's list, an uploader",
       {"DEFAULT AREANAME.DIR", "AREA c:\\files\\ UTILS Sysop_on_duty", "AREA files/news NEW",
        "AREA y.dir UTILS ", "area z.dir games ; its list"},
       {{"UTILS", 2, 0, "C:\\FILES\\UTILS.DIR", "SYSOP_ON_DUTY", 0},
        {"GAMES", 5, 0, "Z.DIR", "", 2}}},
      {"another DEFAULT for every folder, the last line's",
       {"DEFAULT FIRST.DIR", "DEFAULT FILES.LST", "AREA files/ UTILS "},
       {{"UTILS", 3, 0, "FILES/FILES.LST", "", 0}}},
      {"an empty DEFAULT, which is one",
       {"DEFAULT", "AREA files/ UTILS "},
       {{"UTILS", 2, 0, "FILES/", "", 0}}},
      {"a folder without DEFAULT, its problem before its files'",
       {"AREA files/ UTILS ", "AREA files/g.dir GAMES "},
       {{"UTILS", 1, 5, "FILES/", "", 1}, {"GAMES", 2, 0, "FILES/G.DIR", "", 1}}},
      {"a second area of a line found through a later line",
       {"AREA files/a.dir NEWS NEW ", "AREA files/b.dir NEW "},
       {{"NEWS", 1, 0, "FILES/A.DIR", "NEW ", 0}, {"NEW", 1, 0, "FILES/A.DIR", "S ", 1}}},
      {"the second of two lines of one area, the first with nothing after it",
       {"AREA files/a.dir NEWS", "AREA files/b.dir NEWS Hub"},
       {{"NEWS", 2, 0, "FILES/B.DIR", "HUB", 1}}},
      {"a line indented with a tab holds no area", {"\tAREA files/a.dir NEWS "}, {}},
      {"no area found", {"IN /in", "AREA files/a.dir"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigLint lint = Lint(c.lines);
    // ASSERT and not EXPECT, because the loop indexes lint.areas by the expected size and would
    // read past its end if there were fewer.
    ASSERT_EQ(lint.areas.size(), c.areas.size());
    for (std::size_t i = 0; i < c.areas.size(); ++i) {
      SCOPED_TRACE(c.areas[i].area);
      const FoundArea& found = lint.areas[i];
      EXPECT_EQ(found.area, c.areas[i].area);
      EXPECT_EQ(found.line, c.areas[i].line);
      EXPECT_EQ(found.values.stop, c.areas[i].stop);
      EXPECT_EQ(found.values.DirFile.str(), c.areas[i].dir_file);
      // An area without an uploader compares as an empty string, so the table cannot tell a
      // missing uploader from an empty one.
      EXPECT_EQ(found.values.Uploader ? found.values.Uploader->str() : "", c.areas[i].uploader);
      EXPECT_EQ(found.problems_before, c.areas[i].problems_before);
    }
  }
}

}  // namespace
}  // namespace zandrel
