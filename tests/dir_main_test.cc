// The zandrel-dir program itself, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dirfile/dir_record.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

class DirMainTest : public ::testing::Test {
 protected:
  DirMainTest() {
    folder_ =
        fs::temp_directory_path() / ("zandrel-dir-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  ~DirMainTest() override { fs::remove_all(folder_); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs the program in the folder; its exit code.
  int Run(const std::string& args) {
    const std::string command =
        "cd '" + folder_.string() + "' && '" ZANDREL_DIR_BINARY "' " + args + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path folder_;
};

TEST_F(DirMainTest, ListsAndChecksRealFiles) {
  FileEntry entry;
  entry.FileName = "FOO     .ZIP";
  entry.Description = "Gr\xE1\x1B[31m";
  entry.SizeBlocks = 2;
  entry.Uploader = "Joe";
  entry.DateText = "06/15/93";
  const DirRecord header = BuildDirHeader("UTILS", 2);
  const DirRecord record = BuildDirRecord(entry);
  Write("Utils.Dir",
        std::string(header.begin(), header.end()) + std::string(record.begin(), record.end()));

  EXPECT_EQ(Run("--check UTILS.DIR"), 0);
  EXPECT_EQ(Read("out.txt"), "UTILS.DIR: sound\n");

  EXPECT_EQ(Run("utils.dir"), 0);
  const std::string listing = Read("out.txt");
  EXPECT_NE(listing.find("FOO     .ZIP      256  06/15/93  Joe       Gr\u00DF\u2190[31m\n"),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.find('\x1B'), std::string::npos);

  EXPECT_EQ(Run("--check MISSING.DIR"), 2);
  EXPECT_EQ(Read("out.txt"), "");
  EXPECT_EQ(Read("err.txt"), "zandrel-dir: MISSING.DIR: file not found\n");
}

}  // namespace
}  // namespace zandrel
