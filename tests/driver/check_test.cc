#include "driver/check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/memory_platform.h"

namespace zandrel {
namespace {

using testing::MemoryPlatform;

// A directory file: a header that counts `says` records, then `holds` records.
std::string DirFile(std::uint32_t says, std::uint32_t holds) {
  // The count takes in the header itself, so it is one more than the records it announces:
  // DirFile(5, 2) passes 6 here, and the check reports that the header says 5 records.
  const DirRecord header = BuildDirHeader("AREA", says + 1);
  // The size depends on `holds` alone, so the header and the file can be made to disagree. The
  // filler bytes are no real records; the expectations here rest on the header and on the size of
  // the file.
  return std::string(header.begin(), header.end()) + std::string(kDirRecordSize * holds, 'r');
}

// A sound setup: the configuration in the current folder /bbs, its inbound folder and
// directory files on a mapped drive and beside it, and an earlier run log.
const std::vector<std::string> kSoundLines = {
    "IN C:\\FIDO\\IN",
    "DRIVE C: /srv",
    "DEFAULT AREANAME.DIR",
    "LOG zandrel.log",
    "AREA C:\\FILES\\UTILS.DIR UTILS Sysop_on_duty",
    "area files/games/ games ; its list is GAMES.DIR",
};

// Leaves /bbs/zandrel.cfg out, because the tests differ in its text: a caller still has to add it
// before the check can find a configuration.
void AddSoundFiles(MemoryPlatform& fs) {
  // Relative locations start from this folder: files/games/ means /bbs/files/games, and
  // zandrel.log means /bbs/zandrel.log.
  fs.SetCurrentFolder("/bbs");
  fs.AddFile("/srv/fido/in/UTILS01.TIC", "Area UTILS\r\n");
  // Written in lower case, while the configuration says C:\\FILES\\UTILS.DIR: finding it takes
  // both the mapping of drive C: to /srv and a lookup that ignores letter case.
  fs.AddFile("/srv/files/utils.dir", DirFile(2, 2));
  fs.AddFile("/bbs/files/games/GAMES.DIR", DirFile(0, 0));
  // The log has to exist: the sound report gives its path, where a missing log would be shown as
  // not there yet, and one problem case makes this very file read-only.
  fs.AddFile("/bbs/zandrel.log", "an earlier run\r\n");
}

// Ends each line with CR LF, the last one too. Element n - 1 of the vector becomes line n of the
// file, which is the number a message must name.
std::string Configuration(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Keeps the exit code and the report of one check together, so that an expectation on either can
// print the whole report when it fails.
struct Checked {
  int code;
  std::string out;
};

// Leaves the last parameter of RunCheck at its default, so the report has no User line and begins
// with the configuration. With empty `args` no configuration is named, and the check looks for
// zandrel.cfg in the current folder.
Checked Check(MemoryPlatform& fs, std::vector<std::string> args = {}) {
  std::ostringstream out;
  const int code = RunCheck(fs, std::move(args), out);
  return {code, out.str()};
}

// The problem lines of a check's output.
std::vector<std::string> ProblemsOf(const std::string& out) {
  std::vector<std::string> problems;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The name has to stand at the very start: the report's first line also holds zandrel.cfg, but
    // behind the word Configuration, and is no problem.
    if (line.starts_with("zandrel.cfg:")) problems.push_back(line);
  }
  return problems;
}

// Compares the report as a whole, so any change of wording, order or column width shows up here
// first.
TEST(CheckTest, SoundConfigurationShowsWhatARunUsesAndExitsZero) {
  MemoryPlatform fs;
  AddSoundFiles(fs);
  fs.AddFile("/bbs/zandrel.cfg", Configuration(kSoundLines));
  const Checked checked = Check(fs);
  EXPECT_EQ(checked.code, 0);
  EXPECT_EQ(checked.out,
            "Configuration  zandrel.cfg = /bbs/zandrel.cfg\n"
            "IN             C:\\FIDO\\IN\\ = /srv/fido/in  (line 1)\n"
            "LOG            ZANDREL.LOG = /bbs/zandrel.log  (line 4)\n"
            "DEFAULT        AREANAME.DIR  (line 3)\n"
            "DRIVE C:       /srv  (line 2)\n"
            "AREA UTILS     C:\\FILES\\UTILS.DIR = /srv/files/utils.dir, 2 records, uploader "
            "SYSOP ON DUTY  (line 5)\n"
            "AREA GAMES     FILES/GAMES/GAMES.DIR = /bbs/files/games/GAMES.DIR, 0 records, "
            "uploader as each ticket gives it  (line 6)\n"
            "\n"
            "No problems found.\n");
}

// Each case disturbs the sound setup in its own way and expects exactly the problems that follow
// from it, sorted by line.
TEST(CheckTest, EveryProblemNamesItsLineAndWhatARunDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after the sound ones, from line 7
    // Runs once the sound files and the configuration are in place, so it can overwrite a file or
    // take rights away from it. It is called for every case and must hold something callable, as
    // an empty std::function throws; hence `none`.
    std::function<void(MemoryPlatform&)> setup;
    std::vector<std::string> problems;
    std::pair<std::size_t, std::string> replaced = {};  // a sound line (from 1) in its place
  };
  const auto none = [](MemoryPlatform&) {};
  const Case cases[] = {
      {"IN folder missing",
       {"IN C:\\NONE"},
       none,
       {"zandrel.cfg:7: the IN folder C:\\NONE\\ cannot be searched (No such file or directory): a "
        "run "
        "finds no files in it and ends with \"No Files to Process\""}},
      {"IN folder unreadable",
       {"IN /locked"},
       [](MemoryPlatform& fs) {
         // The folder is there but fails when it is used, which sets this case apart from the
         // missing folder before it: the same consequence for a run, with another system message.
         fs.AddFolder("/locked");
         fs.FailPath("/locked", platform::kAccessDenied);
       },
       {"zandrel.cfg:7: the IN folder /LOCKED\\ cannot be searched (Permission denied): a run "
        "finds no files in it and ends with \"No Files to Process\""}},
      {"log that cannot be appended to",
       {},
       [](MemoryPlatform& fs) { fs.SetReadOnly("/bbs/zandrel.log"); },
       {"zandrel.cfg:4: the log ZANDREL.LOG cannot be opened for appending (Permission denied): a "
        "run warns \"Invalid LOG in configuration file\" and goes on without a log"}},
      {"log in a missing folder",
       {"LOG logs/zandrel.log"},
       none,
       {"zandrel.cfg:7: the log LOGS/ZANDREL.LOG cannot be opened for appending (No such file "
        "or directory): a run warns \"Invalid LOG in configuration file\" and goes on without "
        "a log"}},
      {"directory file missing",
       {"AREA files/none.dir NONE "},
       none,
       {"zandrel.cfg:7: directory file FILES/NONE.DIR is not there: a run with files for NONE "
        "ends its update phase at it, and no area after it gets its files"}},
      {"directory file empty",
       {},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/games/GAMES.DIR", ""); },
       {"zandrel.cfg:6: directory file FILES/GAMES/GAMES.DIR is empty, without a header: a run "
        "with files for GAMES stops with failure 100 (zandrel-dir --new makes a list without "
        "records)"}},
      {"directory file empty beside a whole backup: restore it, by the real names",
       {},
       [](MemoryPlatform& fs) {
         // The list and its backup differ in letter case on disk. The message names them in upper
         // case, as it does configured names, while the cp command has to use the names as stored,
         // games.bak and GAMES.DIR.
         fs.AddFile("/bbs/files/games/GAMES.DIR", "");
         fs.AddFile("/bbs/files/games/games.bak", DirFile(3, 3));
       },
       {"zandrel.cfg:6: directory file FILES/GAMES/GAMES.DIR is empty, without a header: a run "
        "with files for GAMES stops with failure 100 (its backup FILES/GAMES/GAMES.BAK is a "
        "whole list of 3 records: restore it with cp -p /bbs/files/games/games.bak "
        "/bbs/files/games/GAMES.DIR)"}},
      {"the same in a folder whose name a shell would split",
       {},
       [](MemoryPlatform& fs) {
         // The apostrophe would end a quoted word in a shell. The expected command therefore
         // closes the quotes, adds an escaped apostrophe and opens them again; the backslash is
         // doubled only for the C++ literal.
         fs.AddFile("/bbs/files/it's/GAMES.DIR", "");
         // A header alone is a whole list as well, of 0 records, so this backup is offered for
         // restoring.
         fs.AddFile("/bbs/files/it's/GAMES.BAK", DirFile(0, 0));
       },
       {"zandrel.cfg:6: directory file FILES/IT'S/GAMES.DIR is empty, without a header: a run "
        "with files for GAMES stops with failure 100 (its backup FILES/IT'S/GAMES.BAK is a "
        "whole list of 0 records: restore it with cp -p '/bbs/files/it'\\''s/GAMES.BAK' "
        "'/bbs/files/it'\\''s/GAMES.DIR')"},
       {6, "area files/it's/ games "}},
      {"directory file empty beside a backup that is no whole list",
       {},
       [](MemoryPlatform& fs) {
         fs.AddFile("/bbs/files/games/GAMES.DIR", "");
         // One byte after three full records is enough to make the backup no whole list. The check
         // then does not offer it and points to zandrel-dir --new.
         fs.AddFile("/bbs/files/games/GAMES.BAK", DirFile(3, 3) + "x");
       },
       {"zandrel.cfg:6: directory file FILES/GAMES/GAMES.DIR is empty, without a header: a run "
        "with files for GAMES stops with failure 100 (zandrel-dir --new makes a list without "
        "records)"}},
      {"directory file ending inside a record",
       {},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/games/GAMES.DIR", DirFile(0, 0) + "xy"); },
       {"zandrel.cfg:6: directory file FILES/GAMES/GAMES.DIR ends inside a record (2 bytes "
        "after 1 record): a run with files for GAMES stops with failure 100"}},
      {"directory file read-only",
       {},
       [](MemoryPlatform& fs) { fs.SetReadOnly("/srv/files/utils.dir"); },
       {"zandrel.cfg:5: directory file C:\\FILES\\UTILS.DIR cannot be written (Permission denied): "
        "a run with files for UTILS fails with failure 5"}},
      {"backup read-only",
       {},
       [](MemoryPlatform& fs) {
         // The directory file itself stays writable, so the problem can come only from the backup
         // that a run would replace beside it.
         fs.AddFile("/srv/files/UTILS.BAK", DirFile(0, 0));
         fs.SetReadOnly("/srv/files/UTILS.BAK");
       },
       {"zandrel.cfg:5: backup C:\\FILES\\UTILS.BAK cannot be replaced (Permission denied): a run "
        "with files for UTILS fails with failure 5"}},
      {"folder that takes no new file",
       {},
       [](MemoryPlatform& fs) { fs.SetReadOnly("/bbs/files/games"); },
       {"zandrel.cfg:6: the folder of directory file FILES/GAMES/GAMES.DIR takes no new file "
        "(Permission denied): a run with files for GAMES fails with failure 5"}},
      {"header count a run corrects",
       {},
       [](MemoryPlatform& fs) { fs.AddFile("/srv/files/utils.dir", DirFile(5, 2)); },
       {"zandrel.cfg:5: the header of directory file C:\\FILES\\UTILS.DIR says 5 records, the "
        "file holds 2: a run with files for UTILS corrects the count"}},
      {"area word longer than 8 characters",
       {"AREA files/games/ LINUXKERNEL "},
       none,
       {"zandrel.cfg:7: area LINUXKERNEL is longer than 8 characters: a run cuts a ticket's "
        "area to LINUXKER and never finds it"}},
      {"no blank after the area word",
       {"AREA files/games/ NEWS", "AREA files/games/ MORE;comment"},
       none,
       {"zandrel.cfg:7: nothing follows area NEWS on this line, not even a blank: a run never "
        "finds it here",
        "zandrel.cfg:8: nothing follows area MORE on this line, not even a blank: a run never "
        "finds it here"}},
      {"area word after a tab",
       {"AREA files/games/\tNEWS Hub"},
       none,
       {"zandrel.cfg:7: a tab stands in this AREA line, where a run takes only blanks between "
        "words: it never finds area NEWS here"}},
      {"tab after AREA",
       {"AREA\tfiles/games/ NEWS "},
       none,
       {"zandrel.cfg:7: a tab follows AREA, where a run takes only a blank: it ignores this "
        "line, and never finds an area here"}},
      {"area before its location",
       {"AREA NEWS files/news/"},
       none,
       {"zandrel.cfg:7: the area NEWS stands before the location FILES/NEWS/, and AREA takes "
        "the location first: a run stops with exit code 6 at a file for NEWS"}},
      {"two AREA lines for an area, the first with nothing after it",
       {"AREA files/games/ NEWS", "AREA files/news.dir NEWS "},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/news.dir", DirFile(0, 0)); },
       {"zandrel.cfg:7: nothing follows area NEWS on this line, not even a blank: a run never "
        "finds it here"}},
      {"a key line indented with a tab",
       {"\tVERIFY YES", "  \tAREA files/news.dir NEWS "},
       none,
       {"zandrel.cfg:7: a tab indents this VERIFY line, where a run takes only blanks before a "
        "key: it ignores this line",
        "zandrel.cfg:8: a tab indents this AREA line, where a run takes only blanks before a "
        "key: it ignores this line, and never finds an area here"}},
      {"second AREA line for an area",
       {"AREA files/other.dir UTILS "},
       none,
       {"zandrel.cfg:7: a run finds area UTILS on line 5 first and never uses this line"}},
      {"area that an earlier line holds as a word",
       {"AREA files/games/ GAMES2 NEW ARRIVALS", "AREA files/new/ NEW "},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/games/GAMES2.DIR", DirFile(0, 0)); },
       {"zandrel.cfg:7: a run takes this line for area NEW, which stands between blanks in it, "
        "and stops with exit code 6 at a file for it",
        "zandrel.cfg:8: a run finds area NEW on line 7 first and never uses this line"}},
      {"folder without DEFAULT",
       {},
       none,
       {"zandrel.cfg:6: area GAMES names a folder, and there is no DEFAULT line: a run stops "
        "with exit code 5 at a file for it"},
       {3, "; no DEFAULT"}},
      {"INBOUND for IN",
       {"INBOUND /srv/in"},
       none,
       {"zandrel.cfg:7: INBOUND is no key (IN is one): a run ignores this line"}},
      {"a slip of a letter",
       {"DEFUALT AREANAME.DIR"},
       none,
       {"zandrel.cfg:7: DEFUALT is no key (DEFAULT is one): a run ignores this line"}},
      {"LOGFILE read as LOG",
       {"LOGFILE other.log"},
       none,
       {"zandrel.cfg:7: LOGFILE is no key: a run reads the line as LOG with the value FILE"}},
      {"tab after a key: the DEFAULT a run takes has it",
       {"DEFAULT\tAREANAME.DIR", "IN\t/srv/in"},
       none,
       {"zandrel.cfg:6: directory file FILES/GAMES/^IAREANAME.DIR is not there: a run with "
        "files for GAMES ends its update phase at it, and no area after it gets its files",
        "zandrel.cfg:7: a tab stands where a blank belongs: a run reads the line as DEFAULT "
        "with the value ^IAREANAME.DIR",
        "zandrel.cfg:8: a tab follows IN, where a run takes only a blank: it ignores this line"}},
      {"DRIVE folder missing",
       {"DRIVE D: /nowhere"},
       none,
       {"zandrel.cfg:7: the folder /nowhere of drive D: cannot be searched (No such file or "
        "directory): a "
        "run finds nothing on D:"}},
      {"DRIVE line without a letter",
       {"DRIVE /srv"},
       none,
       {"zandrel.cfg:7: DRIVE without a drive letter and its colon, and a folder: a run "
        "ignores this line"}},
      {"REPLACE value it does not take",
       {"REPLACE NAME", "REPLACE YES"},
       none,
       {"zandrel.cfg:8: REPLACE takes NAME, NO or TICKET, not YES: a run stops with exit code 78"}},
      {"VERIFY value it does not take",
       {"verify maybe ; comment"},
       none,
       {"zandrel.cfg:7: VERIFY takes YES or NO, not MAYBE: a run stops with exit code 78"}},
      {"LONGNAMES value it does not take",
       {"LONGNAMES ALIAS", "LongNames Long"},
       none,
       {"zandrel.cfg:8: LONGNAMES takes ALIAS or NO, not LONG: a run stops with exit code 78"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    // A fresh copy for each case, so that swapped and added lines do not carry over into the next
    // one.
    std::vector<std::string> lines = kSoundLines;
    // Lines count from 1 and the vector from 0. The test for 0 must come first, since 0 - 1 would
    // wrap round to a huge index.
    if (c.replaced.first != 0) lines[c.replaced.first - 1] = c.replaced.second;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    c.setup(fs);
    const Checked checked = Check(fs);
    // One code for every case here, even where a run would stop with 5, 6 or 78: the run's own
    // code appears only in the text of the problem.
    EXPECT_EQ(checked.code, kCheckProblems);
    // Compares the complete list, so an unexpected problem fails the case too. This is why some
    // setups add a directory file for a new area: without it, a missing file would be reported as
    // well.
    EXPECT_EQ(ProblemsOf(checked.out), c.problems) << checked.out;
    // The count must follow a blank line, which parts it from the settings above, and a single
    // problem takes the singular, "1 problem:".
    const std::string count = std::to_string(c.problems.size()) +
                              (c.problems.size() == 1 ? " problem:\n" : " problems:\n");
    EXPECT_NE(checked.out.find("\n\n" + count), std::string::npos) << checked.out;
  }
}

// A header count is 16 bits read unsigned, of which a run stores the low ones: lists past
// 32,767 records, and one past 65,535, are sound; a count that differs in 16 bits is not.
TEST(CheckTest, LargeListsAreSoundByTheirCountIn16Bits) {
  struct Case {
    std::uint32_t says;
    std::uint32_t holds;
    const char* problem;  // empty when sound
  };
  // The header counts itself, so 32768 records give 32769, which would be negative if read as
  // signed. For 70000 the count is 70001, whose low 16 bits are 70001 - 65536 = 4465; the file's
  // own number has the same low bits, so the two agree. In the last case 40001 stands against
  // 40002, and that difference is seen.
  const Case cases[] = {
      {32768, 32768, ""},
      {40000, 40000, ""},
      {70000, 70000, ""},
      {40000, 40001,
       "zandrel.cfg:5: the header of directory file C:\\FILES\\UTILS.DIR says 40000 records, the "
       "file holds 40001: a run with files for UTILS corrects the count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holds);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    fs.AddFile("/srv/files/utils.dir", DirFile(c.says, c.holds));
    fs.AddFile("/bbs/zandrel.cfg", Configuration(kSoundLines));
    const Checked checked = Check(fs);
    const std::string problem = c.problem;
    EXPECT_EQ(checked.code, problem.empty() ? 0 : kCheckProblems);
    // Both branches name the vector type because a conditional expression cannot take a bare
    // braced list.
    EXPECT_EQ(ProblemsOf(checked.out),
              problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{problem})
        << checked.out;
    // The area line gives the number that the file holds, not the header's: 70000 in full, though
    // it does not fit in 16 bits, and 40001 where the header says 40000.
    EXPECT_NE(checked.out.find("/srv/files/utils.dir, " + std::to_string(c.holds) + " records"),
              std::string::npos)
        << checked.out;
  }
}

// Values a check takes: REPLACE, VERIFY and LONGNAMES as their last line gives them, any
// letter case, and a key indented with blanks.
TEST(CheckTest, ReplaceAndVerifyValuesThatAreTakenAreNoProblem) {
  // One line in each pass, because a later line for the same key would hide an earlier one.
  // "Verify No ;x" shows that a comment after the value is no part of it.
  for (const char* line : {"REPLACE NAME", "replace no", "VERIFY YES", "Verify No ;x",
                           "LONGNAMES ALIAS", "longnames no", "   VERIFY YES"}) {
    SCOPED_TRACE(line);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    std::vector<std::string> lines = kSoundLines;
    lines.emplace_back(line);
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    // A report with problems ends with kCheckProblems, so code 0 is enough to show that the value
    // was taken.
    EXPECT_EQ(Check(fs).code, 0);
  }
}

// Of two lines of one area, the check shows the area from the one a run takes: the second,
// when the first has nothing after the area.
TEST(CheckTest, AnAreaIsShownFromTheLineARunTakes) {
  MemoryPlatform fs;
  AddSoundFiles(fs);
  std::vector<std::string> lines = kSoundLines;
  lines.insert(lines.end(), {"AREA files/games/ NEWS", "AREA files/news.dir NEWS Hub"});
  fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
  // Header and file agree on one record, so the list adds no problem of its own, and the report
  // has to say "1 record" in the singular.
  fs.AddFile("/bbs/files/news.dir", DirFile(1, 1));
  const Checked checked = Check(fs);
  EXPECT_NE(checked.out.find("AREA NEWS      FILES/NEWS.DIR = /bbs/files/news.dir, 1 record, "
                             "uploader HUB  (line 8)\n"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(ProblemsOf(checked.out).size(), 1u) << checked.out;
}

// A check made as another user names them first, whatever it finds after.
TEST(CheckTest, NamesTheUserItWasMadeAs) {
  MemoryPlatform fs;
  AddSoundFiles(fs);
  fs.AddFile("/bbs/zandrel.cfg", Configuration(kSoundLines));
  std::ostringstream out;
  // The text goes into the report as given, behind the label User, and leaves the exit code at 0.
  EXPECT_EQ(RunCheck(fs, {}, out, "fido (uid 1000), as --as names"), 0);
  EXPECT_TRUE(
      out.str().starts_with("User           fido (uid 1000), as --as names\n"
                            "Configuration  zandrel.cfg = /bbs/zandrel.cfg\n"))
      << out.str();
  std::ostringstream none;
  // A named configuration that is missing ends the check with 2, although zandrel.cfg lies in the
  // current folder. The User line still has to come before the message.
  EXPECT_EQ(RunCheck(fs, {"none.cfg"}, none, "fido (uid 1000), as --as names"), 2);
  EXPECT_TRUE(none.str().starts_with("User           fido (uid 1000), as --as names\nThe "))
      << none.str();
}

// The configuration that the check of the same arguments reads, as the system names it.
TEST(CheckTest, FindsTheConfigurationARunWouldRead) {
  MemoryPlatform fs;
  fs.SetCurrentFolder("/bbs");
  EXPECT_EQ(FindCheckedConfiguration(fs, {}), std::nullopt);
  // The file is found by its name alone: that its text has no IN line does not keep it from being
  // the answer.
  fs.AddFile("/bbs/Zandrel.Cfg", "no IN line\r\n");
  fs.AddFile("/etc/other.cfg", "IN /in\r\n");
  // The answer carries the spelling on disk, Zandrel.Cfg, not the one that was looked for.
  EXPECT_EQ(FindCheckedConfiguration(fs, {}), "/bbs/Zandrel.Cfg");
  // Only the first argument names the configuration. Its letter case does not matter, and again
  // the stored spelling comes back.
  EXPECT_EQ(FindCheckedConfiguration(fs, {"/etc/OTHER.CFG", "ignored"}), "/etc/other.cfg");
  // A named file that is missing gives no answer, even with /bbs/Zandrel.Cfg there: naming one
  // rules out the search in the current folder.
  EXPECT_EQ(FindCheckedConfiguration(fs, {"/etc/none.cfg"}), std::nullopt);
}

// Covers setups that end a run before it gets to its work. The check then returns the run's own
// code, 1, 2, 3 or 5, in place of kCheckProblems.
TEST(CheckTest, EndsWithTheStopOrFailureARunWouldEndWithFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(MemoryPlatform&)> setup;
    int code;
    std::string out;
  };
  // Without an IN line the check goes no further than the key lines: the missing x.dir of the
  // third case is not mentioned, while the misspelt INBOUND of the fourth still is. The code stays
  // 3 even when such a problem is listed.
  const Case cases[] = {
      {"no configuration anywhere",
       {},
       [](MemoryPlatform&) {},
       1,
       "No configuration file: none named, no ZANDREL.CFG in the current folder and none "
       "beside the program: a run stops with exit code 1\n"},
      {"the named one missing, ZANDREL.CFG there",
       {"other.cfg"},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/zandrel.cfg", Configuration(kSoundLines)); },
       2,
       "The configuration file other.cfg is not there: a run stops with exit code 2\n"},
      {"no IN line",
       {},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/zandrel.cfg", "LOG x.log\r\nAREA x.dir X \r\n"); },
       3,
       "zandrel.cfg: no IN line: a run stops with exit code 3\n"},
      {"no IN line, and one that looks like it",
       {},
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/zandrel.cfg", "INBOUND /srv/in\r\n"); },
       3,
       "zandrel.cfg: no IN line: a run stops with exit code 3\n"
       "\n"
       "1 problem:\n"
       "zandrel.cfg:1: INBOUND is no key (IN is one): a run ignores this line\n"},
      {"a configuration that is a folder",
       {"cfg"},
       [](MemoryPlatform& fs) { fs.AddFolder("/bbs/cfg"); },
       5,
       "The configuration file /bbs/cfg cannot be read (Is a directory): a run fails with "
       "failure 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fs;
    // AddSoundFiles is left out on purpose, so a case holds just what its own setup adds, and the
    // first one has no configuration to find.
    fs.SetCurrentFolder("/bbs");
    c.setup(fs);
    const Checked checked = Check(fs, c.args);
    EXPECT_EQ(checked.code, c.code);
    EXPECT_EQ(checked.out, c.out);
  }
}

// The check reads what a run reads and no more: no byte or name changes, no lock is asked for,
// and locks that others hold keep nothing from it. A log that a run would cut at its end mark,
// or create, stays as it is.
TEST(CheckTest, WritesNothingAndTakesNoLockWhileOthersHoldThem) {
  for (const char* log : {"LOG zandrel.log", "LOG new.log"}) {
    SCOPED_TRACE(log);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    // Replaces the log of the sound setup with one that ends in two 0x1A bytes; cutting them off
    // would change the contents and show in the comparison below.
    fs.AddFile("/bbs/zandrel.log", "an earlier run\r\n\x1A\x1A");
    std::vector<std::string> lines = kSoundLines;
    lines[3] = log;
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    // Both holders live until the end of the pass, because the locks must still be held while the
    // check runs.
    std::unique_ptr<platform::HeldLock> config_lock;
    std::unique_ptr<platform::HeldLock> folder_lock;
    // A wait of 0 milliseconds is enough, since nobody holds a lock yet. ASSERT ends the test if
    // one is refused, as the rest would then prove nothing.
    ASSERT_EQ(fs.Lock("/bbs/zandrel.cfg", std::chrono::milliseconds{0}, config_lock),
              platform::kOk);
    ASSERT_EQ(fs.Lock("/srv/files", std::chrono::milliseconds{0}, folder_lock), platform::kOk);
    bool waited = false;
    // Set after the test has its own two locks, so a wait noted from here on comes from the check.
    fs.OnLockWait([&](const std::string&) { waited = true; });
    // Joins the path and contents of each file, so one comparison catches a changed byte, a new
    // file and a changed name alike.
    const auto tree = [&fs] {
      std::vector<std::string> files;
      for (const std::string& path : fs.FilePaths())
        files.push_back(path + "=" + fs.Contents(path));
      return files;
    };
    const std::vector<std::string> before = tree();

    const Checked checked = Check(fs);
    EXPECT_EQ(checked.code, 0) << checked.out;
    EXPECT_FALSE(waited);
    // Just the test's own two requests, in the order made. A third entry would mean that the check
    // asked for a lock, even one it got at once without waiting.
    EXPECT_EQ(fs.LockEvents(), (std::vector<std::string>{"+/bbs/zandrel.cfg", "+/srv/files"}));
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(fs.SyncedFolders().empty());
    // A log that is missing from an existing folder is no problem: the report says that a run
    // creates it, and the code above is still 0.
    if (std::string_view(log).ends_with("new.log")) {
      EXPECT_NE(checked.out.find("LOG            NEW.LOG, not there yet: a run creates it  "
                                 "(line 4)\n"),
                std::string::npos)
          << checked.out;
    }
  }
}

// The links by their addresses alone, in address order, each with the line whose word a run
// takes; REPLACE TICKET is a value taken.
TEST(CheckTest, ListsEachLinkByItsAddress) {
  MemoryPlatform fs;
  AddSoundFiles(fs);
  std::vector<std::string> lines = kSoundLines;
  lines.insert(lines.end(), {"REPLACE TICKET", "PASSWORD 2:250/9 Nine", "password 2:250/1.4 Four",
                             "PASSWORD 2:250/1@fidonet One"});
  fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
  const Checked checked = Check(fs);
  EXPECT_EQ(checked.code, 0) << checked.out;
  // The expected text runs on into the first AREA line, so a further PASSWORD line, or anything
  // more after an address, would break the match.
  EXPECT_NE(checked.out.find("REPLACE        TICKET  (line 7)\n"
                             "PASSWORD       2:250/1  (line 10)\n"
                             "PASSWORD       2:250/1.4  (line 9)\n"
                             "PASSWORD       2:250/9  (line 8)\n"
                             "AREA UTILS"),
            std::string::npos)
      << checked.out;
}

// A configuration with PASSWORD lines that every user may read, named at its first one; one
// without is no problem, however readable.
TEST(CheckTest, APasswordConfigurationThatEveryUserMayReadIsAProblem) {
  for (const bool with_links : {true, false}) {
    SCOPED_TRACE(with_links);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    std::vector<std::string> lines = kSoundLines;
    lines.emplace_back("; the links");
    if (with_links) lines.insert(lines.end(), {"PASSWORD 2:250/1 One", "PASSWORD 2:250/2 Two"});
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    fs.SetReadableByEveryone("/bbs/zandrel.cfg");
    const Checked checked = Check(fs);
    if (!with_links) {
      EXPECT_EQ(checked.code, 0) << checked.out;
      continue;
    }
    EXPECT_EQ(checked.code, kCheckProblems);
    // Two links bring only one problem, since it concerns the rights on the file and not a single
    // line.
    EXPECT_EQ(ProblemsOf(checked.out),
              std::vector<std::string>{
                  "zandrel.cfg:8: every user of the system may read zandrel.cfg, which holds the "
                  "links' passwords: a run goes on, but anyone may send tickets as a link (chmod "
                  "o-r)"});
  }
}

// However a PASSWORD line is written, wrong or right, its word never reaches the output.
TEST(CheckTest, NoPasswordInTheOutput) {
  // The word stands wherever a message might quote it: in a repeated link, in place of the address
  // or before it, next to a tab, behind a misspelt key, and as a domain. The first case is a
  // correct line, so the plain listing of links is covered too.
  const std::vector<std::vector<std::string>> cases = {
      {"PASSWORD 2:250/1 Zq8Secret"},
      {"PASSWORD 2:250/1 Zq8Secret", "password 2:250/1.0 zq8secret"},
      {"PASSWORD Zq8Secret"},
      {"PASSWORD Zq8Secret 2:250/1"},
      {"PASSWORD 2:250/1\tZq8Secret"},
      {"PASSWORD 2:250/1 Zq8Secret\tmore"},
      {"PASSWORD\t2:250/1 Zq8Secret"},
      {"PASSWORDS 2:250/1 Zq8Secret"},
      {"PASSWORD 2:250/1@Zq8Secret x"},
      {"PASSWORD Zq8Secret@x"},
  };
  for (const std::vector<std::string>& extra : cases) {
    SCOPED_TRACE(extra.front());
    MemoryPlatform fs;
    AddSoundFiles(fs);
    std::vector<std::string> lines = kSoundLines;
    lines.insert(lines.end(), extra.begin(), extra.end());
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    // Adds the problem about who may read the file where the check sees a PASSWORD line, so that
    // message is searched as well.
    fs.SetReadableByEveryone("/bbs/zandrel.cfg");
    const Checked checked = Check(fs);
    // The report shows many values in upper case, and one case writes the word in lower case, so
    // both sides are compared in upper case; a search for a single spelling could miss it.
    std::string folded = checked.out;
    // toupper is defined only for unsigned char values and EOF, and a plain char may be negative,
    // hence the inner cast.
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(folded.find("ZQ8SECRET"), std::string::npos) << checked.out;
  }
}

}  // namespace
}  // namespace zandrel
