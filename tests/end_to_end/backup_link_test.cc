// Runs the built program where the backup is made by a hard link: the .BAK becomes the old
// directory file itself (its inode), whatever stood at the .BAK's name before, and the new
// directory file is a new file; no temporary name is left, and modes stay where they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
using testing::OldDirFileBuilder;
using testing::ReadFile;
using testing::SmallFileSystem;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

constexpr int kOldRecords = 50;  // header included

// Record `k` of bytes that run on from record to record, none of them zero.
std::string OldRecord(std::size_t k) {
  std::string record(kDirRecordSize, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<char>(1 + (k * kDirRecordSize + i) % 251);
  }
  return record;
}

std::string OldDirFile() { return OldDirFileBuilder(kOldRecords - 1, OldRecord).Bytes(); }

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class BackupLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path() / "run";
    fs::create_directories(folder_ / "inbound");
    WriteFile(folder_ / "ZANDREL.CFG",
              "IN inbound\r\nLOG zandrel.log\r\nAREA big.dir BIG Sysop\r\n");
    WriteFile(folder_ / "BIG.DIR", old_);
    WriteFile(folder_ / "inbound" / "BIG01.TIC",
              TicketText(
                  {"Area BIG", "Origin 2:250/1", "File PART1.ZIP", "Desc Part 1", "Path 2:250/1"}));
    WriteFile(folder_ / "inbound" / "PART1.ZIP", std::string(1000, 'p'));
  }

  fs::path At(const char* name) const { return folder_ / name; }

  // A successful run: the directory file new (one record more, the old ones behind it), the
  // backup the old bytes, and nothing else in the folder.
  void ExpectUpdated(const ChildProcess& child, int code) {
    EXPECT_EQ(code, 0) << child.err() << child.out();
    const std::string dir = ReadFile(At("BIG.DIR"));
    EXPECT_EQ(dir.size(), old_.size() + kDirRecordSize);
    EXPECT_TRUE(dir.size() > old_.size() &&
                dir.substr(2 * kDirRecordSize) == old_.substr(kDirRecordSize))
        << "the old records behind the new one";
    EXPECT_TRUE(ReadFile(At("BIG.BAK")) == old_) << "BIG.BAK";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"BIG.BAK", "BIG.DIR", "TEMP.OUT", "ZANDREL.CFG",
                                            "inbound", "zandrel.log"}));
  }

  TemporaryFolder temporary_{"zandrel-link-"};
  fs::path folder_;
  const std::string old_ = OldDirFile();
};

TEST_F(BackupLinkTest, TheBackupIsTheOldFileItself) {
  const struct stat before = StatOf(At("BIG.DIR"));
  ChildProcess child(folder_);
  ExpectUpdated(child, child.Wait());
  const struct stat bak = StatOf(At("BIG.BAK"));
  const struct stat dir = StatOf(At("BIG.DIR"));
  EXPECT_EQ(bak.st_ino, before.st_ino);  // linked, not copied
  EXPECT_EQ(bak.st_nlink, 1u);
  EXPECT_NE(dir.st_ino, before.st_ino);
  EXPECT_EQ(dir.st_nlink, 1u);
}

// As a run that failed after the backup leaves it: both names on one file. The backup must
// not take the directory file's bytes, and no temporary name may stay.
TEST_F(BackupLinkTest, BackupThatIsAlreadyALinkOfTheDirectoryFile) {
  fs::create_hard_link(At("BIG.DIR"), At("BIG.BAK"));
  const struct stat before = StatOf(At("BIG.DIR"));
  ASSERT_EQ(before.st_nlink, 2u);
  ChildProcess child(folder_);
  ExpectUpdated(child, child.Wait());
  EXPECT_EQ(StatOf(At("BIG.BAK")).st_ino, before.st_ino);
  EXPECT_EQ(StatOf(At("BIG.BAK")).st_nlink, 1u);
}

// An older backup is replaced; the modes are the files' own: the backup has the old directory
// file's, and the new directory file too, never the older backup's.
TEST_F(BackupLinkTest, OlderBackupIsReplacedAndModesStay) {
  WriteFile(At("BIG.BAK"), "an older backup");
  fs::permissions(At("BIG.BAK"), fs::perms(0600));
  fs::permissions(At("BIG.DIR"), fs::perms(0664));
  ChildProcess child(folder_);
  ExpectUpdated(child, child.Wait());
  EXPECT_EQ(StatOf(At("BIG.DIR")).st_mode & 07777, 0664u);
  EXPECT_EQ(StatOf(At("BIG.BAK")).st_mode & 07777, 0664u);
}

// The directory file a link to another file system: its backup, beside the link, cannot be a
// second name of it (EXDEV), so it is copied, and the copy is just as whole.
TEST_F(BackupLinkTest, BackupOnAnotherFileSystemIsCopied) {
  const fs::path other = temporary_.path() / "other";
  SmallFileSystem small(other, 1024);
  if (!small.mounted()) GTEST_SKIP() << "no second file system: " << small.why_not();
  WriteFile(other / "BIG.DIR", old_);
  fs::remove(At("BIG.DIR"));
  fs::create_symlink(other / "BIG.DIR", At("BIG.DIR"));
  const struct stat before = StatOf(other / "BIG.DIR");

  ChildProcess child(folder_);
  ExpectUpdated(child, child.Wait());
  EXPECT_TRUE(fs::is_symlink(At("BIG.DIR")));
  const struct stat bak = StatOf(At("BIG.BAK"));
  EXPECT_NE(bak.st_dev, before.st_dev);  // a copy on this side
  EXPECT_EQ(bak.st_nlink, 1u);
  EXPECT_NE(StatOf(other / "BIG.DIR").st_ino, before.st_ino);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(other)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"BIG.DIR"});
}

TEST_F(BackupLinkTest, ReadOnlyBackupStopsWithFiveAndChangesNothing) {
  WriteFile(At("BIG.BAK"), "an older backup");
  fs::permissions(At("BIG.BAK"), fs::perms(0444));
  ChildProcess child(folder_);
  EXPECT_EQ(child.Wait(), 5) << child.err();
  EXPECT_TRUE(child.out().starts_with("Runtime error 005 at ")) << child.out();
  EXPECT_TRUE(ReadFile(At("BIG.DIR")) == old_);
  EXPECT_EQ(ReadFile(At("BIG.BAK")), "an older backup");
  EXPECT_EQ(StatOf(At("BIG.DIR")).st_nlink, 1u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"BIG.BAK", "BIG.DIR", "ZANDREL.CFG", "inbound", "zandrel.log"}));
}

}  // namespace
}  // namespace zandrel
