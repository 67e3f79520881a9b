// The run report, field by field, for each way a run can leave its tickets: added, a file
// that never arrived, an unknown area, a ticket that is a link, a directory file that ends the
// update, a full table, a failure and a break in the middle of the update, a ticket that names no
// file.
#include "driver/run_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "driver/driver.h"
#include "platform/copy_on_write_platform.h"
#include "support/builders.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using Json = nlohmann::json;
using testing::MemoryPlatform;
using testing::TicketText;

constexpr const char* kReport = "/bbs/report.jsonl";
constexpr const char* kStamp = "2026-12-24T10:00:00+01:00";

std::string HeaderOnly(std::string_view area) {
  const DirRecord header = BuildDirHeader(area, 1);
  return std::string(header.begin(), header.end());
}

std::string Ticket(std::string_view area, std::string_view file) {
  return TicketText({"Area " + std::string(area), "Origin 2:250/1", "File " + std::string(file),
                     "Desc A file", "Path 2:250/1"});
}

// A run over the in-memory file system with a report, whose break key answers `breaks`.
struct ReportRun {
  ReportRun() {
    fs.SetCurrentFolder("/bbs");
    fs.SetClock({10, 0, 0}, {2026, 12, 24, 4});
    // UTILS, AAA and DOCS name a file; GAMES names a folder, where DEFAULT AREANAME.DIR makes the
    // file GAMES.DIR. No docs.dir is added below: the test of a missing directory file needs DOCS
    // without one.
    fs.AddFile("/bbs/zandrel.cfg",
               "IN inbound\r\nDEFAULT AREANAME.DIR\r\n"
               "AREA files/utils.dir UTILS Hub\r\n"
               "AREA files/games/ GAMES \r\n"
               "AREA files/aaa.dir AAA \r\n"
               "AREA files/docs.dir DOCS \r\n");
    fs.AddFile("/bbs/files/utils.dir", HeaderOnly("UTILS"));
    fs.AddFile("/bbs/files/games/GAMES.DIR", HeaderOnly("GAMES"));
    fs.AddFile("/bbs/files/aaa.dir", HeaderOnly("AAA"));
    fs.AddFile("/bbs/inbound/newutil.zip", std::string(3000, 'n'), {1996, 3, 5});
    fs.AddFile("/bbs/inbound/tetrix.zip", std::string(5120, 't'), {2001, 12, 31});
  }

  // Runs and gives the report's objects; `dry`: through a copy-on-write layer.
  std::vector<Json> Run(bool dry = false) {
    platform::CopyOnWritePlatform layer(fs);
    dos::DosFiles files(dry ? static_cast<platform::Platform&>(layer) : fs);
    testing::RecordingDisplay display;
    Console console(display, [&] { return breaks && breaks(display.transcript); });
    RunContext run(files, console, {});
    RunRequest request;
    request.dry_run = dry ? &layer : nullptr;
    request.report_path = kReport;
    request.report_platform = &fs;
    request.timestamp = [] { return std::string(kStamp); };
    std::FILE* out = std::tmpfile();
    exit_code = RunProgram(run, out, request);
    std::fclose(out);
    std::vector<Json> objects;
    std::istringstream lines(fs.Contents(kReport));
    for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
    // A number only for the TEMP.OUT this run put in place, which has that many files.
    if (!objects.empty() && objects.back()["announced"].is_number()) {
      EXPECT_FALSE(dry);
      EXPECT_EQ(objects.back()["announced"], AnnouncedFiles(fs.Contents("/bbs/TEMP.OUT")));
    }
    return objects;
  }

  static std::size_t AnnouncedFiles(const std::string& announcement) {
    std::size_t files = 0;
    for (std::size_t at = 0; (at = announcement.find("\r\nFile : ", at)) != std::string::npos;
         ++at) {
      ++files;
    }
    return files;
  }

  // Kept between calls of Run, so a second run meets the directory files, TEMP.OUT and inbound
  // files as the first left them.
  MemoryPlatform fs;
  std::function<bool(const std::string&)> breaks;
  int exit_code = -1;
};

Json Source(std::string name, std::string kind, std::string status) {
  return {{"type", "source"}, {"name", name}, {"kind", kind}, {"status", status}};
}

// The directory file's path as a script opens it: relative as the configuration gives it, in
// the spelling of the files there, the name as given where there is none.
Json DirPath(std::string_view dir_file) {
  if (dir_file.empty()) return nullptr;
  const std::map<std::string_view, std::string_view> paths = {
      {"FILES/UTILS.DIR", "files/utils.dir"},
      {"FILES/GAMES/GAMES.DIR", "files/games/GAMES.DIR"},
      {"FILES/AAA.DIR", "files/aaa.dir"},
      {"FILES/DOCS.DIR", "files/DOCS.DIR"},
      {"FILES/", "files"}};
  // at() throws for a path that is not in the map, so a test with another directory file needs its
  // row above.
  return std::string(paths.at(dir_file));
}

// An entry; the ticket's Size and Crc and the file's CRC-32 as checked (VERIFY YES), else null.
// A kept entry is listed under the name its ticket gives (a DOS name), and a file that was
// found is named as the inbound folder spells it, in lower case.
Json Entry(std::string source, Json file, std::string area, std::string dir_file, Json size,
           Json date, std::string status, Json expected_size = nullptr, Json expected_crc = nullptr,
           Json crc = nullptr, int replaced = 0) {
  const bool dropped = status == "file-not-found" || status == "incomplete" ||
                       status == "size-mismatch" || status == "crc-mismatch";
  Json listed_as = dropped ? Json(nullptr) : file.is_null() ? Json(kBlank) : file;
  Json found_as = nullptr;
  if (!size.is_null()) {
    std::string name = file.get<std::string>();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    found_as = name;
  }
  return {{"type", "entry"},
          {"source", source},
          {"file", file},
          {"listed_as", listed_as},
          {"found_as", found_as},
          {"area", area},
          {"dir_file", dir_file},
          {"dir_path", DirPath(dir_file)},
          {"size", size},
          {"date", date},
          {"expected_size", expected_size},
          {"expected_crc", expected_crc},
          {"crc", crc},
          {"status", status},
          {"replaced", replaced}};
}

// The end; `announced`: the files of the TEMP.OUT that the run put in place, null for none.
Json End(int exit_code, Json announced, Json failure = nullptr, bool dry_run = false,
         Json warnings = Json::array()) {
  return {{"type", "end"},          {"exit_code", exit_code},  {"failure", failure},
          {"signal", nullptr},      {"dry_run", dry_run},      {"warnings", warnings},
          {"announced", announced}, {"version", "2.6f\u00DF"}, {"started", kStamp},
          {"ended", kStamp}};
}

void ExpectObjects(const std::vector<Json>& got, const std::vector<Json>& expected) {
  ASSERT_EQ(got.size(), expected.size()) << Json(got).dump(1);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i + 1));
    // Key by key, so that a failure names the key; the size check after it finds keys that the
    // report has beyond the expected ones.
    for (const auto& [key, value] : expected[i].items()) EXPECT_EQ(got[i][key], value) << key;
    EXPECT_EQ(got[i].size(), expected[i].size()) << got[i].dump();
  }
}

const Json kNull = nullptr;

// A failed file operation names its file and the system's words for what went wrong, taken
// where it happened, on the log's last lines and in the report's failure alike: each failure
// its own words, whatever failed before it with the same number.
TEST(RunReportTest, AFailureNamesItsFileAndTheSystemsWords) {
  struct Case {
    const char* what;
    std::function<void(MemoryPlatform&)> arrange;
    int number;
    const char* path;
    const char* words;
  };
  const Case cases[] = {
      {"a folder where the received file should be",
       [](MemoryPlatform& fs) {
         fs.AddFolder("/bbs/inbound/folder.zip");
         fs.AddFile("/bbs/inbound/F.TIC", Ticket("UTILS", "folder.zip"));
       },
       5, "/bbs/inbound/folder.zip", "Is a directory"},
      {"a folder where the directory file should be",
       [](MemoryPlatform& fs) {
         ASSERT_EQ(fs.Remove("/bbs/files/utils.dir"), platform::kOk);
         fs.AddFolder("/bbs/files/utils.dir");
       },
       5, "/bbs/files/utils.dir", "Is a directory"},
      {"an empty directory file, which no record ends inside",
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/utils.dir", ""); }, 100,
       "/bbs/files/utils.dir", "File is empty, without a header"},
      {"a directory file that ends inside its header",
       [](MemoryPlatform& fs) { fs.AddFile("/bbs/files/utils.dir", "x"); }, 100,
       "/bbs/files/utils.dir", "File ends inside a record"},
      {"a read-only directory file",
       [](MemoryPlatform& fs) { fs.SetReadOnly("/bbs/files/utils.dir"); }, 5,
       "/bbs/files/utils.dir", "Permission denied"},
      {"a full disk",
       [](MemoryPlatform& fs) { fs.FailPath("/bbs/files/utils.$$$", platform::kDiskFull); }, 101,
       "/bbs/files/utils.$$$", "No space left on device"},
      {"a file grown past the limit",
       [](MemoryPlatform& fs) {
         fs.FailPath("/bbs/files/utils.$$$", platform::Status(101, "", "File too large"));
       },
       101, "/bbs/files/utils.$$$", "File too large"},
      {"no locks, and no lock file can be made",
       [](MemoryPlatform& fs) {
         fs.RefuseLocks();
         fs.SetReadOnly("/bbs/files");
       },
       5, "/bbs/files/ZANDREL.LCK", "Permission denied"},
      {"a lock file that another host's run holds",
       [](MemoryPlatform& fs) {
         fs.RefuseLocks();
         fs.AddFile("/bbs/files/ZANDREL.LCK", "777 elsewhere\r\n");
       },
       32, "/bbs/files/ZANDREL.LCK",
       "Locked by another run (process 777 on elsewhere; remove this file once that process has "
       "ended)"},
      {"a lock file that names no holder a run can read",
       [](MemoryPlatform& fs) {
         fs.RefuseLocks();
         fs.AddFile("/bbs/lock-line", "777 elsewhere\r\n");
         fs.AddLink("/bbs/files/ZANDREL.LCK", "/bbs/lock-line");
       },
       32, "/bbs/files/ZANDREL.LCK",
       "Locked by another run (its holder not named; remove this file once no run holds it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportRun r;
    r.fs.AddFile("/bbs/zandrel.cfg",
                 "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n");
    r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
    c.arrange(r.fs);
    const Json end = r.Run().back();
    EXPECT_EQ(r.exit_code, c.number);
    EXPECT_EQ(end["failure"]["number"], c.number);
    EXPECT_EQ(end["failure"]["path"], c.path);
    EXPECT_EQ(end["failure"]["error"], c.words);
    const std::string log = r.fs.Contents("/bbs/zandrel.log");
    EXPECT_TRUE(log.ends_with("* Failed on: " + std::string(c.path) + " (" + c.words + ")\r\n"))
        << log;
  }
}

TEST(RunReportTest, AddedMissingUnknownAreaAndNoFileLine) {
  ReportRun r;
  r.fs.AddFile("/bbs/inbound/UTILS01.TIC", Ticket("utils", "NEWUTIL.ZIP"));
  r.fs.AddFile("/bbs/inbound/LOST.TIC", Ticket("UTILS", "LOSTFILE.ZIP"));
  r.fs.AddFile("/bbs/inbound/M\x84RCHEN.TIC", Ticket("m\x84rchen", "tetrix.zip"));
  r.fs.AddFile("/bbs/inbound/NOFILE.TIC",
               TicketText({"Area UTILS", "Desc No file line", "Path x"}));
  r.fs.AddFile("/bbs/inbound/EMPTY.TIC", "");
  r.fs.AddFolder("/bbs/inbound/FOLDER.TIC");
  r.fs.AddLink("/bbs/inbound/LINK.TIC", "UTILS01.TIC");
  r.fs.AddSpecial("/bbs/inbound/pipe.fle");  // of size 0, so passed over unopened as empty
  r.fs.AddFile("/bbs/inbound/games.fle", "Area: GAMES\r\ntetrix.zip\r\nBlocks\r\n\r\n");
  ExpectObjects(
      r.Run(),
      {Source("EMPTY.TIC", "tic", "empty"), Source("FOLDER.TIC", "tic", "empty"),
       Source("LINK.TIC", "tic", "not-regular"), Source("LOST.TIC", "tic", "read"),
       Source("M\u00E4RCHEN.TIC", "tic", "read"), Source("NOFILE.TIC", "tic", "read"),
       Source("UTILS01.TIC", "tic", "read"), Source("games.fle", "fle", "read"),
       Source("pipe.fle", "fle", "empty"),
       Entry("LOST.TIC", "LOSTFILE.ZIP", "UTILS", "", kNull, kNull, "file-not-found"),
       Entry("M\u00E4RCHEN.TIC", "tetrix.zip", "M\u00E4RCHEN", "", 5120, "12/31/01",
             "area-not-found"),
       Entry("NOFILE.TIC", kNull, "UTILS", "FILES/UTILS.DIR", kNull, "01/01/85", "added"),
       Entry("UTILS01.TIC", "NEWUTIL.ZIP", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "added"),
       Entry("games.fle", "tetrix.zip", "GAMES", "FILES/GAMES/GAMES.DIR", 5120, "12/31/01",
             "added"),
       End(0, 4)});
  EXPECT_EQ(r.exit_code, 0);
}

// With VERIFY YES each ticket entry carries what its ticket said and the file's CRC-32; a
// file that differs is reported as its check found it.
TEST(RunReportTest, VerifiedTicketsCarryWhatWasChecked) {
  ReportRun r;
  r.fs.AddFile("/bbs/zandrel.cfg", r.fs.Contents("/bbs/zandrel.cfg") + "verify yes ; checked\r\n");
  const std::string crc = "204D74C5";  // of the 3000 bytes 'n'
  r.fs.AddFile("/bbs/inbound/A.TIC", Ticket("UTILS", "newutil.zip") + "Size 3000\r\nCrc " + crc);
  r.fs.AddFile("/bbs/inbound/B.TIC", Ticket("UTILS", "newutil.zip") + "Size 35000\r\nx\r\n");
  r.fs.AddFile("/bbs/inbound/C.TIC", Ticket("UTILS", "newutil.zip") + "Size 2999\r\nx\r\n");
  r.fs.AddFile("/bbs/inbound/D.TIC", Ticket("UTILS", "newutil.zip") + "Crc 677b8182\r\nx\r\n");
  r.fs.AddFile("/bbs/inbound/E.TIC", Ticket("UTILS", "newutil.zip"));
  ExpectObjects(
      r.Run(),
      {Source("A.TIC", "tic", "read"), Source("B.TIC", "tic", "read"),
       Source("C.TIC", "tic", "read"), Source("D.TIC", "tic", "read"),
       Source("E.TIC", "tic", "read"),
       Entry("A.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "added", 3000,
             crc, crc),
       Entry("B.TIC", "newutil.zip", "UTILS", "", 3000, kNull, "incomplete", 35000),
       Entry("C.TIC", "newutil.zip", "UTILS", "", 3000, kNull, "size-mismatch", 2999),
       Entry("D.TIC", "newutil.zip", "UTILS", "", 3000, kNull, "crc-mismatch", kNull, "677B8182",
             crc),
       Entry("E.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "added"),
       End(0, 2)});
}

// With REPLACE NAME a second run over the same inbound folder finds every file listed, a ticket
// without a File line included; a file that changed since replaces its record.
TEST(RunReportTest, ARepeatedRunFindsItsFilesListedAndANewVersionReplaces) {
  ReportRun r;
  r.fs.AddFile("/bbs/zandrel.cfg", r.fs.Contents("/bbs/zandrel.cfg") + "Replace name\r\n");
  r.fs.AddFile("/bbs/inbound/A.TIC", Ticket("UTILS", "newutil.zip"));
  r.fs.AddFile("/bbs/inbound/B.TIC", Ticket("UTILS", "NEWUTIL.ZIP"));
  r.fs.AddFile("/bbs/inbound/NOFILE.TIC",
               TicketText({"Area UTILS", "Desc No file line", "Path x"}));
  const Json no_file =
      Entry("NOFILE.TIC", kNull, "UTILS", "FILES/UTILS.DIR", kNull, "01/01/85", "added");
  const auto sources = {Source("A.TIC", "tic", "read"), Source("B.TIC", "tic", "read"),
                        Source("NOFILE.TIC", "tic", "read")};
  std::vector<Json> first(sources);
  first.insert(first.end(), {Entry("A.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000,
                                   "03/05/96", "added"),
                             Entry("B.TIC", "NEWUTIL.ZIP", "UTILS", "FILES/UTILS.DIR", 3000,
                                   "03/05/96", "already-listed"),
                             no_file, End(0, 2)});
  ExpectObjects(r.Run(), first);
  const std::string announced = r.fs.Contents("/bbs/TEMP.OUT");
  EXPECT_EQ(announced.find("File : newutil .zip"), announced.rfind("File : newutil .zip"));
  EXPECT_NE(announced.find("File : newutil .zip"), std::string::npos);
  const std::string listed = r.fs.Contents("/bbs/files/utils.dir");
  EXPECT_EQ(listed.size(), 3 * kDirRecordSize);

  std::vector<Json> again(sources);
  again.insert(again.end(), {Entry("A.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000,
                                   "03/05/96", "already-listed"),
                             Entry("B.TIC", "NEWUTIL.ZIP", "UTILS", "FILES/UTILS.DIR", 3000,
                                   "03/05/96", "already-listed"),
                             Entry("NOFILE.TIC", kNull, "UTILS", "FILES/UTILS.DIR", kNull,
                                   "01/01/85", "already-listed"),
                             End(0, 0)});
  ExpectObjects(r.Run(), again);
  EXPECT_EQ(r.fs.Contents("/bbs/files/utils.dir"), listed);
  // Announced when listed, not again.
  EXPECT_EQ(r.fs.Contents("/bbs/TEMP.OUT").find("File : "), std::string::npos);

  r.fs.AddFile("/bbs/inbound/newutil.zip", std::string(4000, 'n'), {1996, 3, 6});
  const std::vector<Json> replaced = r.Run();
  ASSERT_EQ(replaced.size(), 7u);
  EXPECT_EQ(replaced[3]["status"], "added");
  EXPECT_EQ(replaced[3]["replaced"], 1);
  EXPECT_EQ(replaced[4]["status"], "already-listed");
  EXPECT_EQ(replaced[4]["replaced"], 0);
  EXPECT_EQ(r.fs.Contents("/bbs/files/utils.dir").size(), 3 * kDirRecordSize);
}

TEST(RunReportTest, AMissingDirectoryFileEndsTheUpdateForTheLaterGroups) {
  ReportRun r;
  r.fs.AddFile("/bbs/inbound/A.TIC", Ticket("AAA", "newutil.zip"));
  r.fs.AddFile("/bbs/inbound/B.TIC", Ticket("DOCS", "newutil.zip"));
  r.fs.AddFile("/bbs/inbound/C.TIC", Ticket("GAMES", "tetrix.zip"));
  r.fs.AddFile("/bbs/inbound/D.TIC", Ticket("UTILS", "newutil.zip"));
  ExpectObjects(
      r.Run(),
      {Source("A.TIC", "tic", "read"), Source("B.TIC", "tic", "read"),
       Source("C.TIC", "tic", "read"), Source("D.TIC", "tic", "read"),
       Entry("A.TIC", "newutil.zip", "AAA", "FILES/AAA.DIR", 3000, "03/05/96", "added"),
       Entry("B.TIC", "newutil.zip", "DOCS", "FILES/DOCS.DIR", 3000, "03/05/96", "no-dir-file"),
       Entry("C.TIC", "tetrix.zip", "GAMES", "FILES/GAMES/GAMES.DIR", 5120, "12/31/01",
             "not-updated"),
       Entry("D.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "not-updated"),
       End(0, 4)});
}

TEST(RunReportTest, TheTicketsAfterAFullTableAreNotRead) {
  ReportRun r;
  std::vector<Json> expected;
  char name[16];
  for (int i = 0; i < 1026; ++i) {
    std::snprintf(name, sizeof name, "T%04d.TIC", i);
    r.fs.AddFile(std::string("/bbs/inbound/") + name, Ticket("UTILS", "newutil.zip"));
    expected.push_back(Source(name, "tic", i < 1024 ? "read" : "not-read"));
  }
  r.fs.AddFile("/bbs/inbound/LATE.FLE", "Area: GAMES\r\ntetrix.zip\r\nBlocks\r\n\r\n");
  expected.push_back(Source("LATE.FLE", "fle", "not-read"));
  for (int i = 0; i < 1024; ++i) {
    std::snprintf(name, sizeof name, "T%04d.TIC", i);
    expected.push_back(
        Entry(name, "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "added"));
  }
  expected.push_back(End(0, 1024));
  ExpectObjects(r.Run(), expected);
}

// A directory file that was missing when the run planned its folder locks and came while it
// waited for them is left as it is for the next run, and its entries are not added.
TEST(RunReportTest, ADirectoryFileThatCameDuringTheLockWaitIsLeftForTheNextRun) {
  ReportRun r;
  r.fs.AddFile("/bbs/inbound/A.TIC", Ticket("AAA", "newutil.zip"));
  r.fs.AddFile("/bbs/inbound/B.TIC", Ticket("DOCS", "tetrix.zip"));
  std::unique_ptr<platform::HeldLock> other;
  ASSERT_EQ(r.fs.Lock("/bbs/files", std::chrono::milliseconds{0}, other), platform::kOk);
  r.fs.OnLockWait([&](const std::string& locked) {
    if (locked != "/bbs/files") return;
    r.fs.AddFile("/bbs/files/DOCS.DIR", HeaderOnly("DOCS"));
    other.reset();
  });
  ExpectObjects(
      r.Run(),
      {Source("A.TIC", "tic", "read"), Source("B.TIC", "tic", "read"),
       Entry("A.TIC", "newutil.zip", "AAA", "FILES/AAA.DIR", 3000, "03/05/96", "added"),
       Entry("B.TIC", "tetrix.zip", "DOCS", "FILES/DOCS.DIR", 5120, "12/31/01", "not-updated"),
       End(0, 2)});
  EXPECT_EQ(r.fs.Contents("/bbs/files/DOCS.DIR"), HeaderOnly("DOCS"));
  EXPECT_FALSE(r.fs.Exists("/bbs/files/DOCS.BAK"));
  EXPECT_NE(r.fs.Contents("/bbs/files/aaa.dir"), HeaderOnly("AAA"));
}

// The groups in area order: GAMES, then UTILS.
std::vector<Json> TwoGroups(ReportRun& r) {
  // Gives the expected objects without the end, which the caller adds. They hold for a run that
  // stops after GAMES is done and before UTILS is.
  r.fs.AddFile("/bbs/inbound/G.TIC", Ticket("GAMES", "tetrix.zip"));
  r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
  return {
      Source("G.TIC", "tic", "read"), Source("U.TIC", "tic", "read"),
      Entry("G.TIC", "tetrix.zip", "GAMES", "FILES/GAMES/GAMES.DIR", 5120, "12/31/01", "added"),
      Entry("U.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR", 3000, "03/05/96", "not-updated")};
}

TEST(RunReportTest, AFailureDuringTheSecondGroupLeavesItNotUpdated) {
  ReportRun r;
  std::vector<Json> expected = TwoGroups(r);
  r.fs.FailPath("/bbs/files/utils.bak", platform::kDiskFull);
  std::vector<Json> got = r.Run();
  ASSERT_FALSE(got.empty());
  const std::string location = got.back()["failure"].value("location", "");
  EXPECT_TRUE(location.size() == 9 && location[4] == ':' &&
              location.find_first_not_of("0123456789ABCDEF:") == std::string::npos)
      << location;
  expected.push_back(End(101, nullptr,
                         {{"number", 101},
                          {"location", location},
                          {"path", "/bbs/files/utils.bak"},
                          {"error", "No space left on device"}}));
  ExpectObjects(got, expected);
  EXPECT_EQ(r.exit_code, 101);
}

TEST(RunReportTest, ABreakAfterTheFirstGroupLeavesTheSecondNotUpdated) {
  ReportRun r;
  std::vector<Json> expected = TwoGroups(r);
  r.breaks = [](const std::string& transcript) {
    return transcript.find("Closing DirFile") != std::string::npos;
  };
  expected.push_back(End(255, nullptr));
  ExpectObjects(r.Run(), expected);
  EXPECT_EQ(r.exit_code, 255);
}

TEST(RunReportTest, ADryRunReportsWhatItWouldAddAndSaysSo) {
  ReportRun r;
  r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
  const std::string before = r.fs.Contents("/bbs/files/utils.dir");
  ExpectObjects(r.Run(/*dry=*/true), {Source("U.TIC", "tic", "read"),
                                      Entry("U.TIC", "newutil.zip", "UTILS", "FILES/UTILS.DIR",
                                            3000, "03/05/96", "added"),
                                      End(0, nullptr, nullptr, /*dry_run=*/true)});
  EXPECT_EQ(r.fs.Contents("/bbs/files/utils.dir"), before);
}

TEST(RunReportTest, AStopBeforeTheUpdateLeavesEveryEntryNotUpdated) {
  ReportRun r;
  r.fs.AddFile("/bbs/zandrel.cfg", "IN inbound\r\nAREA files/ UTILS \r\n");  // no DEFAULT: 5
  r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
  ExpectObjects(r.Run(),
                {Source("U.TIC", "tic", "read"),
                 Entry("U.TIC", "newutil.zip", "UTILS", "FILES/", 3000, "03/05/96", "not-updated"),
                 End(5, nullptr)});
  r.fs.AddFile("/bbs/zandrel.cfg", "DEFAULT AREANAME.DIR\r\n");  // no IN: 3, before the scan
  ExpectObjects(r.Run(), {End(3, nullptr)});
}

// What the sysop must hear of although the run ends well reaches the end of the report, one
// line each: the log that could not be opened, with the system's name and words, and a list
// whose count was corrected, once its new file is in place.
TEST(RunReportTest, WarningsOfARunThatGoesOn) {
  struct Case {
    const char* what;
    std::string log_line;
    std::string utils_dir;  // utils.dir's bytes
    std::function<void(MemoryPlatform&)> arrange;
    int exit_code;
    std::vector<std::string> warnings;
  };
  const std::string sound = HeaderOnly("UTILS");
  DirRecord says_five = BuildDirHeader("UTILS", 6);
  const std::string wrong(says_five.begin(), says_five.end());
  const std::string two = wrong + std::string(2 * kDirRecordSize, 'r');
  const auto nothing = [](MemoryPlatform&) {};
  const Case cases[] = {
      {"none", "LOG zandrel.log", sound, nothing, 0, {}},
      {"a log in a folder that is not there, named as the LOG line writes it",
       "LOG /bbs/Logs/zandrel.log",
       sound,
       nothing,
       0,
       {"Log not opened: /bbs/Logs/zandrel.log (No such file or directory)"}},
      {"a log that cannot be appended to",
       "LOG zandrel.log",
       sound,
       [](MemoryPlatform& fs) {
         fs.AddFile("/bbs/zandrel.log", "kept\r\n");
         fs.SetReadOnly("/bbs/zandrel.log");
       },
       0,
       {"Log not opened: /bbs/zandrel.log (Permission denied)"}},
      {"a LOG line without a name",
       "LOG",
       sound,
       nothing,
       0,
       {"Log not opened: \"\" (no file name)"}},
      {"a count corrected",
       "",
       two,
       nothing,
       0,
       {"Count corrected: FILES/UTILS.DIR said 5, holds 2"}},
      {"both, in the order met",
       "LOG logs/zandrel.log",
       wrong,
       nothing,
       0,
       {"Log not opened: logs/zandrel.log (No such file or directory)",
        "Count corrected: FILES/UTILS.DIR said 5, holds 0"}},
      {"a count that the failed update never corrected",
       "",
       two,
       [](MemoryPlatform& fs) { fs.FailPath("/bbs/files/utils.$$$", platform::kDiskFull); },
       101,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportRun r;
    r.fs.AddFile("/bbs/zandrel.cfg",
                 "IN inbound\r\n" + c.log_line + "\r\nAREA files/utils.dir UTILS Hub\r\n");
    r.fs.AddFile("/bbs/files/utils.dir", c.utils_dir);
    r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
    c.arrange(r.fs);
    const Json end = r.Run().back();
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(end["warnings"], Json(c.warnings));
  }
}

// The files of the TEMP.OUT that this run put in place (one whose files were all listed
// already announces 0, as a repeated run shows); null when the run ended before it or made
// none: a script keeps no announcement left by an earlier run.
TEST(RunReportTest, AnnouncedCountsThisRunsAnnouncement) {
  struct Case {
    const char* what;
    std::vector<std::string> tickets;  // areas, one ticket each for newutil.zip
    std::function<void(MemoryPlatform&)> arrange;
    Json announced;
  };
  const auto nothing = [](MemoryPlatform&) {};
  const auto earlier = [](MemoryPlatform& fs) { fs.AddFile("/bbs/TEMP.OUT", "an earlier one"); };
  const Case cases[] = {
      {"two files", {"UTILS", "AAA"}, nothing, 2},
      {"an unknown area's file, announced as well", {"UTILS", "NOWHERE"}, nothing, 2},
      {"no ticket, an earlier TEMP.OUT there", {}, earlier, nullptr},
      {"no area found, an earlier TEMP.OUT there", {"NOWHERE"}, earlier, nullptr},
      {"a failure before TEMP.OUT in place",
       {"UTILS"},
       [](MemoryPlatform& fs) {
         fs.AddFile("/bbs/TEMP.OUT", "an earlier one");
         fs.FailPath("/bbs/TEMP.$$$", platform::kDiskFull);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportRun r;
    for (std::size_t i = 0; i < c.tickets.size(); ++i) {
      r.fs.AddFile("/bbs/inbound/T" + std::to_string(i) + ".TIC",
                   Ticket(c.tickets[i], "newutil.zip"));
    }
    c.arrange(r.fs);
    EXPECT_EQ(r.Run().back()["announced"], c.announced);
  }
}

// The report replaces the earlier one in one step, and a report that cannot be written is a
// failure of the run: FILE is then the earlier report or gone, never a part of the new one.
TEST(RunReportTest, AReportThatCannotBeWrittenFailsTheRunAndLeavesNoPart) {
  for (const platform::ErrorNumber error : {platform::kDiskFull, platform::kWriteProtected}) {
    SCOPED_TRACE(error);
    ReportRun r;
    r.fs.AddFile("/bbs/inbound/U.TIC", Ticket("UTILS", "newutil.zip"));
    r.fs.AddFile(kReport, "the earlier report\n");
    // The report is written under this name first, so an error here strikes before the report's
    // own name is taken. The error's number becomes the exit code.
    r.fs.FailPath(std::string(kReport) + ".tmp", error);
    r.Run();
    EXPECT_EQ(r.exit_code, error);
    EXPECT_FALSE(r.fs.Exists(std::string(kReport) + ".tmp"));
    EXPECT_FALSE(r.fs.Exists(kReport) && r.fs.Contents(kReport) != "the earlier report\n");
  }
}

}  // namespace
}  // namespace zandrel
