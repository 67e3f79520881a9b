// Runs the built program on a file system too small for the new directory file, and checks
// what a full disk leaves: failure 101, the old directory file (and, its backup made, the
// backup as a second name of it), no temporary file, and a run log whose last line says that
// the run failed. The next run, with room, does its work from there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "dirfile/dir_record.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"
#include "support/small_file_system.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::FilledRecord;
using testing::OldDirFileBuilder;
using testing::ReadFile;
using testing::SmallFileSystem;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

constexpr std::size_t kFileSystemKib = 1024;
constexpr int kOldRecords = 4200;  // 617,400 bytes: the file fits once, not twice

std::string OldRecord(std::size_t) {
  std::string record = FilledRecord('r');
  record[0] = 0;
  return record;
}

std::string OldDirFile() { return OldDirFileBuilder(kOldRecords - 1, OldRecord).Bytes(); }

TEST(DiskFullTest, FullDiskLeavesTheOldFileAndALogThatSaysSo) {
  TemporaryFolder temporary("zandrel-full-");
  ASSERT_FALSE(temporary.path().empty());
  const fs::path folder = temporary.path() / "small";
  SmallFileSystem small(folder, kFileSystemKib);
  if (!small.mounted())
    GTEST_SKIP() << "no small file system for the full disk: " << small.why_not();

  const std::string old = OldDirFile();
  fs::create_directories(folder / "inbound");
  WriteFile(folder / "ZANDREL.CFG", "IN inbound\r\nLOG zandrel.log\r\nAREA big.dir BIG Sysop\r\n");
  WriteFile(folder / "zandrel.log", "an earlier run\r\n");
  WriteFile(folder / "BIG.DIR", old);
  WriteFile(
      folder / "inbound" / "BIG01.TIC",
      TicketText({"Area BIG", "Origin 2:250/1", "File PART1.ZIP", "Desc Part 1", "Path 2:250/1"}));
  WriteFile(folder / "inbound" / "PART1.ZIP", std::string(1000, 'p'));

  ChildProcess child(folder);
  EXPECT_EQ(child.Wait(), 101) << child.err();
  const std::string report = child.out();
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << report;

  EXPECT_TRUE(ReadFile(folder / "BIG.DIR") == old) << "BIG.DIR changed";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  const std::set<std::string> expected = {"BIG.BAK", "BIG.DIR", "ZANDREL.CFG", "inbound",
                                          "zandrel.log"};
  EXPECT_EQ(names, expected);
  const std::string log = ReadFile(folder / "zandrel.log");
  EXPECT_TRUE(log.starts_with("an earlier run\r\n\r\nBegin Run - ")) << log;
  // The failure line, then the file the disk could not take.
  EXPECT_TRUE(log.ends_with("\r\n* " + report + "* Failed on: " + (folder / "BIG.$$$").string() +
                            " (No space left on device)\r\n"))
      << log;
  struct stat dir {
  }, bak{};
  ASSERT_EQ(::stat((folder / "BIG.DIR").c_str(), &dir), 0);
  ASSERT_EQ(::stat((folder / "BIG.BAK").c_str(), &bak), 0);
  EXPECT_EQ(bak.st_ino, dir.st_ino);
  EXPECT_EQ(dir.st_nlink, 2u);

  ASSERT_TRUE(small.Resize(4 * kFileSystemKib));
  ChildProcess again(folder);
  EXPECT_EQ(again.Wait(), 0) << again.err() << again.out();
  const std::string now = ReadFile(folder / "BIG.DIR");
  EXPECT_EQ(now.size(), old.size() + kDirRecordSize);
  EXPECT_TRUE(ReadFile(folder / "BIG.BAK") == old) << "BIG.BAK";
  ASSERT_EQ(::stat((folder / "BIG.BAK").c_str(), &bak), 0);
  EXPECT_EQ(bak.st_ino, dir.st_ino);
  EXPECT_EQ(bak.st_nlink, 1u);
  names.clear();
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"BIG.BAK", "BIG.DIR", "TEMP.OUT", "ZANDREL.CFG",
                                          "inbound", "zandrel.log"}));
}

}  // namespace
}  // namespace zandrel
