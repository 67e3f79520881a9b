// The zandrel-dir program itself, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

class DirMainTest : public ::testing::Test {
 protected:
  // Without a temporary folder the test ends here, before any file is written.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  void Write(const std::string& name, const std::string& bytes) {
    testing::WriteFile(folder_.path() / name, bytes);
  }
  // Runs the program in the folder; its exit code, with what it wrote in out_ and err_.
  int Run(const std::vector<std::string>& args) {
    testing::ChildProcess child(folder_.path(), args, {}, ZANDREL_DIR_BINARY);
    // The output is collected after the program has ended, so both texts are complete.
    const int code = child.Wait();
    out_ = child.out();
    err_ = child.err();
    return code;
  }

  testing::TemporaryFolder folder_{"zandrel-dir-test-"};
  std::string out_, err_;
};

TEST_F(DirMainTest, ListsAndChecksRealFiles) {
  FileEntry entry;
  entry.FileName = "FOO     .ZIP";
  // In code page 437, 0xE1 is the sharp s and 0x1B a left arrow, which is how the listing must
  // show them.
  entry.Description = "Gr\xE1\x1B[31m";
  // Blocks of 128 bytes, so the listing says 256.
  entry.SizeBlocks = 2;
  entry.Uploader = "Joe";
  entry.DateText = "06/15/93";
  // The 2 counts the header record along with the one file record.
  const DirRecord header = BuildDirHeader("UTILS", 2);
  const DirRecord record = BuildDirRecord(entry);
  // Stored in mixed case and asked for in two others, so the program has to match names on a
  // case-sensitive disk.
  Write("Utils.Dir",
        std::string(header.begin(), header.end()) + std::string(record.begin(), record.end()));

  EXPECT_EQ(Run({"--check", "UTILS.DIR"}), 0);
  EXPECT_EQ(out_, "UTILS.DIR: sound\n");

  EXPECT_EQ(Run({"utils.dir"}), 0);
  const std::string listing = out_;
  EXPECT_NE(listing.find("FOO     .ZIP      256  06/15/93  Joe       Gr\u00DF\u2190[31m\n"),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.find('\x1B'), std::string::npos);

  EXPECT_EQ(Run({"--check", "MISSING.DIR"}), 2);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "zandrel-dir: MISSING.DIR: file not found\n");
}

}  // namespace
}  // namespace zandrel
