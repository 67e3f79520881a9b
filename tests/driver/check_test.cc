#include "driver/check.h"

#include <gtest/gtest.h>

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
  const DirRecord header = BuildDirHeader("AREA", says + 1);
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

void AddSoundFiles(MemoryPlatform& fs) {
  fs.SetCurrentFolder("/bbs");
  fs.AddFile("/srv/fido/in/UTILS01.TIC", "Area UTILS\r\n");
  fs.AddFile("/srv/files/utils.dir", DirFile(2, 2));
  fs.AddFile("/bbs/files/games/GAMES.DIR", DirFile(0, 0));
  fs.AddFile("/bbs/zandrel.log", "an earlier run\r\n");
}

std::string Configuration(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct Checked {
  int code;
  std::string out;
};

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
    if (line.starts_with("zandrel.cfg:")) problems.push_back(line);
  }
  return problems;
}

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

TEST(CheckTest, EveryProblemNamesItsLineAndWhatARunDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after the sound ones, from line 7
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
       {"zandrel.cfg:8: REPLACE takes NAME or NO, not YES: a run stops with exit code 78"}},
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
    std::vector<std::string> lines = kSoundLines;
    if (c.replaced.first != 0) lines[c.replaced.first - 1] = c.replaced.second;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    c.setup(fs);
    const Checked checked = Check(fs);
    EXPECT_EQ(checked.code, kCheckProblems);
    EXPECT_EQ(ProblemsOf(checked.out), c.problems) << checked.out;
    const std::string count = std::to_string(c.problems.size()) +
                              (c.problems.size() == 1 ? " problem:\n" : " problems:\n");
    EXPECT_NE(checked.out.find("\n\n" + count), std::string::npos) << checked.out;
  }
}

// Values a check takes: REPLACE, VERIFY and LONGNAMES as their last line gives them, any
// letter case.
TEST(CheckTest, ReplaceAndVerifyValuesThatAreTakenAreNoProblem) {
  for (const char* line : {"REPLACE NAME", "replace no", "VERIFY YES", "Verify No ;x",
                           "LONGNAMES ALIAS", "longnames no"}) {
    SCOPED_TRACE(line);
    MemoryPlatform fs;
    AddSoundFiles(fs);
    std::vector<std::string> lines = kSoundLines;
    lines.emplace_back(line);
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    EXPECT_EQ(Check(fs).code, 0);
  }
}

TEST(CheckTest, EndsWithTheStopOrFailureARunWouldEndWithFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(MemoryPlatform&)> setup;
    int code;
    std::string out;
  };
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
    fs.AddFile("/bbs/zandrel.log", "an earlier run\r\n\x1A\x1A");
    std::vector<std::string> lines = kSoundLines;
    lines[3] = log;
    fs.AddFile("/bbs/zandrel.cfg", Configuration(lines));
    std::unique_ptr<platform::HeldLock> config_lock;
    std::unique_ptr<platform::HeldLock> folder_lock;
    ASSERT_EQ(fs.Lock("/bbs/zandrel.cfg", std::chrono::milliseconds{0}, config_lock),
              platform::kOk);
    ASSERT_EQ(fs.Lock("/srv/files", std::chrono::milliseconds{0}, folder_lock), platform::kOk);
    bool waited = false;
    fs.OnLockWait([&](const std::string&) { waited = true; });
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
    EXPECT_EQ(fs.LockEvents(), (std::vector<std::string>{"+/bbs/zandrel.cfg", "+/srv/files"}));
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(fs.SyncedFolders().empty());
    if (std::string_view(log).ends_with("new.log")) {
      EXPECT_NE(checked.out.find("LOG            NEW.LOG, not there yet: a run creates it  "
                                 "(line 4)\n"),
                std::string::npos)
          << checked.out;
    }
  }
}

}  // namespace
}  // namespace zandrel
