// The batch step of examples/after-run on the demo: the report of a real run, the tickets and
// files it moves and those it leaves, and a second run over the folder that adds nothing twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

// The tests run two child processes over a private copy of the demo folder: the program, which
// writes a report of one JSON object a line, and a Python step, which reads that report and moves
// tickets and files. The fixture builds the copy anew for each test. Some tests take the report
// from a real run; others put one together from Source, Entry and kEnd and write it with
// WriteReport, which lets them choose any status. The report has to be in place before MoveAdded
// starts, and the folders are looked at only after the child has ended, by name (Names) or by name
// and bytes (Contents).
const fs::path kSource = ZANDREL_SOURCE_DIR;

// A set makes the comparison independent of the order in which the folder is listed. Names keep
// their letter case on disk, and a subfolder counts as a name too. A missing folder throws, which
// fails the test.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A line that is not JSON makes the parse throw, so a garbled report fails the test instead of
// being skipped. The line end after the closing object yields no extra empty line.
std::vector<Json> Objects(const fs::path& report) {
  std::vector<Json> objects;
  std::istringstream lines(ReadFile(report));
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  return objects;
}

// Waits for the program to end and gives back its exit status only; a test that needs the outcome
// reads the report or the folders.
int Zandrel(const fs::path& folder, std::vector<std::string> args) {
  ChildProcess child(folder, args);
  return child.Wait();
}

// The step after the run, with `options` before its arguments (REPORT INBOUND PROCESSED FILES
// of the demo's folder unless `folders` names others); its standard output in `out`, its
// standard error in `err`.
int MoveAdded(const fs::path& folder, const std::vector<std::string>& options = {},
              std::string* out = nullptr, std::string* err = nullptr,
              const std::vector<std::string>& folders = {"report.jsonl", "inbound", "processed",
                                                         "incoming"}) {
  // The script is named by its place in the source tree, while the report and folder names are
  // relative to the folder the child runs in. Options go first, then the four positional arguments
  // in their fixed order.
  std::vector<std::string> args{"python3", (kSource / "examples/after-run/move-added.py").string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), folders.begin(), folders.end());
  // env is the binary started, so python3 is looked up on the PATH and needs no fixed place.
  ChildProcess child(folder, args, {}, "/usr/bin/env");
  const int code = child.Wait();
  // Both texts are taken after Wait, when the child can write no more.
  if (out != nullptr) *out = child.out();
  if (err != nullptr) *err = child.err();
  return code;
}

// A report as zandrel writes it: one line per object, the closing object last.
void WriteReport(const fs::path& path, const std::vector<Json>& objects) {
  // dump() without an indent puts no line break between fields and escapes those inside strings,
  // so one object is exactly one line.
  std::string text;
  for (const Json& object : objects) text += object.dump() + "\n";
  WriteFile(path, text);
}

// Opens a ticket in a hand-made report; the entries that belong to it repeat its name as their
// source.
Json Source(const std::string& name) {
  return {{"type", "source"}, {"name", name}, {"kind", "tic"}, {"status", "read"}};
}

Json Entry(const std::string& source, const Json& file, const std::string& status,
           const Json& more = Json::object()) {
  Json entry = {{"type", "entry"}, {"source", source}, {"file", file}, {"status", status}};
  entry.update(more);
  return entry;
}

// A report without a closing object is refused, so the hand-made ones end with this. dry_run has
// to be false: after a dry run the step moves nothing.
const Json kEnd = {{"type", "end"}, {"exit_code", 0}, {"failure", nullptr}, {"dry_run", false}};

// The program and the step both change folders, so tests share no state: GoogleTest makes a new
// fixture object, and with it a new temporary folder, for each test.
class AfterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path bbs_ would be the relative name "bbs", and the copy would land in the
    // current folder. A fatal failure here also keeps the test body from running.
    ASSERT_FALSE(temporary_.path().empty());
    fs::copy(kSource / "examples/demo", bbs_, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(bbs_ / "inbound")) {
      // The report gives file dates, so the copies need a fixed one: this day is the "12/21/26"
      // expected of the demo run.
      ASSERT_TRUE(testing::SetModificationDate(entry.path(), 2026, 12, 21));
    }
    // The step does not create its target folders: it ends with status 2 when one is missing.
    fs::create_directories(bbs_ / "processed");
    fs::create_directories(bbs_ / "incoming");
  }

  // Declared before bbs_, whose initializer calls temporary_.path(); members are initialized in
  // the order of their declaration.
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
      {{"type", "source"}, {"name", "UTILS02.TIC"}, {"kind", "tic"}, {"status", "read"}},
      {{"type", "source"}, {"name", "Hub.fle"}, {"kind", "fle"}, {"status", "read"}},
      {{"type", "entry"},
       {"source", "games02.tic"},
       {"file", "tetrix.zip"},
       {"listed_as", "tetrix.zip"},
       {"found_as", "tetrix.zip"},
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
       {"listed_as", nullptr},
       {"found_as", nullptr},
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
       {"listed_as", "NEWUTIL.ZIP"},
       {"found_as", "newutil.zip"},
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
      // A long name, listed under its alias.
      {{"type", "entry"},
       {"source", "UTILS02.TIC"},
       {"file", "linux-6.1.12-source.tar.gz"},
       {"listed_as", "LIN~FCB2.GZ"},
       {"found_as", "linux-6.1.12-source.tar.gz"},
       {"area", "UTILS"},
       {"dir_file", "FILES/UTILS.DIR"},
       {"dir_path", "files/UTILS.DIR"},
       {"size", 7100},
       {"date", "12/21/26"},
       {"expected_size", 7100},
       {"expected_crc", "B7B4DA8E"},
       {"crc", "B7B4DA8E"},
       {"status", "added"},
       {"replaced", 0}},
      {{"type", "entry"},
       {"source", "Hub.fle"},
       {"file", "README.TXT"},
       {"listed_as", "README.TXT"},
       {"found_as", "readme.txt"},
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
  EXPECT_EQ(end.size(), 10u) << end;
  EXPECT_EQ(end["warnings"], Json::array());
  EXPECT_EQ(end["announced"], 4);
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
  EXPECT_EQ(Names(bbs_ / "processed"),
            (std::set<std::string>{"UTILS01.TIC", "UTILS02.TIC", "games02.tic"}));
  EXPECT_EQ(Names(bbs_ / "incoming"),
            (std::set<std::string>{"LIN~FCB2.GZ", "newutil.zip", "tetrix.zip"}));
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

// --give-up-after DAYS: a ticket whose entries stay as they are from run to run goes, with the
// files it names, to processed/bad once it has lain longer than DAYS days (by its modification
// time), one line on standard error each; younger ones, and those of a group not reached, stay.
TEST_F(AfterRunTest, GivesUpOnATicketStuckLongerThanItsDays) {
  fs::remove_all(bbs_ / "inbound");
  fs::create_directories(bbs_ / "inbound");
  const std::vector<std::string> statuses = {"incomplete",     "size-mismatch",  "crc-mismatch",
                                             "file-not-found", "area-not-found", "no-dir-file",
                                             "no-file-line",   "not-updated"};
  const std::set<std::string> stuck(statuses.begin(), statuses.end() - 1);
  const auto now = fs::file_time_type::clock::now();
  std::vector<Json> report;
  std::set<std::string> bad, left;
  std::string said;
  int number = 0;
  for (const std::string& status : statuses) {
    for (const int hours : {72, 24}) {
      ++number;
      // Built in steps: g++ 12 warns falsely of a "T" + std::string&& as overlapping.
      const std::string digits = std::to_string(number);
      const std::string ticket = std::string("T").append(digits).append(".TIC");
      const std::string file = std::string("F").append(digits).append(".ZIP");
      const bool named = status != "no-file-line";
      const bool there = named && status != "file-not-found";
      WriteFile(bbs_ / "inbound" / ticket, "ticket");
      if (there) WriteFile(bbs_ / "inbound" / file, "file");
      fs::last_write_time(bbs_ / "inbound" / ticket, now - std::chrono::hours(hours));
      report.push_back(Source(ticket));
      report.push_back(Entry(ticket, named ? Json(file) : Json(nullptr), status));
      const bool gone = hours > 48 && stuck.count(status) == 1;
      (gone ? bad : left).insert(ticket);
      if (there) (gone ? bad : left).insert(file);
      if (gone) {
        said += "zandrel-move-added: given up after 2 days (" + status +
                "), moved to processed/bad: " + ticket + "\n";
      }
    }
  }
  // A description file whose one file was added and whose other never came: the added one
  // goes to its files folder, the rest to bad.
  WriteFile(bbs_ / "inbound/HUB.FLE", "names");
  WriteFile(bbs_ / "inbound/GOOD.ZIP", "good");
  fs::last_write_time(bbs_ / "inbound/HUB.FLE", now - std::chrono::hours(72));
  report.push_back(Source("HUB.FLE"));
  report.push_back(Entry("HUB.FLE", "GOOD.ZIP", "added"));
  report.push_back(Entry("HUB.FLE", "GONE.ZIP", "file-not-found"));
  bad.insert("HUB.FLE");
  said +=
      "zandrel-move-added: given up after 2 days (file-not-found), moved to processed/bad: "
      "HUB.FLE\n";
  report.push_back(kEnd);
  WriteReport(bbs_ / "report.jsonl", report);

  std::string out, err;
  for (const char* bad_days : {"x", "-1", "\u00B2", ""}) {
    EXPECT_EQ(MoveAdded(bbs_, {"--give-up-after", bad_days}, &out, &err), 2) << bad_days;
    EXPECT_EQ(err, "zandrel-move-added: --give-up-after takes a whole number of days\n");
  }
  ASSERT_EQ(MoveAdded(bbs_, {}, &out, &err), 0) << err;
  EXPECT_EQ(out + err, "");
  EXPECT_FALSE(fs::exists(bbs_ / "processed/bad"));
  ASSERT_EQ(MoveAdded(bbs_, {"--give-up-after=4"}, &out, &err), 0) << err;
  EXPECT_EQ(out + err, "");
  EXPECT_FALSE(fs::exists(bbs_ / "processed/bad"));

  ASSERT_EQ(MoveAdded(bbs_, {"--give-up-after", "2"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, said);
  EXPECT_EQ(Names(bbs_ / "processed/bad"), bad);
  EXPECT_EQ(Names(bbs_ / "inbound"), left);
  EXPECT_EQ(Names(bbs_ / "incoming"), std::set<std::string>{"GOOD.ZIP"});
}

// A ticket from a link without a password, or with a wrong one, goes with the file it names to
// processed/bad at once, never to the files folder; the name is the ticket's, so only a regular
// file of the inbound folder by that name goes, and none that another ticket listed or still
// waits for.
TEST_F(AfterRunTest, AnUntrustedTicketGoesToBadAtOnceWithItsFile) {
  fs::remove_all(bbs_ / "inbound");
  fs::create_directories(bbs_ / "inbound/sub");
  WriteFile(bbs_ / "outside.zip", "outside");
  WriteFile(bbs_ / "inbound/target", "the target");
  fs::create_symlink("target", bbs_ / "inbound/LINK.ZIP");
  struct Case {
    std::string ticket, status;
    Json file;
    bool file_goes;  // the file named goes with its ticket
  };
  const std::vector<Case> cases = {
      {"U1.TIC", "unknown-link", "EVIL.ZIP", true},
      {"U2.TIC", "bad-password", "evil2.zip", true},
      {"U3.TIC", "bad-password", "EVIL3.zip", true},  // found in another letter case
      {"U4.TIC", "unknown-link", "../outside.zip", false},
      {"U5.TIC", "unknown-link", "sub", false},
      {"U6.TIC", "unknown-link", "LINK.ZIP", false},
      {"U7.TIC", "unknown-link", nullptr, false},
      {"U8.TIC", "bad-password", "LISTED.ZIP", false},   // listed by GOOD.TIC
      {"U9.TIC", "unknown-link", "WAITING.ZIP", false},  // WAIT.TIC's, not whole yet
      {"U10.TIC", "unknown-link", "wait.tic", false},    // another ticket
  };
  std::vector<Json> report = {Source("GOOD.TIC"), Entry("GOOD.TIC", "LISTED.ZIP", "added"),
                              Source("WAIT.TIC"), Entry("WAIT.TIC", "WAITING.ZIP", "incomplete")};
  WriteFile(bbs_ / "inbound/GOOD.TIC", "good");
  WriteFile(bbs_ / "inbound/LISTED.ZIP", "listed");
  WriteFile(bbs_ / "inbound/WAIT.TIC", "wait");
  WriteFile(bbs_ / "inbound/WAITING.ZIP", "waiting");
  std::set<std::string> bad, left{"sub", "target", "LINK.ZIP", "WAIT.TIC", "WAITING.ZIP"};
  std::string said;
  for (const Case& c : cases) {
    WriteFile(bbs_ / "inbound" / c.ticket, "untrusted");
    if (c.file_goes) {
      const std::string stored = c.ticket == "U3.TIC" ? "evil3.ZIP" : c.file.get<std::string>();
      WriteFile(bbs_ / "inbound" / stored, "untrusted file");
      bad.insert(stored);
    }
    bad.insert(c.ticket);
    report.push_back(Source(c.ticket));
    report.push_back(Entry(c.ticket, c.file, c.status));
    said +=
        "zandrel-move-added: a ticket " +
        std::string(c.status == "unknown-link" ? "from an unknown link" : "with a wrong password") +
        ", moved to processed/bad: " + c.ticket + "\n";
  }
  report.push_back(kEnd);
  WriteReport(bbs_ / "report.jsonl", report);
  std::string out, err;
  ASSERT_EQ(MoveAdded(bbs_, {"--area-folders"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, said);
  EXPECT_EQ(Names(bbs_ / "processed/bad"), bad);
  EXPECT_EQ(Names(bbs_ / "processed"), (std::set<std::string>{"GOOD.TIC", "bad"}));
  EXPECT_EQ(Names(bbs_ / "incoming"), std::set<std::string>{"LISTED.ZIP"});
  EXPECT_EQ(Names(bbs_ / "inbound"), left);
  EXPECT_EQ(ReadFile(bbs_ / "outside.zip"), "outside");
}

// What a folder holds, name by name.
using FolderContents = std::map<std::string, std::string>;
// Comparing bytes along with names shows which of two files got which name; Names alone would not
// notice an old and a new file that changed places.
FolderContents Contents(const fs::path& folder) {
  FolderContents contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return contents;
}

// A ticket moves, with its files, when each of its entries has its file in the list after the
// run: added, already listed (REPLACE NAME), or added for a ticket without a File line.
TEST_F(AfterRunTest, MovesATicketWhoseEntriesAreAllListed) {
  // The demo's own tickets are cleared away, so what is left in inbound comes from the cases
  // alone.
  fs::remove_all(bbs_ / "inbound");
  fs::create_directories(bbs_ / "inbound");
  struct Case {
    std::string ticket;
    std::vector<std::pair<Json, std::string>> entries;  // file (null: none), status
    bool moves;
  };
  // One entry can hold back a whole ticket: F.ZIP was added, but F2.ZIP was not found, so F.TIC
  // and F.ZIP both stay. D and G both have no file name, and the status alone decides between
  // them.
  const std::vector<Case> cases = {
      {"A.TIC", {{"A.ZIP", "added"}}, true},
      {"B.TIC", {{"b.zip", "already-listed"}}, true},
      {"C.TIC", {{"C1.ZIP", "added"}, {"C2.ZIP", "already-listed"}}, true},
      {"D.TIC", {{nullptr, "added"}}, true},
      {"E.TIC", {{nullptr, "already-listed"}}, true},
      {"F.TIC", {{"F.ZIP", "added"}, {"F2.ZIP", "file-not-found"}}, false},
      {"G.TIC", {{nullptr, "no-file-line"}}, false},
      {"H.TIC", {{"H.ZIP", "area-not-found"}}, false},
      {"I.TIC", {{"I.ZIP", "incomplete"}}, false},
      {"J.TIC", {{"J.ZIP", "not-updated"}}, false},
  };
  std::vector<Json> report;
  std::set<std::string> processed, incoming, left;
  for (const Case& c : cases) {
    report.push_back(Source(c.ticket));
    WriteFile(bbs_ / "inbound" / c.ticket, "ticket");
    (c.moves ? processed : left).insert(c.ticket);
    for (const auto& [file, status] : c.entries) {
      report.push_back(Entry(c.ticket, file, status));
      // No file is put in inbound for these, so none is expected in any folder afterwards.
      if (file.is_null() || status == "file-not-found") continue;
      WriteFile(bbs_ / "inbound" / file.get<std::string>(), "file");
      (c.moves ? incoming : left).insert(file.get<std::string>());
    }
  }
  report.push_back(kEnd);
  // All ten tickets are in one report and are handled by one step, so a ticket that stays must not
  // keep the others from moving.
  WriteReport(bbs_ / "report.jsonl", report);
  std::string out, err;
  ASSERT_EQ(MoveAdded(bbs_, {}, &out, &err), 0) << err;
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(Names(bbs_ / "processed"), processed);
  EXPECT_EQ(Names(bbs_ / "incoming"), incoming);
  EXPECT_EQ(Names(bbs_ / "inbound"), left);
  // The list of moves exists only while a step is under way; one left behind would make the next
  // step take this one for stopped.
  EXPECT_FALSE(fs::exists(bbs_ / "report.jsonl.moving"));
}

// A name already taken where a file or ticket moves to, in any letter case, leaves nothing
// behind and overwrites nothing: the older file there keeps a numbered name, one higher than
// the highest there, as `mv --backup=numbered` gives it.
TEST_F(AfterRunTest, ATakenNameKeepsTheOlderFileUnderANumberedName) {
  struct Case {
    FolderContents before, after;
  };
  // In the third case the highest number is 7, so the old file becomes ~8~ and not the free ~2~;
  // ~x~ is no number and does not count. In the fourth, new.zip takes up the name NEW.ZIP, and its
  // numbered name keeps its small letters. In the last, NEW.ZIP itself is free, so the numbered
  // file stays as it is.
  const std::vector<Case> cases = {
      {{}, {{"NEW.ZIP", "new"}}},
      {{{"NEW.ZIP", "old"}}, {{"NEW.ZIP", "new"}, {"NEW.ZIP.~1~", "old"}}},
      {{{"NEW.ZIP", "old"}, {"NEW.ZIP.~1~", "a"}, {"NEW.ZIP.~7~", "b"}, {"NEW.ZIP.~x~", "c"}},
       {{"NEW.ZIP", "new"},
        {"NEW.ZIP.~1~", "a"},
        {"NEW.ZIP.~7~", "b"},
        {"NEW.ZIP.~8~", "old"},
        {"NEW.ZIP.~x~", "c"}}},
      {{{"new.zip", "old"}}, {{"NEW.ZIP", "new"}, {"new.zip.~1~", "old"}}},
      {{{"NEW.ZIP.~2~", "a"}}, {{"NEW.ZIP", "new"}, {"NEW.ZIP.~2~", "a"}}},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so what the case before left has to go first.
    for (const char* folder : {"inbound", "processed", "incoming"}) {
      fs::remove_all(bbs_ / folder);
      fs::create_directories(bbs_ / folder);
    }
    WriteFile(bbs_ / "inbound/NEW.TIC", "new ticket");
    WriteFile(bbs_ / "inbound/NEW.ZIP", "new");
    // The ticket's name is taken in all cases, which tests the same rule in processed, whatever
    // incoming holds.
    WriteFile(bbs_ / "processed/NEW.TIC", "old ticket");
    for (const auto& [name, bytes] : c.before) WriteFile(bbs_ / "incoming" / name, bytes);
    WriteReport(bbs_ / "report.jsonl",
                {Source("NEW.TIC"), Entry("NEW.TIC", "NEW.ZIP", "added"), kEnd});
    std::string err;
    ASSERT_EQ(MoveAdded(bbs_, {}, nullptr, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(Contents(bbs_ / "incoming"), c.after);
    EXPECT_EQ(Contents(bbs_ / "processed"),
              (FolderContents{{"NEW.TIC", "new ticket"}, {"NEW.TIC.~1~", "old ticket"}}));
    EXPECT_EQ(Names(bbs_ / "inbound"), std::set<std::string>{});
  }
}

// Each file is stored under the name its list gives it (listed_as), moved from the name it was
// found under (found_as): a long name under its alias, a renamed copy under the ticket's name;
// a listed name that differs only in letter case keeps the received spelling, and a report
// without the two names moves as before. A file already there with the same bytes is replaced,
// one with other bytes kept as NAME.~1~; a file found already listed again does the same.
TEST_F(AfterRunTest, StoresEachFileUnderItsListedName) {
  struct Case {
    std::string what;
    Json file, listed_as, found_as;
    std::string received;   // its name in the inbound folder
    FolderContents before;  // the files folder
    FolderContents after;
    std::string status = "added";
  };
  const std::vector<Case> cases = {
      {"a long name under its alias",
       "linux-6.1.12-source.tar.gz",
       "LIN~1A2B.GZ",
       "linux-6.1.12-source.tar.gz",
       "linux-6.1.12-source.tar.gz",
       {},
       {{"LIN~1A2B.GZ", "new"}}},
      {"a renamed copy", "FILE.ZIP", "FILE.ZIP", "FILE.ZI0", "FILE.ZI0", {}, {{"FILE.ZIP", "new"}}},
      {"only the letter case differs",
       "newutil.zip",
       "NEWUTIL.ZIP",
       "newutil.zip",
       "newutil.zip",
       {},
       {{"newutil.zip", "new"}}},
      {"an older report",
       "NEWUTIL.ZIP",
       nullptr,
       nullptr,
       "newutil.zip",
       {},
       {{"newutil.zip", "new"}}},
      {"the same bytes there",
       "FILE.ZIP",
       "FILE.ZIP",
       "FILE.ZI0",
       "FILE.ZI0",
       {{"file.zip", "new"}},
       {{"file.zip", "new"}}},
      {"other bytes there",
       "FILE.ZIP",
       "FILE.ZIP",
       "FILE.ZI0",
       "FILE.ZI0",
       {{"FILE.ZIP", "old"}},
       {{"FILE.ZIP", "new"}, {"FILE.ZIP.~1~", "old"}}},
      {"already listed, the same bytes there",
       "A.ZIP",
       "A.ZIP",
       "A.ZIP",
       "A.ZIP",
       {{"A.ZIP", "new"}, {"A.ZIP.~1~", "older"}},
       {{"A.ZIP", "new"}, {"A.ZIP.~1~", "older"}},
       "already-listed"},
      {"already listed, other bytes there",
       "A.ZIP",
       "A.ZIP",
       "A.ZIP",
       "A.ZIP",
       {{"A.ZIP", "old"}},
       {{"A.ZIP", "new"}, {"A.ZIP.~1~", "old"}},
       "already-listed"},
  };
  for (const Case& c : cases) {
    for (const char* folder : {"inbound", "processed", "incoming"}) {
      fs::remove_all(bbs_ / folder);
      fs::create_directories(bbs_ / folder);
    }
    WriteFile(bbs_ / "inbound/NEW.TIC", "ticket");
    WriteFile(bbs_ / "inbound" / c.received, "new");
    for (const auto& [name, bytes] : c.before) WriteFile(bbs_ / "incoming" / name, bytes);
    Json names = Json::object();
    if (!c.listed_as.is_null()) names = {{"listed_as", c.listed_as}, {"found_as", c.found_as}};
    WriteReport(bbs_ / "report.jsonl",
                {Source("NEW.TIC"), Entry("NEW.TIC", c.file, c.status, names), kEnd});
    std::string err;
    ASSERT_EQ(MoveAdded(bbs_, {}, nullptr, &err), 0) << c.what << err;
    EXPECT_EQ(err, "") << c.what;
    EXPECT_EQ(Contents(bbs_ / "incoming"), c.after) << c.what;
    EXPECT_EQ(Names(bbs_ / "inbound"), std::set<std::string>{}) << c.what;
    EXPECT_EQ(Names(bbs_ / "processed"), std::set<std::string>{"NEW.TIC"}) << c.what;
  }
  // A name to move to or from that is no name in a folder: the report is not zandrel's.
  for (const char* name : {"../x", "a/b", "..", ""}) {
    for (const char* key : {"listed_as", "found_as"}) {
      Json names = {{"listed_as", "A.ZIP"}, {"found_as", "A.ZIP"}};
      names[key] = name;
      WriteReport(bbs_ / "report.jsonl",
                  {Source("NEW.TIC"), Entry("NEW.TIC", "A.ZIP", "added", names), kEnd});
      std::string err;
      EXPECT_EQ(MoveAdded(bbs_, {}, nullptr, &err), 2) << key << " " << name;
      EXPECT_EQ(err, "zandrel-move-added: the report report.jsonl is garbled at line 2\n");
    }
  }
}

// --area-folders: each file into the folder of its area's list (the report's dir_path, taken
// from the current folder); --area-folder AREA=DIR names one area's folder (in any letter
// case), before --area-folders; a file without a list's path, or of an area not named, goes to
// FILES. A folder named that is missing stops the step before it moves anything.
TEST_F(AfterRunTest, MovesEachFileIntoItsAreasFolderWhenAsked) {
  ASSERT_EQ(Zandrel(bbs_, {"--report", "report.jsonl"}), 0);
  fs::create_directories(bbs_ / "games-here");
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::set<std::string>> folders;
  };
  const std::set<std::string> utils{"UTILS.BAK", "UTILS.DIR", "games"};
  const std::set<std::string> games{"games.bak", "games.dir"};
  const std::vector<Case> cases = {
      {{}, {{"incoming", {"LIN~FCB2.GZ", "newutil.zip", "tetrix.zip"}}, {"files", utils}}},
      {{"--area-folders"},
       {{"incoming", {}},
        {"files", {"LIN~FCB2.GZ", "UTILS.BAK", "UTILS.DIR", "games", "newutil.zip"}},
        {"files/games", {"games.bak", "games.dir", "tetrix.zip"}}}},
      {{"--area-folder", "games=games-here"},
       {{"incoming", {"LIN~FCB2.GZ", "newutil.zip"}},
        {"games-here", {"tetrix.zip"}},
        {"files/games", games}}},
      {{"--area-folder=GAMES=games-here", "--area-folders"},
       {{"incoming", {}},
        {"games-here", {"tetrix.zip"}},
        {"files", {"LIN~FCB2.GZ", "UTILS.BAK", "UTILS.DIR", "games", "newutil.zip"}}}},
  };
  const fs::path saved = temporary_.path() / "saved";
  fs::copy(bbs_, saved, fs::copy_options::recursive);
  for (const Case& c : cases) {
    fs::remove_all(bbs_);
    fs::copy(saved, bbs_, fs::copy_options::recursive);
    std::string err;
    ASSERT_EQ(MoveAdded(bbs_, c.options, nullptr, &err), 0) << err;
    EXPECT_EQ(err, "");
    for (const auto& [folder, names] : c.folders) {
      EXPECT_EQ(Names(bbs_ / folder), names)
          << folder << " with " << ::testing::PrintToString(c.options);
    }
    EXPECT_EQ(Names(bbs_ / "processed"),
              (std::set<std::string>{"UTILS01.TIC", "UTILS02.TIC", "games02.tic"}));
  }
  std::string err;
  EXPECT_EQ(MoveAdded(bbs_, {"--area-folder", "GAMES=nowhere"}, nullptr, &err), 2);
  EXPECT_EQ(err, "zandrel-move-added: --area-folder GAMES: no folder: nowhere\n");
  for (const char* bad : {"GAMES", "=games-here", "GAMES="}) {
    EXPECT_EQ(MoveAdded(bbs_, {"--area-folder", bad}, nullptr, &err), 2) << bad;
    EXPECT_EQ(err, std::string("zandrel-move-added: --area-folder takes AREA=DIR: ") + bad + "\n");
  }
}

// A report or a folder the step cannot use: one line on standard error, exit status 2, nothing
// moved, never a traceback.
TEST_F(AfterRunTest, AReportOrFolderItCannotUseIsOneLineOnStandardError) {
  ASSERT_EQ(Zandrel(bbs_, {"--report", "good.jsonl"}), 0);
  const std::string good = ReadFile(bbs_ / "good.jsonl");
  const std::string entry = Entry("UTILS01.TIC", "NEWUTIL.ZIP", "added").dump();
  const std::string end = kEnd.dump() + "\n";
  const std::vector<std::string> moves = {"report.jsonl", "inbound", "processed", "incoming"};
  struct Case {
    std::string what;
    std::string report;  // "-" for none
    std::vector<std::string> folders;
    std::string err;
  };
  const std::string garbled = "zandrel-move-added: the report report.jsonl is garbled at line ";
  const std::vector<Case> cases = {
      {"no report", "-", moves,
       "zandrel-move-added: cannot read the report report.jsonl: No such file or directory\n"},
      {"empty", "", moves, "zandrel-move-added: the report report.jsonl has no closing line\n"},
      {"no closing line", good.substr(0, good.rfind("{\"type\":\"end\"")), moves,
       "zandrel-move-added: the report report.jsonl has no closing line\n"},
      {"cut in a line", good.substr(0, good.size() - 20), moves, garbled + "11\n"},
      {"no JSON", "{\n" + end, moves, garbled + "1\n"},
      {"no object", "[1]\n" + end, moves, garbled + "1\n"},
      {"no type", "{\"name\":\"A.TIC\"}\n" + end, moves, garbled + "1\n"},
      {"no status",
       entry + "\n" +
           R"({"type":"entry","source":"A.TIC","file":"A.ZIP"})"
           "\n" +
           end,
       moves, garbled + "2\n"},
      {"a file that is a number",
       R"({"type":"entry","source":"A.TIC","file":7,"status":"added"})"
       "\n" +
           end,
       moves, garbled + "1\n"},
      {"a name outside code page 437", Source("\u4E2D.TIC").dump() + "\n" + end, moves,
       garbled + "1\n"},
      {"no UTF-8", "\xFF\n" + end, moves,
       "zandrel-move-added: the report report.jsonl is no UTF-8 text\n"},
      {"no inbound",
       good,
       {"report.jsonl", "nowhere", "processed", "incoming"},
       "zandrel-move-added: INBOUND is no folder: nowhere\n"},
      {"no processed",
       good,
       {"report.jsonl", "inbound", "nowhere", "incoming"},
       "zandrel-move-added: PROCESSED is no folder: nowhere\n"},
      {"files a file",
       good,
       {"report.jsonl", "inbound", "processed", "zandrel.cfg"},
       "zandrel-move-added: FILES is no folder: zandrel.cfg\n"},
  };
  const std::set<std::string> inbound = Names(bbs_ / "inbound");
  for (const Case& c : cases) {
    fs::remove(bbs_ / "report.jsonl");
    if (c.report != "-") WriteFile(bbs_ / "report.jsonl", c.report);
    std::string out, err;
    EXPECT_EQ(MoveAdded(bbs_, {}, &out, &err, c.folders), 2) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(Names(bbs_ / "inbound"), inbound) << c.what;
  }
  WriteFile(bbs_ / "report.jsonl", good);
  ASSERT_EQ(MoveAdded(bbs_), 0);
  EXPECT_EQ(Names(bbs_ / "processed"),
            (std::set<std::string>{"UTILS01.TIC", "UTILS02.TIC", "games02.tic"}));
}

// A step stopped part-way (killed, a power loss) left its list of moves: the next step makes
// the moves still to be made before it reads its own report, and moves no file that came
// since under a name of that list.
TEST_F(AfterRunTest, TheNextStepFinishesTheMovesOfAStoppedOne) {
  fs::remove_all(bbs_ / "inbound");
  fs::create_directories(bbs_ / "inbound");
  for (const char* name : {"A.TIC", "A.ZIP", "B.TIC", "B.ZIP"}) {
    WriteFile(bbs_ / "inbound" / name, std::string("old ") + name);
  }
  WriteFile(bbs_ / "incoming/C.ZIP", "moved before the stop");
  const auto move = [&](const std::string& name, const char* to) {
    struct stat here {};
    ::stat((bbs_ / "inbound" / name).c_str(), &here);
    return Json{{"from", (bbs_ / "inbound" / name).string()},
                {"to", (bbs_ / to).string()},
                {"file",
                 {here.st_dev, here.st_ino, here.st_size,
                  here.st_mtim.tv_sec * 1000000000 + here.st_mtim.tv_nsec,
                  here.st_ctim.tv_sec * 1000000000 + here.st_ctim.tv_nsec}}};
  };
  // A.ZIP goes under the name its list gives it; a list of an earlier version names none.
  Json listed = move("A.ZIP", "incoming");
  listed["as"] = "A-LISTED.ZIP";
  std::string journal;
  for (const Json& line : {move("C.ZIP", "incoming"), listed, move("A.TIC", "processed"),
                           move("B.ZIP", "incoming"), move("B.TIC", "processed")}) {
    journal += line.dump() + "\n";
  }
  WriteFile(bbs_ / "report.jsonl.moving", journal);
  WriteFile(bbs_ / "report.jsonl.moving.tmp", "a list being written");
  // B.ZIP came anew since: another file (perhaps with the old one's inode), which the stopped
  // step never meant.
  fs::remove(bbs_ / "inbound/B.ZIP");
  WriteFile(bbs_ / "inbound/B.ZIP", "the new B.ZIP");
  WriteReport(bbs_ / "report.jsonl", {kEnd});

  std::string err;
  ASSERT_EQ(MoveAdded(bbs_, {}, nullptr, &err), 0) << err;
  EXPECT_EQ(Contents(bbs_ / "inbound"), (FolderContents{{"B.ZIP", "the new B.ZIP"}}));
  EXPECT_EQ(Contents(bbs_ / "processed"),
            (FolderContents{{"A.TIC", "old A.TIC"}, {"B.TIC", "old B.TIC"}}));
  EXPECT_EQ(Contents(bbs_ / "incoming"),
            (FolderContents{{"A-LISTED.ZIP", "old A.ZIP"}, {"C.ZIP", "moved before the stop"}}));
  EXPECT_FALSE(fs::exists(bbs_ / "report.jsonl.moving"));
  EXPECT_FALSE(fs::exists(bbs_ / "report.jsonl.moving.tmp"));

  for (const char* garbled :
       {"{garbled\n", "{\"from\": \"A.ZIP\"}\n", "[]\n",
        "{\"from\": \"A.ZIP\", \"to\": \"incoming\", \"file\": [], \"as\": \"../A.ZIP\"}\n"}) {
    WriteFile(bbs_ / "report.jsonl.moving", garbled);
    ASSERT_EQ(MoveAdded(bbs_, {}, nullptr, &err), 2) << garbled;
    EXPECT_EQ(err,
              "zandrel-move-added: the list of moves report.jsonl.moving is garbled; see what "
              "it names, then remove it\n")
        << garbled;
  }
}

}  // namespace
}  // namespace zandrel
