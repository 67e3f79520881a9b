/*
 * Runs the whole inbound scan on a simulated file system and checks which tickets and description
 * files are read, in what order, and what reaches the table, the screen and the log. The scan
 * reads *.TIC files first, then *.FLE files, adds an entry for each and drops the entry again when
 * its described file is not found. If no entry is left it ends the run with code 0, which
 * StopCodeOf returns; otherwise ScanInbound returns normally and StopCodeOf gives nullopt.
 */
#include "inbound/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::StopCodeOf;
using testing::TestRun;

// The complete screen output when no name matches either pattern, down to the line written as the
// run ends.
constexpr const char* kNothingFound =
    "Reading *.TIC Files....\n"
    "No *.TIC files in inbound directory\n"
    "\n"
    "\n"
    "Reading *.FLE Files....\n"
    "No *.FLE files in inbound directory\n"
    "\n"
    "\n"
    "No Files to Process\n"
    "Errorlevel = 0\n";

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    t_.fs.AddFolder("/in");
    t_.run.settings.InboundDir = "/IN\\";
  }

  // The path must be spelled as the simulated file system records it, in the letter case of the
  // stored file.
  bool Opened(const std::string& path) const {
    const auto& opened = t_.fs.OpenedPaths();
    return std::find(opened.begin(), opened.end(), path) != opened.end();
  }

  // "t0000.tic", "t0001.tic", ...: each names area Tnnnn and no file, so each keeps its entry.
  void AddTickets(int count) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "t%04d", i);
      // The closing x line is needed because a ticket's last line is not examined; without it the
      // Area line would be lost.
      t_.fs.AddFile("/in/" + std::string(name) + ".tic", "Area " + std::string(name) + "\r\nx\r\n");
    }
  }

  TestRun t_;
};

TEST_F(ScanTest, NoTicketOrDescriptionFiles) {
  // A missing inbound folder has to look just like one without tickets: the same screen output and
  // the same code 0.
  for (const char* inbound : {"/IN\\", "/MISSING\\"}) {
    SCOPED_TRACE(inbound);
    TestRun t;
    t.fs.AddFolder("/in");
    t.fs.AddFile("/in/readme.txt", "x");
    t.run.settings.InboundDir = inbound;
    EXPECT_EQ(StopCodeOf([&] { ScanInbound(t.run); }), 0);
    EXPECT_EQ(t.Transcript(), kNothingFound);
  }
}

TEST_F(ScanTest, NoFilesToProcessEndsTheLog) {
  t_.run.RunLog = CreateText(t_.files, "/zandrel.log");
  t_.run.LogEnabled = true;
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), 0);
  EXPECT_EQ(t_.Transcript(), kNothingFound);
  const std::string log = t_.fs.Contents("/zandrel.log");
  // A version number follows the prefix, so only the beginning of the log is compared; the count
  // then makes sure that these two lines are all of it.
  EXPECT_EQ(log.rfind("- No Files to Process\r\nEnd Run   - Zandrel v", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(ScanTest, EmptyFilesFoldersAndForeignNamesAreSkippedUnopened) {
  struct Case {
    const char* what;
    const char* path;  // under /in
    bool folder;
  };
  // Read as a DOS path, the last name points at /up.tic. Following it would open that file and
  // show A.ZIP as not found, and the checks below would notice both.
  const Case cases[] = {
      {"a ticket of size 0", "/in/empty.tic", false},
      {"a folder named X.TIC", "/in/X.TIC", true},
      {"a name that leads out of the folder", "/in/..\\up.tic", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    t.fs.AddFile("/up.tic", "File A.ZIP\r\nx\r\n");
    if (c.folder) {
      t.fs.AddFolder(c.path);
    } else {
      // The std::string makes this a comparison of contents; two const char* would compare
      // addresses.
      t.fs.AddFile(c.path, c.path == std::string("/in/empty.tic") ? "" : "File A.ZIP\r\nx\r\n");
    }
    t.run.settings.InboundDir = "/IN\\";
    EXPECT_EQ(StopCodeOf([&] { ScanInbound(t.run); }), 0);
    // The names do match *.TIC, so the line about no *.TIC files is absent although nothing was
    // read.
    EXPECT_EQ(t.Transcript(),
              "Reading *.TIC Files....\n"
              "\n"
              "Reading *.FLE Files....\n"
              "No *.FLE files in inbound directory\n"
              "\n"
              "\n"
              "No Files to Process\n"
              "Errorlevel = 0\n");
    EXPECT_TRUE(t.fs.OpenedPaths().empty());
  }
}

// A ticket or description file that is a symbolic link, or a FIFO, socket or device, is passed
// over like an empty file: no slot, no line; the scan says why.
TEST_F(ScanTest, TicketsAndDescriptionFilesThatAreNoRegularFilesArePassedOver) {
  // A complete ticket stands behind the link and in the FIFO too, so following either of them
  // would add a second entry and fail the count.
  const char* kTicket = "Area utils\r\nFile A.ZIP\r\nx\r\n";
  t_.fs.AddFile("/in/a.zip", "z");
  t_.fs.AddFile("/etc/passwd", kTicket);
  t_.fs.AddLink("/in/link.tic", "/etc/passwd");
  t_.fs.AddLink("/in/near.fle", "a.zip");
  t_.fs.AddFile("/in/fifo.tic", kTicket);
  t_.fs.AddSpecial("/in/fifo.tic");
  t_.fs.AddFile("/in/real.tic", kTicket);

  ScanInbound(t_.run);
  ASSERT_EQ(t_.run.entries.EntryCount(), 1u);
  // The name is padded to eight characters before the dot: A and seven blanks, then .ZIP.
  EXPECT_EQ(t_.run.entries[1].FileName, "A       .ZIP");
  EXPECT_EQ(t_.Transcript(),
            "Reading *.TIC Files....\n"
            "\n"
            "Reading *.FLE Files....\n"
            "\n");

  const std::pair<const char*, SourceState> cases[] = {
      {"LINK.TIC", SourceState::kNotRegular},
      {"NEAR.FLE", SourceState::kNotRegular},
      {"FIFO.TIC", SourceState::kEmpty},  // a FIFO's size is 0: never opened
      {"REAL.TIC", SourceState::kToRead},
  };
  for (const auto& [name, state] : cases) {
    SCOPED_TRACE(name);
    // The names are in capitals while the files are in lower case; the search has to find them in
    // either case.
    const std::vector<dos::DirEntry> found = t_.files.FindFiles(std::string("/IN\\") + name);
    ASSERT_EQ(found.size(), 1u);
    std::unique_ptr<dos::TextReader> text;
    EXPECT_EQ(ExamineSource(t_.run, found[0], text), state);
    // A reader is handed out only for a source that is to be read; in the other states the pointer
    // stays null.
    EXPECT_EQ(text != nullptr, state == SourceState::kToRead);
  }
  // A FIFO that shows a size (as a device may) is opened, found to be no regular file, passed
  // over.
  dos::DirEntry fifo = t_.files.FindFiles("/IN\\FIFO.TIC").at(0);
  // With a size above 0 the check for an empty file no longer catches it, so the check made after
  // opening has to.
  fifo.size = 100;
  std::unique_ptr<dos::TextReader> text;
  EXPECT_EQ(ExamineSource(t_.run, fifo, text), SourceState::kNotRegular);
}

// A described file that is a symbolic link, or a FIFO, socket or device, is not found.
TEST_F(ScanTest, DescribedFilesThatAreNoRegularFilesAreNotFound) {
  // 1152 bytes are nine records of 128, so the link's target would pass for a received file with
  // contents if the link were followed.
  t_.fs.AddFile("/etc/passwd", std::string(1152, 'p'));
  t_.fs.AddLink("/in/passwd.zip", "/etc/passwd");
  t_.fs.AddSpecial("/in/fifo.zip");
  t_.fs.AddFile("/in/a.tic", "Area utils\r\nFile PASSWD.ZIP\r\nx\r\n");
  t_.fs.AddFile("/in/b.fle", "Area: utils\r\nfifo.zip\r\nd\r\nx\r\n");
  t_.run.RunLog = CreateText(t_.files, "/zandrel.log");
  t_.run.LogEnabled = true;

  // Both entries are dropped, which leaves the table empty and ends the run with code 0.
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), 0);
  EXPECT_NE(t_.Transcript().find("-> File Not Found: PASSWD.ZIP\n"), std::string::npos);
  EXPECT_NE(t_.Transcript().find("-> File Not Found: fifo.zip\n"), std::string::npos);
  const std::string log = t_.fs.Contents("/zandrel.log");
  // The ticket's file comes before the description file's, and each drop writes two log lines
  // before the line that ends the scan.
  EXPECT_EQ(
      log.rfind("- File Not in InBound Directory: PASSWD.ZIP\r\n* File Not Found: PASSWD.ZIP\r\n"
                "- File Not in InBound Directory: fifo.zip\r\n* File Not Found: fifo.zip\r\n"
                "- No Files to Process\r\n",
                0),
      0u)
      << log;
  // The target of the link must come out byte for byte as it went in.
  EXPECT_EQ(t_.fs.Contents("/etc/passwd"), std::string(1152, 'p'));
}

TEST_F(ScanTest, EveryDescribedFileMissing) {
  // b.tic is added before a.tic, yet A.ZIP has to be reported first: the order comes from the
  // names, not from the folder.
  t_.fs.AddFile("/in/b.tic", "File B.ZIP\r\nx\r\n");
  t_.fs.AddFile("/in/a.tic", "File A.ZIP\r\nx\r\n");
  t_.fs.AddFile("/in/c.fle", "Area: utils\r\nC.ZIP\r\nd\r\nx\r\n");
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), 0);
  EXPECT_EQ(t_.Transcript(),
            "Reading *.TIC Files....\n"
            "-> File Not Found: A.ZIP\n"
            "-> File Not Found: B.ZIP\n"
            "\n"
            "Reading *.FLE Files....\n"
            "-> File Not Found: C.ZIP\n"
            "\n"
            "No Files to Process\n"
            "Errorlevel = 0\n");
  // Each dropped entry gives its slot back, so nothing remains to be processed.
  EXPECT_EQ(t_.run.entries.EntryCount(), 0u);
}

TEST_F(ScanTest, TicketsFirstThenDescriptionFilesInUpperCasedNameOrder) {
  // In capitals AB sorts before A_, because '_' comes after the letters A-Z; in lower case a_
  // would come first. The name 0.fle sorts before both but is a description file, so it is read
  // last.
  t_.fs.AddFile("/in/a_.tic", "Area second\r\nx\r\n");
  t_.fs.AddFile("/in/AB.TIC", "Area first\r\nx\r\n");
  // The file name Blank equals the default of an entry without a name, so no file is looked up and
  // the entry stays.
  t_.fs.AddFile("/in/0.fle", "Area: third\r\nBlank\r\nd\r\nx\r\n");
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), std::nullopt);
  EXPECT_EQ(t_.Transcript(), "Reading *.TIC Files....\n\nReading *.FLE Files....\n\n");
  ASSERT_EQ(t_.run.entries.EntryCount(), 3u);
  EXPECT_EQ(t_.run.entries[1].Area, "FIRST");
  EXPECT_EQ(t_.run.entries[2].Area, "SECOND");
  EXPECT_EQ(t_.run.entries[3].Area, "THIRD");
}

TEST_F(ScanTest, TableLimitStopsTheReading) {
  // The tickets are t0000 to t1029. The table takes 1024 entries, so T1023 lands in the last slot
  // and t1024 is not even opened. The full table also keeps late.fle closed, though its heading is
  // still shown.
  AddTickets(1030);
  t_.fs.AddFile("/in/late.fle", "Area: late\r\nBlank\r\nd\r\nx\r\n");
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), std::nullopt);
  EXPECT_EQ(t_.Transcript(), "Reading *.TIC Files....\n\nReading *.FLE Files....\n\n");
  ASSERT_EQ(t_.run.entries.EntryCount(), 1024u);
  EXPECT_EQ(t_.run.entries[1024].Area, "T1023");
  EXPECT_TRUE(Opened("/in/t1023.tic"));
  EXPECT_FALSE(Opened("/in/t1024.tic"));
  EXPECT_FALSE(Opened("/in/late.fle"));
}

TEST_F(ScanTest, DroppedEntryFreesItsSlot) {
  AddTickets(1026);
  // This replaces the first ticket with one whose file is missing. Its slot is used again by
  // t0001, so the 1024 entries are T0001 to T1024 and only t1025 stays unread. If the dropped
  // entry kept its slot, reading would stop one ticket earlier.
  t_.fs.AddFile("/in/t0000.tic", "File GONE.ZIP\r\nx\r\n");
  EXPECT_EQ(StopCodeOf([&] { ScanInbound(t_.run); }), std::nullopt);
  ASSERT_EQ(t_.run.entries.EntryCount(), 1024u);
  EXPECT_EQ(t_.run.entries[1].Area, "T0001");
  EXPECT_EQ(t_.run.entries[1024].Area, "T1024");
  EXPECT_FALSE(Opened("/in/t1025.tic"));
  EXPECT_EQ(t_.Transcript(),
            "Reading *.TIC Files....\n-> File Not Found: GONE.ZIP\n\nReading *.FLE Files....\n"
            "No *.FLE files in inbound directory\n\n\n");
}

}  // namespace
}  // namespace zandrel
