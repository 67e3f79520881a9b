// Real runs of the setup a sysop meets: a new area's list started with zandrel-dir --new, an
// empty list that must not take its good backup with it, a list past 32,767 records that
// zandrel-dir --check passes, and the cron mail of a long list, whose lines stay short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "dirfile/dir_record.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

// A list of `records` file records behind its header, as the program writes one.
std::string ListOf(std::uint32_t records) {
  FileEntry entry;
  entry.FileName = "OLD     .ZIP";
  entry.SizeBlocks = 1;
  entry.Uploader = "Sysop";
  entry.DateText = "01/02/95";
  entry.Description = "An older file";
  const DirRecord header = BuildDirHeader("GAMES", records + 1);
  const DirRecord record = BuildDirRecord(entry);
  std::string list(header.begin(), header.end());
  list.reserve(kDirRecordSize * (records + 1));
  for (std::uint32_t k = 0; k < records; ++k) list.append(record.begin(), record.end());
  return list;
}

class NewAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path() / "bbs";
    fs::create_directories(folder_ / "inbound");
    WriteFile(folder_ / "zandrel.cfg", "IN inbound\r\nAREA games.dir GAMES Hub\r\n");
    WriteFile(folder_ / "inbound/G1.TIC", TicketText({"Area GAMES", "Origin 2:250/1",
                                                      "File TETRIX.ZIP", "Desc Blocks", "Path x"}));
    WriteFile(folder_ / "inbound/tetrix.zip", std::string(5000, 't'));
  }

  int DirTool(const std::vector<std::string>& args) {
    ChildProcess tool(folder_, args, {}, ZANDREL_DIR_BINARY);
    return tool.Wait();
  }

  TemporaryFolder temporary_{"zandrel-area-"};
  fs::path folder_;
};

TEST_F(NewAreaTest, AnEmptyListStopsWith100AndKeepsItsBackup) {
  const std::string good = ListOf(3);
  WriteFile(folder_ / "games.dir", "");
  WriteFile(folder_ / "games.bak", good);
  ChildProcess run(folder_, {"zandrel.cfg"});
  EXPECT_EQ(run.Wait(), 100) << run.err();
  EXPECT_EQ(ReadFile(folder_ / "games.bak"), good);
  EXPECT_EQ(ReadFile(folder_ / "games.dir"), "");
  EXPECT_NE(run.err().find("Creating Backup : GAMES.BAK\ndone\n"), std::string::npos) << run.err();
}

TEST_F(NewAreaTest, ANewListTakesTheRecordsOfTheNextRun) {
  EXPECT_EQ(DirTool({"--new", "games.dir", "games"}), 0);
  EXPECT_EQ(ReadFile(folder_ / "games.dir"), ListOf(0));
  EXPECT_EQ(DirTool({"--new", "GAMES.DIR", "GAMES"}), 1);  // there already, in another case
  ChildProcess run(folder_, {"zandrel.cfg"});
  EXPECT_EQ(run.Wait(), 0) << run.err();
  const std::string list = ReadFile(folder_ / "games.dir");
  ASSERT_EQ(list.size(), 2 * kDirRecordSize);
  EXPECT_EQ(list.substr(kDirRecordSize + 1, 6), "TETRIX");
  EXPECT_EQ(DirTool({"--check", "games.dir"}), 0);
}

// The header holds the count's low 16 bits; a list of 40,000 records the program wrote is
// sound. Its transcript, a cron mail, shows each run of dots as 64 and their number, while the
// screen shows every dot.
TEST_F(NewAreaTest, ABigListIsSoundAndItsMailLinesStayShort) {
  WriteFile(folder_ / "games.dir", ListOf(40000));
  ChildProcess run(folder_, {"zandrel.cfg"},
                   {"ZANDREL_SCREEN_DUMP=" + (folder_ / "screen").string()});
  EXPECT_EQ(run.Wait(), 0) << run.err();
  EXPECT_EQ(DirTool({"--check", "games.dir"}), 0);
  std::istringstream lines(run.err());
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 998u);
  // One dot for each record of the old list, header included, while the backup is made and
  // again while it is copied behind the new record.
  const std::string dots = "\n" + std::string(64, '.') + " (40001) done\n";
  const std::size_t first = run.err().find(dots);
  ASSERT_NE(first, std::string::npos) << run.err().substr(0, 2000);
  EXPECT_NE(run.err().find(dots, first + 1), std::string::npos) << run.err().substr(0, 2000);
  // The screen's last rows are full of dots, 80 a row.
  EXPECT_NE(ReadFile(folder_ / "screen").find(std::string(80, '.')), std::string::npos);
}

}  // namespace
}  // namespace zandrel
