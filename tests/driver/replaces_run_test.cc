// REPLACE TICKET through whole runs over the in-memory platform: the old records that a
// ticket's Replaces lines leave out of the list, and those they never may; each with the list's
// bytes, its backup, the screen and log lines and the report's count.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/bbs_run.h"

namespace zandrel {
namespace {

using testing::BbsRun;
using testing::kBbsList;

// Date of the received file and of this week's old record alike, so that in the already-listed row
// the two agree. The other old records keep Record's default date.
constexpr platform::DosDate kDate = {2026, 12, 21};

// Gives the bytes of one list record, for the old list and the expected one. The name must come
// padded as the list stores it, "NEWUTIL .ZIP". The two blocks are also what the run must record
// for the 300-byte file the test receives.
std::string Record(std::string_view padded_name, std::string_view uploader,
                   platform::DosDate date = {2026, 1, 5}, std::string_view description = "Old") {
  FileEntry entry;
  entry.Area = "UTILS";
  entry.Uploader = uploader;
  entry.FileName = padded_name;
  entry.Description = description;
  entry.SizeBlocks = 2;
  StampDate(entry, date.year, date.month, date.day);
  const DirRecord record = BuildDirRecord(entry);
  return std::string(record.begin(), record.end());
}

// The count includes the header itself: a list of six files has the count 7.
std::string Header(std::size_t records) {
  const DirRecord header = BuildDirHeader("UTILS", static_cast<std::uint16_t>(records));
  return std::string(header.begin(), header.end());
}

// The old list, newest first: three weeks of the hub's nodelist, one week of another
// uploader's, a file of the hub's, and this week's nodelist as a run already listed it.
struct Old {
  // Padded, while the tickets' masks are not: "Replaces NEWUTIL.ZIP" has to find "NEWUTIL .ZIP".
  const char* name;
  const char* uploader;
  bool this_week = false;
};
// Case::gone refers to these by index, and the loops below take this week's record to be the last,
// so new records belong before it and shift the indexes after them.
const Old kOld[] = {
    {"NODELIST.A55", "2:250/1"},       {"NODELIST.A55", "2:250/9"}, {"NODELIST.A48", "2:250/1"},
    {"NEWUTIL .ZIP", "2:250/1"},       {"NODELIST.A41", "2:250/1"}, {"ODELIST .A41", "2:250/1"},
    {"NODELIST.A62", "2:250/1", true},
};

std::string OldRecord(const Old& old) {
  return old.this_week ? Record(old.name, old.uploader, kDate) : Record(old.name, old.uploader);
}

TEST(ReplacesRunTest, TheOldRecordsATicketNames) {
  struct Case {
    const char* what;
    const char* replace;  // the REPLACE value
    std::vector<std::string> lines;
    const char* last;               // the ticket's last line
    bool listed_already;            // the old list holds this week's record
    // For example, nodelist.a4? gives {2, 4}, the records A48 and A41.
    std::vector<std::size_t> gone;  // of kOld, by index
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"a mask: three weeks of the hub's, none of another uploader's",
       "TICKET",
       {"Replaces NODELIST.A*"},
       "Path 2:250/1",
       false,
       {0, 2, 4},
       {}},
      {"a plain name, unpadded",
       "TICKET",
       {"Replaces NEWUTIL.ZIP"},
       "Path 2:250/1",
       false,
       {3},
       {}},
      {"a mask in other letter case",
       "ticket",
       {"replaces nodelist.a4?"},
       "Path",
       false,
       {2, 4},
       {}},
      {"masks that begin with a wildcard are refused",
       "TICKET",
       {"Replaces *.*", "Replaces ?ODE*"},
       "Path",
       false,
       {},
       {"*.*", "?ODE*"}},
      {"a refused mask beside a used one",
       "TICKET",
       {"Replaces *.A55", "Replaces NODELIST.A55"},
       "Path",
       false,
       {0},
       {"*.A55"}},
      {"a mask that matches the new file's own name",
       "TICKET",
       {"Replaces NODELIST.A6?"},
       "Path",
       false,
       {},
       {}},
      {"an entry already listed leaves nothing out",
       "TICKET",
       {"Replaces NODELIST.A*"},
       "Path",
       true,
       {},
       {}},
      {"REPLACE NAME reads no Replaces line",
       "NAME",
       {"Replaces NODELIST.A*"},
       "Path",
       false,
       {},
       {}},
      {"two Replaces lines",
       "TICKET",
       {"Replaces NODELIST.A41", "Replaces NEWUTIL.ZIP x"},
       "Path",
       false,
       {3, 4},
       {}},
      {"past the four keys and on the last line",
       "TICKET",
       {"Replaces NODELIST.A48", "Path 2:250/1"},
       "Replaces ODELIST.A41",
       false,
       {2, 5},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsRun r(std::string("REPLACE ") + c.replace + "\r\n");
    // Without this week's record the count is 1 + 7 - 1 = 7, the header and six files; with it, 8.
    std::string old = Header(1 + std::size(kOld) - (c.listed_already ? 0 : 1));
    for (const Old& o : kOld) {
      if (!o.this_week || c.listed_already) old += OldRecord(o);
    }
    r.fs.AddFile(std::string(kBbsList), old);
    std::vector<std::string> lines = {"File NODELIST.A62", "Desc A file"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    r.Ticket("nodelist.tic", lines, c.last);
    r.fs.AddFile("/bbs/inbound/NODELIST.A62", std::string(300, 'n'), kDate);
    r.Run();
    EXPECT_EQ(r.exit_code, 0);
    // The checks below index entries[0], so a run that reported no entry has to stop here.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0]["replaced"], c.listed_already ? 0 : c.gone.size());

    std::vector<std::string> screen, log;
    // Refusals are expected ahead of the line for the added file, so they go into the log list
    // first.
    for (const std::string& mask : c.refused) log.push_back("* Replaces Refused: " + mask);
    if (c.listed_already) {
      EXPECT_EQ(r.entries[0]["status"], "already-listed");
      screen = {"Already Listed : NODELIST.A62"};
      log = {"- Already Listed: NODELIST.A62 in AREA UTILS"};
      // The list stays as it was byte for byte, even though NODELIST.A* also matches older records
      // of the same uploader.
      EXPECT_EQ(r.fs.Contents(kBbsList), old);
    } else {
      EXPECT_EQ(r.entries[0]["status"], "added");
      screen = {"Adding Record : NODELIST.A62"};
      log.push_back("+ Adding NODELIST.A62 to AREA UTILS");
      // Header, new record and the old ones kept: with three of the six gone, 2 + 7 - 1 - 3 = 5.
      std::string list = Header(2 + std::size(kOld) - 1 - c.gone.size());
      // The new record comes first after the header. Its uploader is the same in the rows whose
      // last line is a bare "Path".
      list += Record("NODELIST.A62", "2:250/1", kDate, "A file");
      // Stops one short of the end, as this week's record is not in the old list in this branch.
      for (std::size_t i = 0; i + 1 < std::size(kOld); ++i) {
        if (std::find(c.gone.begin(), c.gone.end(), i) == c.gone.end()) {
          list += OldRecord(kOld[i]);
        } else {
          // Replaced records are told in the order of the list, not of the ticket's lines: the row
          // that names NODELIST.A41 before NEWUTIL.ZIP still expects NEWUTIL, index 3, first.
          screen.push_back(std::string("Replaced Record : ") + kOld[i].name);
          log.push_back(std::string("- Replaced ") + kOld[i].name + " in AREA UTILS");
        }
      }
      EXPECT_EQ(r.fs.Contents(kBbsList), list);
    }
    // The backup holds the old list in both branches, so also when the run added nothing.
    EXPECT_EQ(r.fs.Contents("/bbs/files/utils.bak"), old);
    EXPECT_EQ(r.ScreenLines({"Adding Record", "Replaced Record", "Already Listed"}), screen);
    // Whole lists are compared, so a refusal or replacement that a row does not name fails it too,
    // as does a change of order.
    EXPECT_EQ(r.LogLines({"+ Adding", "- Replaced", "* Replaces", "- Already"}), log);
  }
}

}  // namespace
}  // namespace zandrel
