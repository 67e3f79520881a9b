#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zandrel::testing {
namespace {

using platform::ErrorNumber;
using platform::FileHandle;
using platform::OpenMode;

std::string ReadAll(FileHandle& file) {
  std::uint8_t buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(file.ReadAt(0, buffer, got), platform::kOk);
  return std::string(reinterpret_cast<const char*>(buffer), got);
}

std::span<const std::uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

TEST(MemoryPlatformTest, OpenFailsAsTheFileSystemWould) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "x");
  fs.AddFile("/bbs/locked.dir", "x");
  fs.SetReadOnly("/bbs/locked.dir");
  struct Case {
    const char* path;
    OpenMode mode;
    ErrorNumber error;
  };
  const Case cases[] = {
      {"/bbs/utils.dir", OpenMode::kReadWrite, platform::kOk},
      {"/bbs/UTILS.DIR", OpenMode::kRead, platform::kFileNotFound},  // names keep their case
      {"/none/utils.dir", OpenMode::kRead, platform::kPathNotFound},
      {"/none/utils.dir", OpenMode::kCreate, platform::kPathNotFound},
      {"/bbs/utils.dir/x", OpenMode::kRead, platform::kPathNotFound},
      {"/bbs", OpenMode::kRead, platform::kAccessDenied},
      {"/bbs", OpenMode::kCreate, platform::kAccessDenied},
      {"/bbs/locked.dir", OpenMode::kRead, platform::kOk},
      {"/bbs/locked.dir", OpenMode::kReadWrite, platform::kAccessDenied},
      {"/bbs/locked.dir", OpenMode::kCreate, platform::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<FileHandle> file;
    EXPECT_EQ(fs.Open(c.path, c.mode, file), c.error);
    EXPECT_EQ(file != nullptr, c.error == platform::kOk);
  }
  std::vector<platform::NativeEntry> entries;
  EXPECT_EQ(fs.ListFolder("/none", entries), platform::kPathNotFound);
  EXPECT_EQ(fs.ListFolder("/bbs/utils.dir", entries), platform::kPathNotFound);
  EXPECT_EQ(fs.Contents("/bbs/locked.dir"), "x");
}

TEST(MemoryPlatformTest, OpenHandleOutlivesRenameOverIt) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "old");
  fs.AddFile("/bbs/utils.tmp", "new");
  std::unique_ptr<FileHandle> old_file;
  ASSERT_EQ(fs.Open("/bbs/utils.dir", OpenMode::kRead, old_file), platform::kOk);
  std::unique_ptr<FileHandle> new_file;
  ASSERT_EQ(fs.Open("/bbs/utils.tmp", OpenMode::kReadWrite, new_file), platform::kOk);
  ASSERT_EQ(fs.Rename("/bbs/utils.tmp", "/bbs/utils.dir"), platform::kOk);
  EXPECT_EQ(ReadAll(*old_file), "old");
  EXPECT_EQ(new_file->WriteAt(3, Bytes("er")), platform::kOk);  // still the same file
  EXPECT_EQ(fs.Contents("/bbs/utils.dir"), "newer");
  EXPECT_EQ(fs.FilePaths(), std::vector<std::string>{"/bbs/utils.dir"});
  EXPECT_EQ(old_file->WriteAt(0, Bytes("x")), platform::kAccessDenied);  // opened to read
}

TEST(MemoryPlatformTest, FailsExactlyTheChosenOperation) {
  MemoryPlatform fs;
  fs.AddFile("/a.txt", "abc");
  fs.SetCurrentFolder("/");
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(fs.Open("a.txt", OpenMode::kReadWrite, file), platform::kOk);  // operation 1
  fs.FailOperation(3, platform::kReadFault);
  std::uint64_t size = 0;
  EXPECT_EQ(file->GetSize(size), platform::kOk);         // 2
  EXPECT_EQ(file->GetSize(size), platform::kReadFault);  // 3
  EXPECT_EQ(file->GetSize(size), platform::kOk);         // 4
  EXPECT_EQ(fs.OperationCount(), 4u);

  fs.FailWrites(platform::kDiskFull);
  EXPECT_EQ(file->WriteAt(0, Bytes("x")), platform::kDiskFull);
  EXPECT_EQ(file->Truncate(0), platform::kDiskFull);
  EXPECT_EQ(ReadAll(*file), "abc");
  fs.ClearFailures();

  fs.FailPath("/a.txt", platform::kWriteProtected);  // reaches the open file too
  EXPECT_EQ(file->Sync(), platform::kWriteProtected);
  EXPECT_EQ(fs.Rename("/b.txt", "/a.txt"), platform::kWriteProtected);
  EXPECT_EQ(fs.Remove("/a.txt"), platform::kWriteProtected);
  EXPECT_EQ(fs.OpenedPaths(), std::vector<std::string>{"/a.txt"});
}

}  // namespace
}  // namespace zandrel::testing
