/*
 * Checks the text that WriteAnnouncement produces for a run's entries, byte for byte, and what it
 * does to the files around it. The tests fill an in-memory run, write under the name that
 * ResolveOrFail gives, and compare the whole file with lines put together from Opening and the
 * shared rules and headings. The layout tests use the fixture's run; those of replacing, links and
 * failures build a new run for each case, so that no file of one case is there in the next.
 */
#include "report/announcement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/version.h"
#include "dos/file_names.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

const std::string kEquals(79, '=');
const std::string kDashes(79, '-');
const std::string kRates = "     1200             2400             9600             14.4k";

// Ends every line, the last one too, with a carriage return and a line feed, so a missing or extra
// line end at the close of the file fails the comparison.
std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The four lines that open every announcement.
std::vector<std::string> Opening() {
  return {"",
          "ZANDREL File Announcement Utility v" + std::string(kVersion) +
              std::string(kAnnouncementCredit),
          kEquals, ""};
}

class AnnouncementTest : public ::testing::Test {
 protected:
  AnnouncementTest() {
    t_.fs.AddFolder("/bbs");
    t_.fs.SetCurrentFolder("/bbs");
  }

  // Puts one entry in the table the announcement is written from. A size of 0 blocks makes it an
  // entry whose file was not found inbound. The name goes in as given, so a caller that wants
  // blanks before the dot writes them itself.
  void Add(std::string name, std::string area, std::string description, std::uint16_t blocks) {
    t_.run.entries.CountSlot();
    FileEntry& entry = t_.run.entries.NewEntry();
    entry.FileName = name;
    entry.Area = area;
    entry.Description = description;
    entry.SizeBlocks = blocks;
  }

  std::string Written() { return t_.fs.Contents("/bbs/TEMP.OUT"); }

  testing::TestRun t_;
};

// A block is 128 bytes, and the expected minutes are the bytes divided by a tenth of the line
// rate, then by 60. For 1000 blocks that is 128000 / 120 / 60 = 17.78, shown as 17.8, at 1200, and
// 128000 / 1440 / 60 = 1.48, shown as 1.5, at 14.4k.
TEST_F(AnnouncementTest, DownloadTimesOfTheWorkedValues) {
  struct Case {
    std::uint16_t blocks;
    std::string size_line;
    std::string times_line;
  };
  // One block takes 0.018 minutes at 1200 and so shows as 0.0. 65535 is the largest count that
  // sixteen bits hold; its size needs more than sixteen, and its times are wider than the four
  // places that shorter ones are padded to, which pushes the later columns to the right.
  const std::vector<Case> cases = {
      {1, "Size : 128 bytes (approx)",
       " 0.0 Minute(s)    0.0 Minute(s)    0.0 Minute(s)    0.0 Minute(s)   "},
      {100, "Size : 12800 bytes (approx)",
       " 1.8 Minute(s)    0.9 Minute(s)    0.2 Minute(s)    0.1 Minute(s)   "},
      {1000, "Size : 128000 bytes (approx)",
       "17.8 Minute(s)    8.9 Minute(s)    2.2 Minute(s)    1.5 Minute(s)   "},
      {65535, "Size : 8388480 bytes (approx)",
       "1165.1 Minute(s)   582.5 Minute(s)   145.6 Minute(s)   97.1 Minute(s)   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    // Leaves one entry for each case. The file of the case before stays, and the next write has to
    // replace it.
    t_.run.entries.Clear();
    Add("FOO     .ZIP", "UTILS", "A fine file", c.blocks);
    WriteAnnouncement(t_.run, t_.run.files.ResolveOrFail(dos::kAnnouncementName));
    std::vector<std::string> lines = Opening();
    lines.insert(lines.end(), {"File : FOO     .ZIP          Area : UTILS", "Desc : A fine file",
                               c.size_line, kDashes, "Estimated Download Times At:", kRates,
                               c.times_line, kEquals, "", kEquals});
    EXPECT_EQ(Written(), CrLfLines(lines));
  }
}

TEST_F(AnnouncementTest, EveryEntryInTableOrderAsStored) {
  Add("LONGNAME.ZIP", "UTILS", "Twelve characters of name", 100);
  Add("A.B", "GAMES", "", 0);  // its file was not in the inbound folder
  Add("X       .ARJ", "NOAREA", "Area never found", 1);
  // Both bytes are expected unchanged, unlike in the run log, where 01 turns into a caret and a
  // letter.
  Add("Z       .ZIP", "UTILS", "\xE1\x01 kept as stored", 0);
  WriteAnnouncement(t_.run, t_.run.files.ResolveOrFail(dos::kAnnouncementName));
  std::vector<std::string> lines = Opening();
  // A blank line closes each entry, but only one with a size has a rule of equals signs before it.
  // The last rule closes the whole announcement and comes once.
  lines.insert(lines.end(), {"File : LONGNAME.ZIP          Area : UTILS",
                             "Desc : Twelve characters of name",
                             "Size : 12800 bytes (approx)",
                             kDashes,
                             "Estimated Download Times At:",
                             kRates,
                             " 1.8 Minute(s)    0.9 Minute(s)    0.2 Minute(s)    0.1 Minute(s)   ",
                             kEquals,
                             "",
                             "File : A.B          Area : GAMES",
                             "Desc : ",
                             "File not in inbound directory!",
                             "",
                             "File : X       .ARJ          Area : NOAREA",
                             "Desc : Area never found",
                             "Size : 128 bytes (approx)",
                             kDashes,
                             "Estimated Download Times At:",
                             kRates,
                             " 0.0 Minute(s)    0.0 Minute(s)    0.0 Minute(s)    0.0 Minute(s)   ",
                             kEquals,
                             "",
                             "File : Z       .ZIP          Area : UTILS",
                             "Desc : \xE1\x01 kept as stored",
                             "File not in inbound directory!",
                             "",
                             kEquals});
  EXPECT_EQ(Written(), CrLfLines(lines));
}

TEST_F(AnnouncementTest, ReplacesAnEarlierAnnouncement) {
  struct Case {
    std::string existing;  // "" when there is none
    std::string written;   // the name that holds the announcement afterwards
    std::string left;      // a temporary file that a killed run left, "" for none
  };
  for (const Case& c : {Case{"", "TEMP.OUT", ""}, Case{"TEMP.OUT", "TEMP.OUT", ""},
                        Case{"temp.out", "temp.out", ""}, Case{"TEMP.OUT", "TEMP.OUT", "TEMP.$$$"},
                        Case{"", "TEMP.OUT", "temp.$$$"}}) {
    SCOPED_TRACE(c.existing + " " + c.left);
    testing::TestRun t;
    t.fs.AddFolder("/bbs");
    t.fs.SetCurrentFolder("/bbs");
    if (!c.existing.empty()) {
      // Longer than the new announcement, so that any tail of the old text left behind would show
      // in the comparison.
      t.fs.AddFile("/bbs/" + c.existing, std::string(5000, 'x') + "\x1A");
    }
    if (!c.left.empty()) t.fs.AddFile("/bbs/" + c.left, "half an announcement");
    WriteAnnouncement(t.run, t.run.files.ResolveOrFail(dos::kAnnouncementName));
    // Comparing the whole list proves that the old spelling of the name is kept, with no second
    // file beside it, and that a leftover temporary file is gone whatever its case.
    EXPECT_EQ(t.fs.FilePaths(), std::vector<std::string>{"/bbs/" + c.written});
    std::vector<std::string> lines = Opening();
    lines.push_back(kEquals);
    EXPECT_EQ(t.fs.Contents("/bbs/" + c.written), CrLfLines(lines));
  }
}

// A TEMP.OUT that is the program's user's link is replaced at its target, beside which the
// new one was made; the link stays. Another user's link stops the run with 5.
TEST_F(AnnouncementTest, AnnouncementThatIsALinkFollowsTheLinkRule) {
  for (const std::uint32_t owner : {1000u, 1234u}) {
    SCOPED_TRACE(owner);
    testing::TestRun t;
    t.fs.AddFolder("/bbs");
    t.fs.SetCurrentFolder("/bbs");
    t.fs.AddFile("/posts/new-files.txt", "old");
    // The target is relative to the link's own folder, so from /bbs it leads to
    // /posts/new-files.txt.
    t.fs.AddLink("/bbs/TEMP.OUT", "../posts/new-files.txt", owner);
    const bool followed = owner == 1000u;
    EXPECT_EQ(testing::FailureNumberOf([&] {
                WriteAnnouncement(t.run, t.run.files.ResolveOrFail(dos::kAnnouncementName));
              }),
              followed ? 0 : platform::kAccessDenied);
    EXPECT_TRUE(t.fs.IsLink("/bbs/TEMP.OUT"));
    std::vector<std::string> lines = Opening();
    lines.push_back(kEquals);
    EXPECT_EQ(t.fs.Contents("/posts/new-files.txt"), followed ? CrLfLines(lines) : "old");
    EXPECT_EQ(t.fs.FilePaths(),
              (std::vector<std::string>{"/bbs/TEMP.OUT", "/posts/new-files.txt"}));
    if (followed) {
      const std::vector<std::string>& opened = t.fs.OpenedPaths();
      EXPECT_NE(std::find(opened.begin(), opened.end(), "/posts/TEMP.$$$"), opened.end());
    }
  }
}

TEST_F(AnnouncementTest, FailureToWriteEndsTheRun) {
  struct Case {
    bool read_only;
    platform::ErrorNumber write_error;
    int failure;
  };
  // The first case fails because the earlier file is read-only, though writes would succeed; the
  // second because the disk is full, though the file could be replaced. A write_error of 0 leaves
  // writes working.
  for (const Case& c : {Case{true, 0, 5}, Case{false, platform::kDiskFull, 101}}) {
    SCOPED_TRACE(c.failure);
    testing::TestRun t;
    t.fs.AddFile("/bbs/TEMP.OUT", "old");
    t.fs.SetCurrentFolder("/bbs");
    t.fs.SetReadOnly("/bbs/TEMP.OUT", c.read_only);
    if (c.write_error != 0) t.fs.FailWrites(c.write_error);
    EXPECT_EQ(testing::FailureNumberOf([&] {
                WriteAnnouncement(t.run, t.run.files.ResolveOrFail(dos::kAnnouncementName));
              }),
              c.failure);
    // The earlier announcement stays whole, and the new one's temporary file goes.
    EXPECT_EQ(t.fs.FilePaths(), std::vector<std::string>{"/bbs/TEMP.OUT"});
    EXPECT_EQ(t.fs.Contents("/bbs/TEMP.OUT"), "old");
  }
}

}  // namespace
}  // namespace zandrel
