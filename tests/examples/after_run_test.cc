// The batch step of examples/after-run on the demo: the report of a real run, the tickets and
// files it moves and those it leaves, and a second run over the folder that adds nothing twice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;

const fs::path kSource = ZANDREL_SOURCE_DIR;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::vector<Json> Objects(const fs::path& report) {
  std::vector<Json> objects;
  std::istringstream lines(ReadFile(report));
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  return objects;
}

int Zandrel(const fs::path& folder, std::vector<std::string> args) {
  ChildProcess child(folder, args);
  return child.Wait();
}

// The step after the run, with `options` before its arguments; its standard output in `out`.
int MoveAdded(const fs::path& folder, const std::vector<std::string>& options = {},
              std::string* out = nullptr) {
  std::vector<std::string> args{"python3", (kSource / "examples/after-run/move-added.py").string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"report.jsonl", "inbound", "processed", "incoming"});
  ChildProcess child(folder, args, {}, "/usr/bin/env");
  const int code = child.Wait();
  if (out != nullptr) *out = child.out();
  return code;
}

class AfterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    fs::copy(kSource / "examples/demo", bbs_, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(bbs_ / "inbound")) {
      ASSERT_TRUE(testing::SetModificationDate(entry.path(), 2026, 12, 21));
    }
    fs::create_directories(bbs_ / "processed");
    fs::create_directories(bbs_ / "incoming");
  }

  TemporaryFolder temporary_{"zandrel-after-run-"};
  fs::path bbs_ = temporary_.path() / "bbs";
};

TEST_F(AfterRunTest, TheReportOfTheDemoRun) {
  ASSERT_EQ(Zandrel(bbs_, {"--report", "report.jsonl"}), 0);
  const std::vector<Json> got = Objects(bbs_ / "report.jsonl");
  const std::vector<Json> expected = {
      {{"type", "source"}, {"name", "games02.tic"}, {"kind", "tic"}, {"status", "read"}},
      {{"type", "source"}, {"name", "LOST.TIC"}, {"kind", "tic"}, {"status", "read"}},
      {{"type", "source"}, {"name", "UTILS01.TIC"}, {"kind", "tic"}, {"status", "read"}},
      {{"type", "source"}, {"name", "Hub.fle"}, {"kind", "fle"}, {"status", "read"}},
      {{"type", "entry"},
       {"source", "games02.tic"},
       {"file", "tetrix.zip"},
       {"area", "GAMES"},
       {"dir_file", "FILES/GAMES/GAMES.DIR"},
       {"dir_path", "files/games/games.dir"},
       {"size", 5120},
       {"date", "12/21/26"},
       {"expected_size", 5120},
       {"expected_crc", "C533471B"},
       {"crc", "C533471B"},
       {"status", "added"},
       {"replaced", 0}},
      {{"type", "entry"},
       {"source", "LOST.TIC"},
       {"file", "LOSTFILE.ZIP"},
       {"area", "UTILS"},
       {"dir_file", ""},
       {"dir_path", nullptr},
       {"size", nullptr},
       {"date", nullptr},
       {"expected_size", nullptr},
       {"expected_crc", nullptr},
       {"crc", nullptr},
       {"status", "file-not-found"},
       {"replaced", 0}},
      {{"type", "entry"},
       {"source", "UTILS01.TIC"},
       {"file", "NEWUTIL.ZIP"},
       {"area", "UTILS"},
       {"dir_file", "FILES/UTILS.DIR"},
       {"dir_path", "files/UTILS.DIR"},
       {"size", 35000},
       {"date", "12/21/26"},
       {"expected_size", 35000},
       {"expected_crc", "677B8182"},
       {"crc", "677B8182"},
       {"status", "added"},
       {"replaced", 0}},
      {{"type", "entry"},
       {"source", "Hub.fle"},
       {"file", "README.TXT"},
       {"area", "MISC"},
       {"dir_file", ""},
       {"dir_path", nullptr},
       {"size", fs::file_size(bbs_ / "inbound/readme.txt")},
       {"date", "12/21/26"},
       {"expected_size", nullptr},
       {"expected_crc", nullptr},
       {"crc", nullptr},
       {"status", "area-not-found"},
       {"replaced", 0}},
  };
  ASSERT_EQ(got.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  const Json& end = got.back();
  EXPECT_EQ(end.size(), 8u) << end;
  EXPECT_EQ(end["type"], "end");
  EXPECT_EQ(end["exit_code"], 0);
  EXPECT_EQ(end["failure"], nullptr);
  EXPECT_EQ(end["dry_run"], false);
  EXPECT_EQ(end["signal"], nullptr);
  EXPECT_EQ(end["version"], "2.6f\u00DF");
  const std::regex stamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  EXPECT_TRUE(std::regex_match(end["started"].get<std::string>(), stamp)) << end;
  EXPECT_TRUE(std::regex_match(end["ended"].get<std::string>(), stamp)) << end;
  EXPECT_LE(end["started"].get<std::string>(), end["ended"].get<std::string>());
}

TEST_F(AfterRunTest, MovesTheAddedTicketsWithTheirFilesAndASecondRunAddsNothingTwice) {
  ASSERT_EQ(Zandrel(bbs_, {"--dry-run", "--report", "report.jsonl"}), 0);
  ASSERT_EQ(MoveAdded(bbs_), 0);
  EXPECT_EQ(Names(bbs_ / "processed"), std::set<std::string>{}) << "moved after a dry run";

  ASSERT_EQ(Zandrel(bbs_, {"--report", "report.jsonl"}), 0);
  ASSERT_EQ(MoveAdded(bbs_), 0);
  EXPECT_EQ(Names(bbs_ / "processed"), (std::set<std::string>{"UTILS01.TIC", "games02.tic"}));
  EXPECT_EQ(Names(bbs_ / "incoming"), (std::set<std::string>{"newutil.zip", "tetrix.zip"}));
  // The ticket whose file never came, and the description file of an unknown area.
  EXPECT_EQ(Names(bbs_ / "inbound"), (std::set<std::string>{"Hub.fle", "LOST.TIC", "readme.txt"}));

  const std::string utils = ReadFile(bbs_ / "files/UTILS.DIR");
  const std::string games = ReadFile(bbs_ / "files/games/games.dir");
  ASSERT_EQ(Zandrel(bbs_, {"--report", "report.jsonl"}), 0);
  EXPECT_EQ(ReadFile(bbs_ / "files/UTILS.DIR"), utils);
  EXPECT_EQ(ReadFile(bbs_ / "files/games/games.dir"), games);
  std::set<std::string> statuses;
  for (const Json& object : Objects(bbs_ / "report.jsonl")) {
    if (object["type"] == "entry") statuses.insert(object["status"].get<std::string>());
  }
  EXPECT_EQ(statuses, (std::set<std::string>{"file-not-found", "area-not-found"}));
  ASSERT_EQ(MoveAdded(bbs_), 0);
  EXPECT_EQ(Names(bbs_ / "inbound"), (std::set<std::string>{"Hub.fle", "LOST.TIC", "readme.txt"}));
}

// A file that is not whole stays for the next run; with --give-up-after its ticket goes, with
// the file, to processed/bad once it has lain longer than that many days.
TEST_F(AfterRunTest, AFileNotWholeStaysUntilGivenUpOn) {
  WriteFile(bbs_ / "inbound/part.zip", std::string(10000, 'p'));
  WriteFile(bbs_ / "inbound/part.tic", "Area UTILS\r\nFile part.zip\r\nSize 35000\r\nx\r\n");
  WriteFile(bbs_ / "inbound/bad.zip", "bad");
  WriteFile(bbs_ / "inbound/bad.tic", "Area UTILS\r\nFile bad.zip\r\nCrc 12345678\r\nx\r\n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(bbs_ / "inbound/part.tic", now - std::chrono::hours(72));
  fs::last_write_time(bbs_ / "inbound/bad.tic", now - std::chrono::hours(24));
  fs::last_write_time(bbs_ / "inbound/LOST.TIC", now - std::chrono::hours(240));
  ASSERT_EQ(Zandrel(bbs_, {"--report", "report.jsonl"}), 0);
  std::string out;
  ASSERT_EQ(MoveAdded(bbs_, {}, &out), 0);
  EXPECT_EQ(out, "");
  const std::set<std::string> left{"Hub.fle",  "LOST.TIC", "readme.txt", "part.tic",
                                   "part.zip", "bad.tic",  "bad.zip"};
  EXPECT_EQ(Names(bbs_ / "inbound"), left);

  for (const char* bad_days : {"x", "-1"}) {
    EXPECT_EQ(MoveAdded(bbs_, {"--give-up-after", bad_days}), 2) << bad_days;
  }
  ASSERT_EQ(MoveAdded(bbs_, {"--give-up-after=4"}, &out), 0);
  EXPECT_EQ(Names(bbs_ / "inbound"), left);
  ASSERT_EQ(MoveAdded(bbs_, {"--give-up-after", "2"}, &out), 0);
  EXPECT_EQ(out,
            "zandrel-move-added: given up after 2 days (incomplete), moved to processed/bad: "
            "part.tic\n");
  EXPECT_EQ(Names(bbs_ / "processed/bad"), (std::set<std::string>{"part.tic", "part.zip"}));
  // A wrong CRC of one day, and a file that never came, stay.
  EXPECT_EQ(Names(bbs_ / "inbound"),
            (std::set<std::string>{"Hub.fle", "LOST.TIC", "readme.txt", "bad.tic", "bad.zip"}));
}

}  // namespace
}  // namespace zandrel
