#include "dirfile/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "dos/file_names.h"
#include "platform/posix_platform.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::FailureNumberOf;
using testing::MemoryPlatform;
using testing::TestRun;

std::string Bytes(const DirRecord& record) { return std::string(record.begin(), record.end()); }

// An old file record: every byte `tag`, reserved fields and bytes beyond the texts included.
std::string OldRecord(char tag) {
  std::string record(kDirRecordSize, tag);
  record[0] = 5;
  return record;
}

// An old directory file: a header whose count field holds `count`, then one record per tag.
std::string OldFile(std::uint16_t count, std::string_view tags) {
  std::string bytes(kDirRecordSize, '\x11');
  bytes[95] = static_cast<char>(count & 0xFF);
  bytes[96] = static_cast<char>(count >> 8);
  for (const char tag : tags) bytes += OldRecord(tag);
  return bytes;
}

std::string Dots(std::size_t n) { return std::string(n, '.'); }

// The screen lines of one group's update with `records` records in the old file.
std::string GroupLines(const std::string& path, const std::string& backup, std::size_t records,
                       const std::vector<std::string>& names, const std::string& mismatch = "") {
  std::string lines = "Opening DirFile : " + path + "\n\nCreating Backup : " + backup + "\n" +
                      Dots(records) + "done\n" + mismatch;
  for (const std::string& name : names) lines += "Adding Record : " + name + "\n";
  return lines + "Updating DirFile : " + path + "\n" + Dots(records) +
         "done\nClosing DirFile : " + path + "\n\n";
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new run in the progress window; its run log is made when the update starts, after the
  // test has laid out its files, which the run's file layer then lists as a run would.
  void Fresh() {
    t_ = std::make_unique<TestRun>();
    t_->fs.AddFolder("/bbs");
    t_->console.SetWindow(1, 9, 80, 22);
    t_->console.SetTextColour(15);
  }

  TestRun& t() { return *t_; }
  MemoryPlatform& fs() { return t_->fs; }
  std::string Log() { return fs().Contents("/RUN.LOG"); }

  const FileEntry& Add(std::string_view area, std::string_view file_name,
                       std::string_view dir_file) {
    t().run.entries.CountSlot();
    FileEntry& entry = t().run.entries.NewEntry();
    entry.Area = area;
    entry.FileName = file_name;
    entry.Description = "About " + std::string(file_name);
    entry.Uploader = "FILE HUB";
    entry.SizeBlocks = 274;
    StampDate(entry, 1994, 1, 2);
    entry.DirFile = dir_file;
    return entry;
  }
  void OpenLog() {
    if (t().run.LogEnabled) return;
    t().run.RunLog = CreateText(t().files, "/RUN.LOG");
    t().run.LogEnabled = true;
  }
  int Update() {
    OpenLog();
    return FailureNumberOf([&] { UpdateDirFiles(t().run); });
  }
  // The directory file after an update: new header, new records, old file records.
  static std::string Updated(std::string_view area, std::vector<const FileEntry*> added,
                             const std::string& old) {
    const std::size_t records = added.size() + old.size() / kDirRecordSize;
    std::string bytes = Bytes(BuildDirHeader(area, static_cast<std::uint32_t>(records)));
    for (const FileEntry* entry : added) bytes += Bytes(BuildDirRecord(*entry));
    return bytes + old.substr(kDirRecordSize);
  }

  std::unique_ptr<TestRun> t_;
};

TEST(BackupNameTest, ReplacesTheLastComponentsDirExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\BBS\\UTILS.DIR", "C:\\BBS\\UTILS.BAK"},
      {"FILES/GAMES/GAMES.DIR", "FILES/GAMES/GAMES.BAK"},
      {"C:UTILS.DIR", "C:UTILS.BAK"},
      {"C:\\BBS.DIR\\UTILS", "C:\\BBS.DIR\\UTILS.BAK"},
      {"C:\\BBS\\UTILS", "C:\\BBS\\UTILS.BAK"},
      {"C:\\BBS\\UTILS.DIRS", "C:\\BBS\\UTILS.DIRS.BAK"},
      {"C:\\BBS\\UTILS.LST", "C:\\BBS\\UTILS.LST.BAK"},
  };
  for (const auto& [dir_file, backup] : cases) {
    SCOPED_TRACE(dir_file);
    EXPECT_EQ(dos::BackupName(dir_file), backup);
  }
}

TEST_F(UpdateTest, TwoGroupsInTwoFiles) {
  const std::string games = OldFile(1, "a");
  const std::string utils = OldFile(2, "bc");
  fs().AddFile("/bbs/games.dir", games);
  fs().AddFile("/bbs/Utils.DIR", utils);
  const FileEntry& tetrix = Add("GAMES", "TETRIX  .ZIP", "/BBS/GAMES.DIR");
  const FileEntry& first = Add("UTILS", "NEWUTIL .ZIP", "/BBS/UTILS.DIR");
  const FileEntry& second = Add("UTILS", "ARJ     .EXE", "/BBS/UTILS.DIR");

  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(fs().Contents("/bbs/games.dir"), Updated("GAMES", {&tetrix}, games));
  EXPECT_EQ(fs().Contents("/bbs/Utils.DIR"), Updated("UTILS", {&first, &second}, utils));
  EXPECT_EQ(fs().Contents("/bbs/games.bak"), games);
  EXPECT_EQ(fs().Contents("/bbs/Utils.BAK"), utils);
  EXPECT_EQ(fs().FilePaths(),
            (std::vector<std::string>{"/RUN.LOG", "/bbs/Utils.BAK", "/bbs/Utils.DIR",
                                      "/bbs/games.bak", "/bbs/games.dir"}));
  EXPECT_EQ(t().Transcript(), GroupLines("/BBS/GAMES.DIR", "/BBS/GAMES.BAK", 2, {"TETRIX  .ZIP"}) +
                                  GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", 3,
                                             {"NEWUTIL .ZIP", "ARJ     .EXE"}));
  EXPECT_EQ(Log(),
            "* Directory = /BBS/GAMES.DIR\r\n"
            "+ Adding TETRIX  .ZIP to AREA GAMES\r\n"
            "* Directory = /BBS/UTILS.DIR\r\n"
            "+ Adding NEWUTIL .ZIP to AREA UTILS\r\n"
            "+ Adding ARJ     .EXE to AREA UTILS\r\n");
}

// The folder is listed when first searched and once more after its lock, which the groups of
// its files keep one after the other, whatever they create, link, rename and remove there; it
// is flushed once, after the last.
TEST_F(UpdateTest, AFolderIsListedOnceAfterItsLockAndFlushedOnceAtTheEnd) {
  fs().AddFile("/bbs/games.dir", OldFile(1, "a"));
  fs().AddFile("/bbs/utils.dir", OldFile(2, "bc"));
  Add("GAMES", "TETRIX  .ZIP", "/BBS/GAMES.DIR");
  Add("UTILS", "NEWUTIL .ZIP", "/BBS/UTILS.DIR");
  Add("UTILS", "ARJ     .EXE", "/BBS/UTILS.DIR");
  OpenLog();
  const std::vector<std::string> before = fs().ListedFolders();

  EXPECT_EQ(Update(), 0);
  std::vector<std::string> listed = fs().ListedFolders();
  listed.erase(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(before.size()));
  EXPECT_EQ(listed, (std::vector<std::string>{"/bbs", "/bbs"}));
  EXPECT_EQ(fs().SyncedFolders(), std::vector<std::string>{"/bbs"});
}

TEST_F(UpdateTest, MissingDirFileEndsThePhase) {
  const std::string games = OldFile(1, "a");
  const std::string utils = OldFile(1, "b");
  {
    SCOPED_TRACE("first group");
    fs().AddFile("/bbs/utils.dir", utils);
    Add("AAA", "A.ZIP", "/BBS/AAA.DIR");
    Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(fs().FilePaths(), (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.dir"}));
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), utils);
    EXPECT_EQ(t().Transcript(), "");
    EXPECT_EQ(Log(), "* Invalid Directory in Configuration File DIR = /BBS/AAA.DIR\r\n");
  }
  Fresh();
  {
    SCOPED_TRACE("later group");
    fs().AddFile("/bbs/games.dir", games);
    fs().AddFile("/bbs/utils.dir", utils);
    const FileEntry& g = Add("GAMES", "G.ZIP", "/BBS/GAMES.DIR");
    Add("HOBBY", "H.ZIP", "/BBS/HOBBY.DIR");
    Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(fs().Contents("/bbs/games.dir"), Updated("GAMES", {&g}, games));
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), utils);
    EXPECT_FALSE(fs().Exists("/bbs/utils.bak"));
    EXPECT_EQ(t().Transcript(), GroupLines("/BBS/GAMES.DIR", "/BBS/GAMES.BAK", 2, {"G.ZIP"}));
    EXPECT_EQ(Log(),
              "* Directory = /BBS/GAMES.DIR\r\n+ Adding G.ZIP to AREA GAMES\r\n"
              "* Invalid Directory in Configuration File DIR = /BBS/HOBBY.DIR\r\n");
  }
}

TEST_F(UpdateTest, AreaNotFoundIsPassedOver) {
  const std::string games = OldFile(1, "a");
  const std::string utils = OldFile(1, "b");
  fs().AddFile("/bbs/games.dir", games);
  fs().AddFile("/bbs/utils.dir", utils);
  Add("AAA", "A.ZIP", "");
  Add("AAA", "B.ZIP", "");
  const FileEntry& g = Add("GAMES", "G.ZIP", "/BBS/GAMES.DIR");
  const FileEntry& u = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");

  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(fs().Contents("/bbs/games.dir"), Updated("GAMES", {&g}, games));
  EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Updated("UTILS", {&u}, utils));
  EXPECT_EQ(t().Transcript(), GroupLines("/BBS/GAMES.DIR", "/BBS/GAMES.BAK", 2, {"G.ZIP"}) +
                                  GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", 2, {"U.ZIP"}));
  EXPECT_EQ(Log(),
            "* Directory = /BBS/GAMES.DIR\r\n+ Adding G.ZIP to AREA GAMES\r\n"
            "* Directory = /BBS/UTILS.DIR\r\n+ Adding U.ZIP to AREA UTILS\r\n");
}

TEST_F(UpdateTest, HeaderOnlyFileGetsTheNewRecords) {
  const std::string old = OldFile(0, "");
  fs().AddFile("/bbs/new.dir", old);
  const FileEntry& x = Add("NEW", "X.ZIP", "/BBS/NEW.DIR");
  const FileEntry& y = Add("NEW", "Y.ZIP", "/BBS/NEW.DIR");

  EXPECT_EQ(Update(), 0);
  const std::string updated = fs().Contents("/bbs/new.dir");
  EXPECT_EQ(updated, Updated("NEW", {&x, &y}, old));
  EXPECT_EQ(
      StoredCount(std::span(reinterpret_cast<const std::uint8_t*>(updated.data()), kDirRecordSize)),
      2);
  EXPECT_EQ(t().Transcript(), GroupLines("/BBS/NEW.DIR", "/BBS/NEW.BAK", 1, {"X.ZIP", "Y.ZIP"}));
}

TEST_F(UpdateTest, WrongCountIsReportedAndMended) {
  struct Case {
    std::uint16_t stored;
    std::string old_records;  // a tag each
    const char* says;         // empty when the count is right
  };
  // The count is 16 bits read unsigned: lists past 32,767 records, and one past 65,535 whose
  // header holds the low 16 bits, are right as they stand.
  const Case cases[] = {
      {2, "ab", ""},
      {9, "abcdefghij", ".DIR Says: 9 Actual: 11"},
      {0, "a", ".DIR Says: 0 Actual: 2"},
      {32768, "ab", ".DIR Says: 32768 Actual: 3"},
      {65535, "", ".DIR Says: 65535 Actual: 1"},
      {32768, std::string(32768, 'c'), ""},
      {40000, std::string(40000, 'd'), ""},
      {70000 % 65536, std::string(70000, 'e'), ""},
      {40000, std::string(40001, 'f'), ".DIR Says: 40000 Actual: 40002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << " of " << c.old_records.size());
    Fresh();
    const std::string old = OldFile(c.stored, c.old_records);
    fs().AddFile("/bbs/utils.dir", old);
    const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Updated("UTILS", {&entry}, old));

    const std::string says = c.says;
    const std::size_t records = old.size() / kDirRecordSize;
    const std::string mismatch =
        says.empty() ? "" : "Invalid .Dir File...Correcting Number of Records\n" + says + "\n";
    EXPECT_EQ(t().Transcript(),
              GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", records, {"U.ZIP"}, mismatch));
    const std::string log_mismatch =
        says.empty() ? ""
                     : "* Invalid DIR - Correcting Number of Records. DIR = /BBS/UTILS.DIR\r\n" +
                           says + "\r\n";
    EXPECT_EQ(Log(),
              log_mismatch + "* Directory = /BBS/UTILS.DIR\r\n+ Adding U.ZIP to AREA UTILS\r\n");
  }
}

// An old record as an earlier run listed the file: `blocks` and the date 1994-01-`day`.
std::string ListedRecord(std::string_view name, std::uint16_t blocks, int day) {
  FileEntry entry;
  entry.FileName = name;
  entry.Description = "Listed before";
  entry.SizeBlocks = blocks;
  StampDate(entry, 1994, 1, day);
  return Bytes(BuildDirRecord(entry));
}

// REPLACE NAME: each entry held against the old records of its name (the entries' records have
// 274 blocks and the date of 1994-01-02); the backup keeps the old file whole, and a second run
// with the same entries leaves the list's bytes as they are.
TEST_F(UpdateTest, ReplaceNameKeepsOneRecordPerFileName) {
  struct Old {
    const char* name;
    std::uint16_t blocks;
    int day;
  };
  struct Case {
    const char* what;
    bool replace_name;
    std::vector<Old> old;
    std::vector<const char*> entries;
    std::vector<bool> listed;       // per entry
    std::vector<std::size_t> gone;  // old records left out, counted from 1
    std::vector<std::uint32_t> replaced;
  };
  const Case cases[] = {
      {"already listed", true, {{"B.ZIP", 9, 1}, {"A.ZIP", 274, 2}}, {"A.ZIP"}, {true}, {}, {0}},
      {"a new version replaces every old record of its name",
       true,
       {{"A.ZIP", 100, 1}, {"B.ZIP", 274, 2}, {"A.ZIP", 274, 1}},
       {"A.ZIP"},
       {false},
       {1, 3},
       {2}},
      {"listed, beside an older version that stays",
       true,
       {{"A.ZIP", 100, 1}, {"A.ZIP", 274, 2}},
       {"A.ZIP"},
       {true},
       {},
       {0}},
      {"two tickets for one file",
       true,
       {{"B.ZIP", 9, 1}},
       {"A.ZIP", "A.ZIP"},
       {false, true},
       {},
       {0, 0}},
      {"names that differ in letter case: listed",
       true,
       {{"a.zip", 274, 2}},
       {"A.ZIP"},
       {true},
       {},
       {0}},
      {"names that differ in letter case: replaced",
       true,
       {{"a.Zip", 274, 3}},
       {"A.ZIP", "b.zip"},
       {false, false},
       {1},
       {1, 0}},
      {"a name that only begins like another",
       true,
       {{"A.ZIPX", 1, 1}},
       {"A.ZIP"},
       {false},
       {},
       {0}},
      {"REPLACE NO adds again",
       false,
       {{"A.ZIP", 274, 2}},
       {"A.ZIP", "A.ZIP"},
       {false, false},
       {},
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    t().run.settings.ReplaceName = c.replace_name;
    std::string old = OldFile(static_cast<std::uint16_t>(c.old.size()), "");
    for (const Old& record : c.old) old += ListedRecord(record.name, record.blocks, record.day);
    fs().AddFile("/bbs/utils.dir", old);
    std::vector<const FileEntry*> entries;
    for (const char* name : c.entries) entries.push_back(&Add("UTILS", name, "/BBS/UTILS.DIR"));

    ASSERT_EQ(Update(), 0);
    std::string expected_records;
    std::string adding;
    std::string log = "* Directory = /BBS/UTILS.DIR\r\n";
    std::size_t records = 1;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const FileEntry& entry = *entries[k];
      const std::string name = entry.FileName.str();
      EXPECT_EQ(entry.Outcome, c.listed[k] ? EntryOutcome::kAlreadyListed : EntryOutcome::kAdded);
      EXPECT_EQ(entry.Replaced, c.replaced[k]);
      if (c.listed[k]) {
        adding += "Already Listed : " + name + "\n";
        log += "- Already Listed: " + name + " in AREA UTILS\r\n";
        continue;
      }
      adding += "Adding Record : " + name + "\n";
      log += "+ Adding " + name + " to AREA UTILS\r\n";
      expected_records += Bytes(BuildDirRecord(entry));
      ++records;
    }
    std::string replaced;
    for (std::size_t r = 1; r <= c.old.size(); ++r) {
      if (std::find(c.gone.begin(), c.gone.end(), r) != c.gone.end()) {
        replaced += "Replaced Record : " + std::string(c.old[r - 1].name) + "\n";
        log += "- Replaced " + std::string(c.old[r - 1].name) + " in AREA UTILS\r\n";
        continue;
      }
      expected_records += old.substr(r * kDirRecordSize, kDirRecordSize);
      ++records;
    }
    const std::string updated =
        Bytes(BuildDirHeader("UTILS", static_cast<std::uint32_t>(records))) + expected_records;
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), updated);
    EXPECT_EQ(fs().Contents("/bbs/utils.bak"), old);
    const std::string dots = Dots(c.old.size() + 1) + "done\n";
    EXPECT_EQ(t().Transcript(),
              "Opening DirFile : /BBS/UTILS.DIR\n\nCreating Backup : /BBS/UTILS.BAK\n" + dots +
                  adding + "Updating DirFile : /BBS/UTILS.DIR\n" + dots + replaced +
                  "Closing DirFile : /BBS/UTILS.DIR\n\n");
    EXPECT_EQ(Log(), log);

    if (!c.replace_name) continue;
    Fresh();
    t().run.settings.ReplaceName = true;
    fs().AddFile("/bbs/utils.dir", updated);
    for (const char* name : c.entries) Add("UTILS", name, "/BBS/UTILS.DIR");
    ASSERT_EQ(Update(), 0);
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), updated) << "a second run";
  }
}

// REPLACE NAME: an old record whose name's length byte says more than its 12 characters holds
// those 12, as the record's reader takes them: the same file is listed already, a new version
// replaces it.
TEST_F(UpdateTest, ReplaceNameReadsALengthByteBeyondTwelveAsTwelve) {
  struct Case {
    std::uint8_t length_byte;
    int day;  // of the old record; the entry's is 2
    bool listed;
  };
  const Case cases[] = {{12, 2, true}, {13, 2, true}, {255, 2, true}, {13, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length byte " << int{c.length_byte} << ", day " << c.day);
    Fresh();
    t().run.settings.ReplaceName = true;
    std::string record = ListedRecord("ABCDEFGH.ZIP", 274, c.day);
    record[kFileNameAt] = static_cast<char>(c.length_byte);
    const std::string old = OldFile(1, "") + record;
    fs().AddFile("/bbs/utils.dir", old);
    const FileEntry& entry = Add("UTILS", "ABCDEFGH.ZIP", "/BBS/UTILS.DIR");

    ASSERT_EQ(Update(), 0);
    EXPECT_EQ(entry.Outcome, c.listed ? EntryOutcome::kAlreadyListed : EntryOutcome::kAdded);
    EXPECT_EQ(entry.Replaced, c.listed ? 0u : 1u);
    const std::string kept = c.listed ? record : Bytes(BuildDirRecord(entry));
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Bytes(BuildDirHeader("UTILS", 2)) + kept);
  }
}

TEST_F(UpdateTest, TwoAreasOnOneFileUpdateItTwice) {
  const std::string old = OldFile(1, "a");
  fs().AddFile("/bbs/all.dir", old);
  const FileEntry& g = Add("GAMES", "G.ZIP", "/BBS/ALL.DIR");
  const FileEntry& u = Add("UTILS", "U.ZIP", "/BBS/ALL.DIR");

  EXPECT_EQ(Update(), 0);
  const std::string after_games = Updated("GAMES", {&g}, old);
  EXPECT_EQ(fs().Contents("/bbs/all.dir"), Updated("UTILS", {&u}, after_games));
  EXPECT_EQ(fs().Contents("/bbs/all.bak"), after_games);
  EXPECT_EQ(fs().FilePaths(),
            (std::vector<std::string>{"/RUN.LOG", "/bbs/all.bak", "/bbs/all.dir"}));
}

TEST_F(UpdateTest, BackupAndWorkFileFollowTheRealName) {
  struct Case {
    const char* real;
    const char* dir_file;
    const char* backup;
    const char* work;
  };
  const Case cases[] = {
      {"/bbs/utils.dir", "/BBS/UTILS.DIR", "/bbs/utils.bak", "/bbs/utils.$$$"},
      {"/bbs/Utils.Dir", "/BBS/UTILS.DIR", "/bbs/Utils.Bak", "/bbs/Utils.$$$"},
      {"/bbs/games", "/BBS/GAMES", "/bbs/games.bak", "/bbs/games.$$$"},
      {"/bbs/GAMES.LST", "/BBS/GAMES.LST", "/bbs/GAMES.LST.BAK", "/bbs/GAMES.$$$"},
      {"/bbs/new.$$$", "/BBS/NEW.$$$", "/bbs/new.$$$.bak", "/bbs/new.$$$.$$$"},
      {"/bbs/files.dir/utils", "/BBS/FILES.DIR/UTILS", "/bbs/files.dir/utils.bak",
       "/bbs/files.dir/utils.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.real);
    Fresh();
    const std::string old = OldFile(1, "a");
    fs().AddFile(c.real, old);
    const FileEntry& entry = Add("UTILS", "U.ZIP", c.dir_file);
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(fs().Contents(c.real), Updated("UTILS", {&entry}, old));
    EXPECT_EQ(fs().Contents(c.backup), old);
    const std::vector<std::string>& opened = fs().OpenedPaths();
    EXPECT_NE(std::find(opened.begin(), opened.end(), c.work), opened.end());
    EXPECT_FALSE(fs().Exists(c.work));
  }
}

// A directory file that is a symbolic link (a list two BBS setups share): the link stays, its
// target gets the new records, built beside it; the backup stands beside the link. Another
// user's link is refused before anything is written.
TEST_F(UpdateTest, DirFileThatIsALinkIsUpdatedAtItsTarget) {
  const std::string old = OldFile(1, "a");
  fs().AddFile("/shared/lists/utils.dir", old);
  fs().AddLink("/bbs/utils.dir", "../shared/lists/utils.dir");
  // Planted at the temporary name: removed, never written through.
  fs().AddFile("/etc/passwd", "root");
  fs().AddLink("/shared/lists/utils.$$$", "/etc/passwd");
  const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
  EXPECT_EQ(Update(), 0);
  EXPECT_TRUE(fs().IsLink("/bbs/utils.dir"));
  EXPECT_EQ(fs().Contents("/shared/lists/utils.dir"), Updated("UTILS", {&entry}, old));
  EXPECT_EQ(fs().Contents("/bbs/utils.bak"), old);
  EXPECT_EQ(fs().Contents("/etc/passwd"), "root");
  EXPECT_EQ(fs().FilePaths(),
            (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.bak", "/bbs/utils.dir", "/etc/passwd",
                                      "/shared/lists/utils.dir"}));
  EXPECT_EQ(t().Transcript(), GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", 2, {"U.ZIP"}));

  Fresh();
  fs().AddFile("/shared/lists/utils.dir", old);
  fs().AddLink("/bbs/utils.dir", "/shared/lists/utils.dir", 1234);
  Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
  EXPECT_EQ(Update(), platform::kAccessDenied);
  EXPECT_EQ(fs().Contents("/shared/lists/utils.dir"), old);
  EXPECT_FALSE(fs().Exists("/bbs/utils.bak"));
}

// A backup name that is a link is written at the link's target when the link is the program's
// user's; another user's stops the run with 5 before the directory file is touched.
TEST_F(UpdateTest, BackupThatIsALinkFollowsTheLinkRule) {
  const std::string old = OldFile(1, "a");
  for (const std::uint32_t owner : {1000u, 0u, 1234u}) {
    SCOPED_TRACE(owner);
    Fresh();
    fs().AddFile("/bbs/utils.dir", old);
    fs().AddFile("/keep/utils.bak", "kept");
    fs().AddLink("/bbs/utils.bak", "/keep/utils.bak", owner);
    const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    const bool followed = owner != 1234u;
    EXPECT_EQ(Update(), followed ? 0 : platform::kAccessDenied);
    EXPECT_TRUE(fs().IsLink("/bbs/utils.bak"));
    EXPECT_EQ(fs().Contents("/keep/utils.bak"), followed ? old : "kept");
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), followed ? Updated("UTILS", {&entry}, old) : old);
  }
}

TEST_F(UpdateTest, DirFileThatCannotBeOpenedForWritingFails) {
  struct Case {
    const char* what;
    bool folder;
  };
  for (const Case c : {Case{"folder", true}, Case{"read-only file", false}}) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string old = OldFile(1, "a");
    if (c.folder) {
      fs().AddFolder("/bbs/utils.dir");
    } else {
      fs().AddFile("/bbs/utils.dir", old);
      fs().SetReadOnly("/bbs/utils.dir");
    }
    Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    EXPECT_EQ(Update(), platform::kAccessDenied);
    EXPECT_EQ(t().Transcript(), "Opening DirFile : /BBS/UTILS.DIR\n\n");
    EXPECT_EQ(fs().FilePaths(),
              (c.folder ? std::vector<std::string>{"/RUN.LOG"}
                        : std::vector<std::string>{"/RUN.LOG", "/bbs/utils.dir"}));
    if (!c.folder) {
      EXPECT_EQ(fs().Contents("/bbs/utils.dir"), old);
    }
  }
}

// The backup is the old file itself under a second name, whatever stood at the backup's name:
// nothing, an older backup, a name of the directory file (as a run that failed after its
// backup leaves it), or the temporary names a killed run left. Only the new directory file is
// written.
TEST_F(UpdateTest, BackupIsTheOldFileUnderASecondName) {
  struct Case {
    const char* what;
    void (*arrange)(MemoryPlatform& fs);
  };
  const Case cases[] = {
      {"no backup yet", [](MemoryPlatform&) {}},
      {"an older backup", [](MemoryPlatform& fs) { fs.AddFile("/bbs/utils.bak", "older"); }},
      {"a name of the directory file",
       [](MemoryPlatform& fs) { ASSERT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.bak"), 0); }},
      {"leftovers of a killed run",
       [](MemoryPlatform& fs) {
         fs.AddFile("/bbs/utils.ba$", "left");
         ASSERT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.$$$"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string old = OldFile(2, "ab");
    fs().AddFile("/bbs/utils.dir", old);
    c.arrange(fs());
    const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    std::unique_ptr<platform::FileHandle> before;
    ASSERT_EQ(fs().Open("/bbs/utils.dir", platform::OpenMode::kRead, before), platform::kOk);

    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Updated("UTILS", {&entry}, old));
    EXPECT_EQ(fs().Contents("/bbs/utils.bak"), old);
    EXPECT_EQ(fs().LinkCount("/bbs/utils.bak"), 1u);
    EXPECT_EQ(fs().FilePaths(),
              (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.bak", "/bbs/utils.dir"}));
    // Linked, not copied: no backup was opened to be written, and the old file is untouched;
    // the old records are read from the directory file, opened once (and once by this test).
    const std::vector<std::string>& opened = fs().OpenedPaths();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "/bbs/utils.ba$"), 0);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "/bbs/utils.bak"), 0);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "/bbs/utils.dir"), 2);
    std::uint8_t byte = 0;
    std::size_t got = 0;
    EXPECT_EQ(before->ReadAt(old.size(), {&byte, 1}, got), platform::kOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(t().Transcript(), GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", 3, {"U.ZIP"}));
  }
}

// Where the file system cannot link, the backup is copied to a temporary file first; every
// error that says so leads there, the others stop the run. The screen is the same.
TEST_F(UpdateTest, BackupIsCopiedWhereTheFileSystemCannotLink) {
  using platform::FailureFromErrno;
  using platform::IoDirection;
  struct Case {
    int error;
    int failure;  // 0: the copy
  };
  const Case cases[] = {
      {EPERM, 0},
      {EOPNOTSUPP, 0},
      {EXDEV, 0},
      {EMLINK, 0},
      {ENOSYS, 0},
      {ENOSPC, platform::kDiskFull},
      {EIO, platform::kWriteFault},
      {EACCES, platform::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "errno " << c.error);
    Fresh();
    const std::string old = OldFile(2, "ab");
    fs().AddFile("/bbs/utils.dir", old);
    fs().AddFile("/bbs/utils.bak", "older");
    const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    fs().FailLinks(FailureFromErrno(c.error, IoDirection::kLinking));

    EXPECT_EQ(Update(), c.failure);
    const std::vector<std::string>& opened = fs().OpenedPaths();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "/bbs/utils.ba$"), c.failure == 0);
    EXPECT_EQ(fs().FilePaths(),
              (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.bak", "/bbs/utils.dir"}));
    if (c.failure != 0) {
      EXPECT_EQ(fs().Contents("/bbs/utils.dir"), old);
      EXPECT_EQ(fs().Contents("/bbs/utils.bak"), "older");
      continue;
    }
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Updated("UTILS", {&entry}, old));
    EXPECT_EQ(fs().Contents("/bbs/utils.bak"), old);
    EXPECT_FALSE(fs().SameFile("/bbs/utils.dir", "/bbs/utils.bak"));
    EXPECT_EQ(t().Transcript(), GroupLines("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", 3, {"U.ZIP"}));
  }
}

// A backup that is a link into another folder is made durable there before the directory file
// is replaced: after a power loss at any point the directory file is old, or new with its
// backup whole; once the update is done, both stay.
TEST_F(UpdateTest, BackupInAnotherFolderIsDurableFirst) {
  const std::string old = OldFile(2, "ab");
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 1000u);
    Fresh();
    fs().AddFile("/bbs/utils.dir", old);
    fs().AddFile("/keep/utils.bak", "older");
    fs().AddLink("/bbs/utils.bak", "/keep/utils.bak");
    const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    OpenLog();
    fs().CutPowerAfter(fs().OperationCount() + n);
    Update();
    const bool done = !fs().PowerIsCut();
    if (done) fs().CutPower();
    const std::string dir = fs().Contents("/bbs/utils.dir");
    const std::string updated = Updated("UTILS", {&entry}, old);
    EXPECT_TRUE(dir == old || dir == updated);
    if (dir != old) {
      EXPECT_EQ(fs().Contents("/keep/utils.bak"), old);
    }
    EXPECT_TRUE(fs().IsLink("/bbs/utils.bak"));
    if (done) {
      EXPECT_EQ(dir, updated);
      break;
    }
  }
}

// A read-only backup is not replaced, linked or copied: failure 5, and nothing changes.
TEST_F(UpdateTest, ReadOnlyBackupStopsWithFive) {
  for (const bool cannot_link : {false, true}) {
    SCOPED_TRACE(cannot_link ? "copied" : "linked");
    Fresh();
    const std::string old = OldFile(2, "ab");
    fs().AddFile("/bbs/utils.dir", old);
    fs().AddFile("/bbs/utils.bak", "older");
    fs().SetReadOnly("/bbs/utils.bak");
    if (cannot_link) fs().FailLinks(platform::kCannotLink);
    Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");

    EXPECT_EQ(Update(), platform::kAccessDenied);
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), old);
    EXPECT_EQ(fs().Contents("/bbs/utils.bak"), "older");
    EXPECT_EQ(fs().FilePaths(),
              (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.bak", "/bbs/utils.dir"}));
    EXPECT_TRUE(t().Transcript().starts_with(
        "Opening DirFile : /BBS/UTILS.DIR\n\nCreating Backup : /BBS/UTILS.BAK\n"));
    EXPECT_EQ(Log(), "");
  }
}

// A partial record, or no header at all, stops the run before the backup is replaced: the older
// backup, perhaps the last good one, is kept.
TEST_F(UpdateTest, ShortFileFailsBeforeTheDirFileIsTouched) {
  struct Case {
    const char* what;
    std::string old;
    std::string screen;  // after "Creating Backup : ..."
  };
  const std::string whole = OldFile(2, "ab");
  const Case cases[] = {
      {"partial record at the end", whole + "0123456789", "...."},
      {"empty file", "", "done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    fs().AddFile("/bbs/utils.dir", c.old);
    fs().AddFile("/bbs/utils.bak", "an older backup");
    Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    EXPECT_EQ(Update(), platform::kRecordShort);
    EXPECT_EQ(fs().Contents("/bbs/utils.dir"), c.old);
    EXPECT_EQ(fs().Contents("/bbs/utils.bak"), "an older backup");
    EXPECT_EQ(fs().FilePaths(),
              (std::vector<std::string>{"/RUN.LOG", "/bbs/utils.bak", "/bbs/utils.dir"}));
    EXPECT_EQ(t().Transcript(),
              "Opening DirFile : /BBS/UTILS.DIR\n\nCreating Backup : /BBS/UTILS.BAK\n" + c.screen);
    EXPECT_EQ(Log(), "");
  }
}

// A work file that a killed run left behind is removed, never written through.
TEST_F(UpdateTest, WorkFileLeftByAKilledRunIsRemovedFirst) {
  const std::string old = OldFile(1, "a");
  fs().AddFile("/bbs/utils.dir", old);
  fs().AddFile("/bbs/utils.$$$", "half a directory file");
  const FileEntry& entry = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
  ASSERT_EQ(Update(), 0);
  EXPECT_EQ(fs().Contents("/bbs/utils.dir"), Updated("UTILS", {&entry}, old));
  EXPECT_FALSE(fs().Exists("/bbs/utils.$$$"));
}

// Every file operation of one update fails in turn: the directory file keeps its old content
// or has its new one (and then its backup the old), the temporary files are gone, and the
// failure number is the exit code.
TEST_F(UpdateTest, FailureAtAnyOperationLeavesOldOrNewContent) {
  const std::string old = OldFile(2, "ab");
  std::string updated;
  auto prepare = [&] {
    Fresh();
    fs().AddFile("/bbs/utils.dir", old);
    const FileEntry& first = Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
    const FileEntry& second = Add("UTILS", "V.ZIP", "/BBS/UTILS.DIR");
    updated = Updated("UTILS", {&first, &second}, old);
    OpenLog();
  };
  prepare();
  const std::uint64_t start = fs().OperationCount();
  ASSERT_EQ(Update(), 0);
  const std::uint64_t operations = fs().OperationCount() - start;

  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LE(n, operations + 1);
    prepare();
    fs().FailOperation(fs().OperationCount() + n, platform::kGeneralFailure);
    const int code = Update();
    const std::string content = fs().Contents("/bbs/utils.dir");
    EXPECT_TRUE(content == old || content == updated);
    if (content == updated) {
      EXPECT_EQ(fs().Contents("/bbs/utils.bak"), old);
    }
    EXPECT_FALSE(fs().Exists("/bbs/utils.$$$"));
    EXPECT_FALSE(fs().Exists("/bbs/utils.ba$"));
    if (code == 0 && content == updated) break;
    if (code == 0) {
      // A failed search finds no directory file: the group is not updated, and said so when a
      // search after the locks finds none either.
      EXPECT_TRUE(Log().empty() ||
                  Log() == "* Invalid Directory in Configuration File DIR = /BBS/UTILS.DIR\r\n")
          << Log();
      EXPECT_NE(t().run.entries[1].Outcome, EntryOutcome::kAdded);
    } else {
      EXPECT_EQ(code, platform::kGeneralFailure);
    }
  }
}

// One group's update with each of its file operations failing in turn, from the first to the
// last of a clean update: how each ended.
struct FailedUpdate {
  int code;
  std::string log;
  bool left_old;  // the directory file as it was
};
class NotUpdatedNoteTest : public UpdateTest {
 protected:
  static constexpr std::string_view kNote = "* DirFile Not Updated: /BBS/UTILS.DIR\r\n";

  std::vector<FailedUpdate> FailEachOperation(const std::string& old, bool replace_name) {
    const auto prepare = [&] {
      Fresh();
      t().run.settings.ReplaceName = replace_name;
      fs().AddFile("/bbs/utils.dir", old);
      Add("UTILS", "U.ZIP", "/BBS/UTILS.DIR");
      Add("UTILS", "V.ZIP", "/BBS/UTILS.DIR");
      OpenLog();
    };
    prepare();
    const std::uint64_t start = fs().OperationCount();
    EXPECT_EQ(Update(), 0);
    const std::uint64_t operations = fs().OperationCount() - start;
    std::vector<FailedUpdate> ended;
    for (std::uint64_t n = 1; n <= operations; ++n) {
      prepare();
      fs().FailOperation(fs().OperationCount() + n, platform::kGeneralFailure);
      const int code = Update();
      ended.push_back({code, Log(), fs().Contents("/bbs/utils.dir") == old});
    }
    return ended;
  }
};

// Once its "+ Adding" lines are in the log, a list left old by a failure is said to be so on
// the log's last line, the failed rename that was to put the new list in place included; a
// list put in place is not.
TEST_F(NotUpdatedNoteTest, ListLeftOldAfterItsAddingLinesIsNoted) {
  const std::vector<FailedUpdate> ended = FailEachOperation(OldFile(1, "a"), false);
  // The last operation whose failure leaves the list old: the rename that was to replace it.
  std::size_t rename = ended.size();
  for (std::size_t k = 0; k < ended.size(); ++k) {
    SCOPED_TRACE(k + 1);
    const FailedUpdate& got = ended[k];
    const bool noted = got.log.ends_with(kNote);
    EXPECT_EQ(got.log.find(kNote), noted ? got.log.size() - kNote.size() : std::string::npos)
        << got.log;
    if (got.code != 0 && got.left_old && got.log.find("+ Adding ") != std::string::npos) {
      EXPECT_TRUE(noted) << got.log;
    }
    if (noted) {
      EXPECT_NE(got.code, 0);
      EXPECT_TRUE(got.left_old);
    }
    if (!got.left_old) {
      EXPECT_FALSE(noted) << got.log;
    }
    if (got.code != 0 && got.left_old) rename = k;
  }
  ASSERT_LT(rename, ended.size());
  EXPECT_NE(ended[rename].log.find("+ Adding V.ZIP"), std::string::npos);
  EXPECT_TRUE(ended[rename].log.ends_with(kNote)) << ended[rename].log;
}

// REPLACE NAME with every file of the group listed already: no "+ Adding" line, so no note,
// whichever operation fails.
TEST_F(NotUpdatedNoteTest, GroupWithEveryFileListedIsNeverNoted) {
  const std::string old =
      OldFile(2, "") + ListedRecord("U.ZIP", 274, 2) + ListedRecord("V.ZIP", 274, 2);
  const std::vector<FailedUpdate> ended = FailEachOperation(old, true);
  bool failed_after_the_group = false;
  for (std::size_t k = 0; k < ended.size(); ++k) {
    SCOPED_TRACE(k + 1);
    const FailedUpdate& got = ended[k];
    EXPECT_EQ(got.log.find("+ Adding"), std::string::npos) << got.log;
    EXPECT_EQ(got.log.find(kNote), std::string::npos) << got.log;
    failed_after_the_group =
        failed_after_the_group ||
        (got.code != 0 && got.log.ends_with("- Already Listed: V.ZIP in AREA UTILS\r\n"));
  }
  EXPECT_TRUE(failed_after_the_group);
}

}  // namespace
}  // namespace zandrel
