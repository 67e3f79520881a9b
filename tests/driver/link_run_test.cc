// PASSWORD lines through whole runs over the in-memory platform: which tickets are taken, the
// screen and log lines and report status of those refused, and that nothing of a refused
// ticket's file is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/bbs_run.h"

namespace zandrel {
namespace {

using testing::BbsRun;
using testing::kBbsList;

// The hub's first line is overruled by its second, written another way.
const std::string kLinks =
    "PASSWORD 2:250/1 Old\r\nPASSWORD 2:250/1@fidonet Zq8Secret\r\nPASSWORD 2:250/1.4 Point\r\n"
    "PASSWORD 2:250/9 Other\r\n";

// Each row gets a fresh board with its own PASSWORD lines, one ticket and the file it names. The
// From line picks the link and the Pw line must then match that link's word, so a From of no link
// is refused as unknown even when it carries the hub's password.
TEST(LinkRunTest, OnlyALinksTicketWithItsPasswordIsTaken) {
  struct Case {
    const char* what;
    std::string links;
    std::vector<std::string> lines;  // after Desc, before the last line
    const char* status;              // the report's
    // Left empty for taken tickets, whose branch below does not read it.
    const char* logged;              // the log's line of a refused ticket
  };
  // With no PASSWORD line nothing is checked, so the first two rows pass with whatever From and Pw
  // they have. Otherwise letter case is ignored but the whole word counts: Zq8Secre, one letter
  // short of Zq8Secret, is refused.
  const Case cases[] = {
      {"no PASSWORD line: no From, no Pw", "", {}, "added", ""},
      {"no PASSWORD line: any From and Pw", "", {"From 9:9/9", "Pw x"}, "added", ""},
      {"a good password in other letter case",
       kLinks,
       {"From 2:250/1", "Pw zQ8sECRET"},
       "added",
       ""},
      {"the keys in other letter case", kLinks, {"FROM 2:250/1", "pW ZQ8SECRET"}, "added", ""},
      {"2:250/1.0 for 2:250/1", kLinks, {"From 2:250/1.0", "Pw Zq8Secret"}, "added", ""},
      {"2:250/1@fidonet for 2:250/1",
       kLinks,
       {"From 2:250/1@fidonet", "Pw Zq8Secret"},
       "added",
       ""},
      {"a point address", kLinks, {"Pw POINT", "From 2:250/1.4"}, "added", ""},
      {"a wrong password",
       kLinks,
       {"From 2:250/1", "Pw Zq8Secre"},
       "bad-password",
       "* Bad Password: NEWUTIL.ZIP from 2:250/1"},
      {"no Pw",
       kLinks,
       {"From 2:250/1"},
       "bad-password",
       "* Bad Password: NEWUTIL.ZIP from 2:250/1"},
      {"the earlier of two lines' word",
       kLinks,
       {"From 2:250/1", "Pw Old"},
       "bad-password",
       "* Bad Password: NEWUTIL.ZIP from 2:250/1"},
      {"the first Pw line counts",
       kLinks,
       {"From 2:250/1", "Pw x", "Pw Zq8Secret"},
       "bad-password",
       "* Bad Password: NEWUTIL.ZIP from 2:250/1"},
      {"a From of another link with the hub's password",
       kLinks,
       {"From 2:250/9", "Pw Zq8Secret"},
       "bad-password",
       "* Bad Password: NEWUTIL.ZIP from 2:250/9"},
      {"a From of no link",
       kLinks,
       {"From 2:250/7", "Pw Zq8Secret"},
       "unknown-link",
       "* Unknown Link: NEWUTIL.ZIP from 2:250/7"},
      {"the first From line counts",
       kLinks,
       {"From 2:250/7", "From 2:250/1", "Pw Zq8Secret"},
       "unknown-link",
       "* Unknown Link: NEWUTIL.ZIP from 2:250/7"},
      {"a point of the hub that has no line",
       kLinks,
       {"From 2:250/1.5", "Pw Zq8Secret"},
       "unknown-link",
       "* Unknown Link: NEWUTIL.ZIP from 2:250/1.5"},
      {"a From that is no address",
       kLinks,
       {"From 2:250", "Pw Zq8Secret"},
       "unknown-link",
       "* Unknown Link: NEWUTIL.ZIP from 2:250"},
      {"no From",
       kLinks,
       {"Pw Zq8Secret"},
       "unknown-link",
       "* Unknown Link: NEWUTIL.ZIP from nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsRun r(c.links);
    std::vector<std::string> lines = {"File NEWUTIL.ZIP", "Desc A file"};
    // The row's lines go in as written, since the rows with two From or two Pw lines depend on
    // which comes first.
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    r.Ticket("newutil.tic", lines);
    // The file is there in every row, so a refusal cannot be put down to a missing file.
    r.fs.AddFile("/bbs/inbound/NEWUTIL.ZIP", std::string(300, 'f'));
    const std::string before = r.fs.Contents(kBbsList);
    r.Run();
    // A refused ticket does not make the run fail: the exit code is 0 either way.
    EXPECT_EQ(r.exit_code, 0);
    // An assertion that ends the test, because the next line indexes the entry.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0]["status"], c.status);
    const bool taken = std::string(c.status) == "added";
    const std::vector<std::string> screen = r.ScreenLines({"Adding Record", "-> "});
    // The "* File" lines are asked for too, so that a ticket dropped for its file instead of its
    // password breaks the comparison.
    const std::vector<std::string> log = r.LogLines({"+ Adding", "* Unknown", "* Bad", "* File"});
    if (taken) {
      EXPECT_EQ(screen, std::vector<std::string>{"Adding Record : NEWUTIL .ZIP"});
      EXPECT_EQ(log, std::vector<std::string>{"+ Adding NEWUTIL .ZIP to AREA UTILS"});
      // The header record and the one just added.
      EXPECT_EQ(r.fs.Contents(kBbsList).size(), 2 * kDirRecordSize);
      // Also shows that the check can answer true, without which the false expected of refused
      // tickets would prove little.
      EXPECT_TRUE(r.OpenedAReceivedFile());
    } else {
      // The screen names the file alone; the address in the From line appears in the log's line.
      const std::string shown = std::string(c.status) == "bad-password"
                                    ? "-> Bad Password: NEWUTIL.ZIP"
                                    : "-> Unknown Link: NEWUTIL.ZIP";
      EXPECT_EQ(screen, std::vector<std::string>{shown});
      EXPECT_EQ(log, std::vector<std::string>{c.logged});
      EXPECT_EQ(r.fs.Contents(kBbsList), before);
      EXPECT_FALSE(r.OpenedAReceivedFile());
      EXPECT_EQ(r.fs.Contents("/bbs/TEMP.OUT").find("NEWUTIL"), std::string::npos);
    }
  }
}

// The ticket would be taken under the sound lines of kLinks, so the added line alone is what stops
// the run.
TEST(LinkRunTest, ABadPasswordLineStopsTheRunBeforeAnyTicketIsRead) {
  // In turn: no word after the address, an address without a node, zone 0, and a point that is no
  // number.
  for (const char* line : {"PASSWORD 2:250/1\r\n", "PASSWORD 2:250 Word\r\n",
                           "PASSWORD 0:250/1 Word\r\n", "PASSWORD 2:250/1.x Word\r\n"}) {
    SCOPED_TRACE(line);
    BbsRun r(kLinks + line);
    r.Ticket("newutil.tic", {"File NEWUTIL.ZIP", "Desc A file", "From 2:250/1", "Pw Zq8Secret"});
    r.fs.AddFile("/bbs/inbound/NEWUTIL.ZIP", std::string(300, 'f'));
    const std::string before = r.fs.Contents(kBbsList);
    r.Run();
    // Unlike a refused ticket, which leaves the exit code at 0, a bad line fails the whole run.
    EXPECT_EQ(r.exit_code, 78);
    EXPECT_EQ(
        r.ScreenLines({"-> "}),
        std::vector<std::string>{"-> Invalid PASSWORD in configuration file, program halting."});
    EXPECT_EQ(r.LogLines({"+ ", "* ", "- "}), std::vector<std::string>{});
    EXPECT_EQ(r.entries.size(), 0u);
    EXPECT_EQ(r.fs.Contents(kBbsList), before);
    EXPECT_FALSE(r.fs.Exists("/bbs/TEMP.OUT"));
    // Covers the ticket as well as its file: nothing in the inbound folder may have been opened.
    for (const std::string& path : r.fs.OpenedPaths()) {
      EXPECT_FALSE(path.starts_with("/bbs/inbound/")) << path;
    }
  }
}

}  // namespace
}  // namespace zandrel
