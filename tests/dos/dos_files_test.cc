/*
 * Checks DosFiles, and the helper calls that work through it, against a file system held in
 * memory: names given the DOS way, in any case and with either separator, have to reach the
 * entries as they are really spelled. A fixture test plants files and faults in fs_, acts through
 * files_, then compares what files_ reports with what fs_ holds. Tables whose rows change the file
 * system build a fresh pair for each row, so that no row meets another's files. FailureOf turns an
 * action into the status it failed with, or kOk when it went through. DosFiles keeps folder
 * listings between calls, so the order of steps, and whether a change goes through files_ or
 * straight to fs_, matters to several results.
 */
#include "dos/dos_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/dos_calls.h"
#include "support/dos_files_fixture.h"

namespace zandrel::dos {
namespace {

using testing::BytesOf;
using testing::DosFilesTest;
using testing::FailureOf;
using testing::ListingSpy;
using testing::RecordOf;
using zandrel::testing::MemoryPlatform;

TEST_F(DosFilesTest, ResolvesPathsWithoutRegardToCase) {
  fs_.AddFile("/srv/Fido/inbound/Utils01.tic", "ticket");
  // Three names that differ only in case, each with its own content, so the content read tells
  // which was chosen. An exact match wins; without one the first in byte order does, and
  // "SAME.TXT" comes before "Same.txt" because 'A' (65) is below 'a' (97).
  fs_.AddFile("/srv/Fido/inbound/SAME.TXT", "upper");
  fs_.AddFile("/srv/Fido/inbound/Same.txt", "mixed");
  fs_.AddFile("/srv/Fido/inbound/same.txt", "lower");
  fs_.AddFile("/srv/bbs/c/Bbs/Utils.dir", "dir");
  fs_.AddFile("/home/sysop/zandrel.cfg", "cfg");
  fs_.SetCurrentFolder("/home/sysop");
  // The drive is set with a small letter and its folder in the wrong case, while the rows ask for
  // both "C:" and "c:": neither the letter nor the folder's spelling may matter.
  files_.SetDrive('c', "/SRV/BBS/C");  // as the configuration hands it over, upper-cased

  struct Case {
    const char* path;
    const char* content;  // what the file holds, when it opens
    platform::Status failure;
  };
  // The failing rows pin which number each kind of miss gives. A missing folder, or a file used as
  // a folder, is path not found; a missing last part is file not found, and so is a wildcard,
  // which opening takes as a plain name. A folder opened as a file is access denied, and a drive
  // that was not set is an invalid drive.
  const Case cases[] = {
      {"/SRV/FIDO/INBOUND/UTILS01.TIC", "ticket", platform::kOk},
      {"\\srv\\fido/INBOUND\\utils01.TIC", "ticket", platform::kOk},
      {"/srv/Fido/inbound/same.txt", "lower", platform::kOk},
      {"/srv/Fido/inbound/Same.txt", "mixed", platform::kOk},
      {"/SRV/FIDO/INBOUND/SAME.TXT", "upper", platform::kOk},
      {"/srv/Fido/inbound/sAME.txt", "upper", platform::kOk},  // none exact: first in byte order
      {"ZANDREL.CFG", "cfg", platform::kOk},
      {".\\Zandrel.Cfg", "cfg", platform::kOk},
      {"..\\SYSOP\\ZANDREL.CFG", "cfg", platform::kOk},
      {"/SRV/FIDO/../FIDO/./INBOUND/UTILS01.TIC", "ticket", platform::kOk},
      {"C:\\BBS\\UTILS.DIR", "dir", platform::kOk},
      {"c:bbs/utils.dir", "dir", platform::kOk},
      {"C:\\..\\..\\BBS\\UTILS.DIR", "dir", platform::kOk},  // ".." never leaves the drive
      {"/SRV/FIDO/OUTBOUND/UTILS01.TIC", nullptr, platform::kPathNotFound},
      {"/SRV/FIDO/INBOUND/UTILS01.TIC/X", nullptr, platform::kPathNotFound},
      {"/SRV/FIDO/INBOUND/UTILS02.TIC", nullptr, platform::kFileNotFound},
      {"/SRV/FIDO/INBOUND/*.TIC", nullptr, platform::kFileNotFound},
      {"/SRV/FIDO/INBOUND", nullptr, platform::kAccessDenied},
      {"D:\\BBS\\UTILS.DIR", nullptr, platform::kInvalidDrive},
      {"", nullptr, platform::kPathNotFound},  // resolved as a name to be made: no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Declared outside the lambda so that the lines outlive the call that FailureOf makes; when
    // the call fails they stay empty, and rows without content do not look at them.
    std::vector<std::string> lines;
    EXPECT_EQ(FailureOf([&] { lines = LinesOf(c.path); }), c.failure);
    if (c.content != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.content});
    }
  }
}

// The spelling is corrected part by part as far as entries exist. In "/SRV//BBS\\C/BBS/NEW.BAK"
// the folders take their real case, the doubled slash and the backslash stay as given, and
// NEW.BAK, which does not exist, is left alone. A drive prefix stays a prefix and is not replaced
// by the drive's folder; a drive that was not set gives no spelling.
TEST_F(DosFilesTest, RealSpellingKeepsSeparatorsAndMissingParts) {
  fs_.AddFile("/srv/bbs/c/Bbs/Utils.dir", "dir");
  files_.SetDrive('C', "/srv/bbs/c");
  EXPECT_EQ(files_.RealSpelling("C:\\BBS\\UTILS.DIR"), "C:\\Bbs\\Utils.dir");
  EXPECT_EQ(files_.RealSpelling("/SRV//BBS\\C/BBS/NEW.BAK"), "/srv//bbs\\c/Bbs/NEW.BAK");
  EXPECT_EQ(files_.RealSpelling("/SRV/NONE/BBS"), "/srv/NONE/BBS");
  EXPECT_EQ(files_.RealSpelling("E:\\X"), std::nullopt);
}

// The wanted spelling counts only for the last part, and only when it is the same name apart from
// case: "other.log" and an empty spelling are passed over, and the folder "Logs" does not displace
// the real "logs". A file already there keeps its own name, since a second one differing only in
// case would make later look-ups ambiguous.
TEST_F(DosFilesTest, CreatedFileTakesTheUsersSpellingOrTheExistingName) {
  struct Case {
    const char* existing;  // nullptr: none
    const char* path;
    const char* spelling;
    const char* created;
  };
  const Case cases[] = {
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "/bbs/Logs/Zandrel.log", "/bbs/logs/Zandrel.log"},
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "/bbs/logs/other.log", "/bbs/logs/ZANDREL.LOG"},
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "", "/bbs/logs/ZANDREL.LOG"},
      {"/bbs/logs/zandrel.LOG", "/BBS/LOGS/ZANDREL.LOG", "/bbs/logs/Zandrel.log",
       "/bbs/logs/zandrel.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    MemoryPlatform fs;
    DosFiles files(fs);
    fs.AddFolder("/bbs/logs");
    // The old line has to be gone afterwards: creating over an existing file empties it, so the
    // expected content is the same in each row.
    if (c.existing != nullptr) fs.AddFile(c.existing, "old line\r\n");
    auto writer = CreateText(files, c.path, c.spelling);
    writer->WriteLine("new");
    writer->Close();
    EXPECT_EQ(fs.FilePaths(), std::vector<std::string>{c.created});
    EXPECT_EQ(fs.Contents(c.created), "new\r\n");
  }
}

TEST_F(DosFilesTest, CreateFailsOnMissingFolderAndReadOnlyFile) {
  fs_.AddFile("/bbs/READ.ONLY", "keep");
  fs_.SetReadOnly("/bbs/READ.ONLY");
  // Creating a file does not create the folders on its way. The read-only file must also come
  // through with its content, so the refusal has to come before anything is emptied.
  EXPECT_EQ(FailureOf([&] { CreateText(files_, "/NONE/TEMP.OUT"); }), platform::kPathNotFound);
  EXPECT_EQ(FailureOf([&] { CreateText(files_, "/BBS/READ.ONLY"); }), platform::kAccessDenied);
  // The name of a folder is refused with the same number as a read-only file, here through the
  // record calls instead of the text ones.
  EXPECT_EQ(FailureOf([&] { CreateRecords(files_, "/BBS", 147); }), platform::kAccessDenied);
  ResolvedName none;
  EXPECT_NE(files_.Resolve("", none), platform::kOk);
  EXPECT_EQ(fs_.Contents("/bbs/READ.ONLY"), "keep");
}

// The result is sorted by upper-cased name, whatever order the platform lists in. Long names are
// returned whole, not cut to the DOS length, and still match the pattern.
TEST_F(DosFilesTest, SearchFindsFoldersWithSizeZeroInUpperCasedOrder) {
  fs_.AddFile("/in/b.tic", "bb");
  fs_.AddFile("/in/a.tic", "a");
  fs_.AddFile("/in/A.TIC", "AAA");
  fs_.AddFile("/in/LongerThanTwelve.Tic", "x");
  fs_.AddFile("/in/_first.tic", "x");
  fs_.AddFile("/in/utils.zip", "x");
  // Adding this file also makes the folder Sub.tic, which matches the pattern itself; inner.tic
  // matches too but must not turn up, because a search stays in one folder.
  fs_.AddFile("/in/Sub.tic/inner.tic", "x");
  const std::vector<DirEntry> found = files_.FindFiles("/IN/*.TIC");
  std::vector<std::string> names;
  for (const DirEntry& entry : found) names.push_back(std::string(entry.name()));
  // '_' sorts after the letters once they are upper case; ties go by raw bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TIC", "a.tic", "b.tic", "LongerThanTwelve.Tic",
                                             "Sub.tic", "_first.tic"}));
  // Stops the test here if the count is wrong, since the lines below index into the result. Size 3
  // at index 0 shows that "A.TIC" (holding "AAA") came before "a.tic" (one byte).
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].size, 3u);
  EXPECT_TRUE(found[4].is_folder);
  EXPECT_EQ(found[4].size, 0u);
}

// Without a wildcard the result holds at most one entry, even where two names match apart from
// case: the exact spelling if it exists, otherwise the first in byte order. What cannot be
// searched, such as a missing folder, an unset drive or an empty pattern, gives an empty result
// instead of a failure.
TEST_F(DosFilesTest, SearchWithoutWildcardFindsOneEntryOrNothing) {
  fs_.AddFile("/in/newutil.zip", "zip");
  fs_.AddFile("/in/NEWUTIL.ZIP", "ZIP");
  fs_.AddFolder("/bbs/utils");
  files_.SetDrive('C', "/bbs");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/in/NewUtil.Zip", {"NEWUTIL.ZIP"}},
      {"/in/newutil.zip", {"newutil.zip"}},
      {"C:\\UTILS", {"utils"}},  // a folder counts as found
      {"/in/missing.zip", {}},
      {"/none/newutil.zip", {}},
      {"/i?/newutil.zip", {}},  // wildcards only in the last component
      {"/in/", {}},
      {"/in/..", {}},
      {"Q:\\*.*", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(NamesFound(c.pattern), c.names);
  }
}

TEST_F(DosFilesTest, TwoSearchesDoNotDisturbEachOther) {
  fs_.AddFile("/in/ONE.TIC", "1");
  fs_.AddFile("/in/TWO.TIC", "2");
  fs_.AddFile("/in/one.zip", "z");
  fs_.AddFile("/in/two.zip", "zz");
  std::vector<std::string> seen;
  // The result is a finished vector that lives as long as the loop, so the searches and the new
  // files inside the loop can neither move the scan on nor add to it.
  for (const DirEntry& ticket : files_.FindFiles("/IN/*.TIC")) {
    // A reader's look-up and search in the middle of the scan, and a file made meanwhile.
    const std::string name(ticket.name());
    // Keeps what stands before the first dot: for "ONE.TIC" the dot is at 3, which gives
    // "ONE.ZIP".
    const std::string zip = name.substr(0, name.find('.')) + ".ZIP";
    const auto looked_up = files_.LookUpName("/IN/", zip);
    ASSERT_TRUE(looked_up.has_value());
    EXPECT_EQ(NamesFound("/IN/*.ZIP"), (std::vector<std::string>{"one.zip", "two.zip"}));
    // Makes "ONE.TIC.TIC" and later "TWO.TIC.TIC", which match the pattern being scanned. A scan
    // that read the folder as it went could return them; here they show only in the search after
    // the loop, which counts four.
    CreateText(files_, "/IN/" + name + ".TIC")->Close();
    seen.push_back(name + " " + std::string(looked_up->name()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ONE.TIC one.zip", "TWO.TIC two.zip"}));
  EXPECT_EQ(NamesFound("/IN/*.TIC").size(), 4u);
}

// The name must be one plain entry of the folder. Wildcards, separators, a drive prefix, "." and
// "..", and an empty name find nothing, even where an entry would fit if they were interpreted.
TEST_F(DosFilesTest, LookUpNameComparesLiterally) {
  fs_.AddFile("/in/newutil.zip", "zip");
  fs_.AddFile("/in/X", "x");
  // Where "../X" from /in would lead, so that those rows fail because the name is refused and not
  // because there is nothing to find. The file really named "*.ZIP" does the same for the wildcard
  // row.
  fs_.AddFile("/X", "outside");
  fs_.AddFile("/in/*.ZIP", "a file really named so");
  // An empty folder argument means the current folder, which is how the third row finds its file.
  fs_.SetCurrentFolder("/in");
  struct Case {
    const char* folder;
    const char* name;
    const char* found;  // nullptr: not found
  };
  const Case cases[] = {
      {"/IN/", "NEWUTIL.ZIP", "newutil.zip"},
      {"\\IN\\", "newutil.zip", "newutil.zip"},
      {"", "NewUtil.Zip", "newutil.zip"},
      {"/IN/", "NEWUTIL.ZI?", nullptr},
      {"/IN/", "..\\X", nullptr},
      {"/IN/", "../X", nullptr},
      {"/IN/", "*.ZIP", nullptr},
      {"/IN/", "A/B", nullptr},
      {"/IN/", "C:X", nullptr},
      {"/IN/", ".", nullptr},
      {"/IN/", "..", nullptr},
      {"/IN/", "", nullptr},
      {"/OUT/", "X", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + c.name);
    const auto entry = files_.LookUpName(c.folder, c.name);
    if (c.found == nullptr) {
      EXPECT_FALSE(entry.has_value());
    } else {
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->name(), c.found);
      EXPECT_EQ(entry->size, 3u);
    }
  }
}

TEST_F(DosFilesTest, EachFolderIsListedOncePerRunAndKeptCurrentByItsChanges) {
  fs_.AddFile("/srv/In/A.TIC", "a");
  fs_.AddFile("/srv/In/a.zip", "z");
  for (int i = 0; i < 3; ++i) {
    files_.FindFiles("/SRV/IN/*.TIC");
    files_.LookUpName("/SRV/IN/", "A.ZIP");
    OpenText(files_, "/SRV/IN/A.TIC")->Close();
    // Opened for writing as a received file is measured, but not written.
    OpenRecords(files_, "/SRV/IN/A.ZIP", 128)->Close();
  }
  // Resolving "/SRV/IN/..." goes down from the root, so each folder on the way is listed, but only
  // in the first round. Opening A.ZIP for records and closing it unwritten must not make the
  // listing stale either.
  EXPECT_EQ(fs_.listed, (std::vector<std::string>{"/", "/srv", "/srv/In"}));

  // Written through an existing file: the next search sees the new size.
  platform::Status error = platform::kOk;
  auto writer = TryAppendText(files_, "/SRV/IN/A.TIC", "", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("b");
  writer->Close();
  // "a" and the appended "b" with its CR LF make 1 + 3 = 4 bytes.
  EXPECT_EQ(files_.FindFiles("/SRV/IN/A.TIC").at(0).size, 4u);
  // Starts the count afresh. The creating, replacing, removing and linking that follow must be
  // entered in the kept listing, so the check further down expects no folder to have been listed
  // at all.
  fs_.listed.clear();

  CreateText(files_, "/SRV/IN/B.TIC")->Close();
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "B.TIC"}));
  ReplaceFile(files_, "/SRV/IN/B.TIC", "/SRV/IN/C.TIC");
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "C.TIC"}));
  RemoveQuietly(files_, "/SRV/IN/C.TIC");
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC"}));
  ASSERT_TRUE(LinkFile(files_, "/SRV/IN/A.TIC", "/SRV/IN/D.TIC"));
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "D.TIC"}));
  // A second name for the same file has the same size, the 4 bytes of A.TIC, and not the size of a
  // new empty file.
  EXPECT_EQ(files_.FindFiles("/SRV/IN/D.TIC").at(0).size, 4u);
  // A file renamed over another keeps the new content's size.
  CreateText(files_, "/SRV/IN/E.TIC")->Close();
  ReplaceFile(files_, "/SRV/IN/E.TIC", "/SRV/IN/A.TIC");
  // E.TIC was empty, so A.TIC must now show 0 and no longer 4: on a replace the size goes with the
  // source and the name with the target.
  EXPECT_EQ(files_.FindFiles("/SRV/IN/A.TIC").at(0).size, 0u);
  EXPECT_EQ(fs_.listed, std::vector<std::string>{});

  // A change that failed leaves the folder unknown: it is listed again.
  fs_.FailPath("/srv/In/A.TIC", platform::kAccessDenied);
  RemoveQuietly(files_, "/SRV/IN/A.TIC");
  fs_.ClearFailures();
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "D.TIC"}));
  EXPECT_EQ(fs_.listed, std::vector<std::string>{"/srv/In"});
}

// What another process changes in a folder shows once its lock is taken, and only then: the
// lock lists the folder once.
TEST_F(DosFilesTest, ALockListsItsFolderOnceAndShowsWhatOthersChanged) {
  fs_.AddFile("/bbs/utils.dir", "x");
  EXPECT_EQ(NamesFound("/BBS/*.DIR"), (std::vector<std::string>{"utils.dir"}));
  ASSERT_EQ(fs_.Rename("/bbs/utils.dir", "/bbs/UTILS.DIR"), platform::kOk);  // another run
  // The rename went straight to the platform, past files_, so the kept listing still has the old
  // spelling. The same search after the lock gives the new one.
  EXPECT_EQ(NamesFound("/BBS/*.DIR"), (std::vector<std::string>{"utils.dir"}));
  // Cleared after the first search, so that what is counted below comes from taking the lock and
  // from the search that then relies on its listing.
  fs_.listed.clear();
  std::unique_ptr<platform::HeldLock> lock;
  ASSERT_EQ(files_.Lock(Named(files_, "/BBS/UTILS.DIR"), LockScope::kHoldingFolder,
                        std::chrono::milliseconds{0}, lock),
            platform::kOk);
  EXPECT_EQ(NamesFound("/BBS/*.DIR"), (std::vector<std::string>{"UTILS.DIR"}));
  EXPECT_EQ(fs_.listed, std::vector<std::string>{"/bbs"});
}

// Lists names only, as the POSIX platform does, and records the entries that are read.
class NamesOnlyPlatform : public MemoryPlatform {
 public:
  // Replaces each entry by a new one with only the name set and complete false. The size and date
  // known to the base class are lost on purpose: a caller that uses them without ReadEntry gets
  // default values and fails the test.
  platform::Status ListFolder(const std::string& folder,
                              std::vector<platform::NativeEntry>& out) override {
    const platform::Status error = MemoryPlatform::ListFolder(folder, out);
    for (platform::NativeEntry& entry : out) {
      platform::NativeEntry name_only;
      name_only.name = entry.name;
      name_only.complete = false;
      entry = name_only;
    }
    return error;
  }
  // Notes the name before deciding whether it can be read, so that refused requests are counted
  // too.
  platform::Status ReadEntry(const std::string& folder, platform::NativeEntry& entry) override {
    read.push_back(entry.name);
    if (unreadable.contains(entry.name)) return platform::kFileNotFound;
    std::vector<platform::NativeEntry> all;
    // Calls the base class by name. A plain ListFolder would reach the override above and bring
    // back entries without size or date.
    MemoryPlatform::ListFolder(folder, all);
    for (const platform::NativeEntry& full : all) {
      if (full.name == entry.name) entry = full;
    }
    return platform::kOk;
  }
  // Bare names in the order asked, without their folder: "in" in the expected list is the folder
  // itself, read as an entry of the root.
  std::vector<std::string> read;
  std::set<std::string> unreadable;
};

TEST(DosFilesNamesOnlyTest, ReadsOnlyTheEntriesAskedAboutAndPassesOverUnreadableOnes) {
  NamesOnlyPlatform fs;
  // Fifty entries that no pattern below matches. One of them in fs.read would mean that a search
  // had read details for names it could have ruled out by name alone.
  for (int i = 0; i < 50; ++i) fs.AddFile("/in/old" + std::to_string(i) + ".pkt", "x");
  fs.AddFile("/in/A.TIC", "ticket", {1995, 6, 15});
  fs.AddFile("/in/B.ZIP", "a link that leads nowhere");
  fs.AddFile("/in/b.zip", "received", {1996, 7, 4});
  fs.unreadable = {"B.ZIP"};
  DosFiles files(fs);

  const std::vector<DirEntry> tickets = files.FindFiles("/IN/*.TIC");
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].size, 6u);
  EXPECT_EQ(tickets[0].date.year, 1995);
  // "B.ZIP" is the exact match but cannot be read, so the look-up goes on to "b.zip" as if the
  // first were not there. FindFiles and OpenText below pass over it in the same way.
  const std::optional<DirEntry> received = files.LookUpName("/IN/", "B.ZIP");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->name(), "b.zip");
  EXPECT_EQ(received->size, 8u);
  EXPECT_EQ(received->date.day, 4);
  EXPECT_EQ(files.FindFiles("/IN/B.*").size(), 1u);
  EXPECT_EQ(OpenText(files, "/in/B.ZIP")->ReadLine(), "received");
  // The unreadable one is asked again each time: what it leads to may appear meanwhile.
  std::sort(fs.read.begin(), fs.read.end());
  // B.ZIP appears three times, once each for the look-up, the search for "B.*" and the opening,
  // while what could be read was read once and kept. The sort makes the check independent of the
  // order of reading and puts capitals first.
  EXPECT_EQ(fs.read, (std::vector<std::string>{"A.TIC", "B.ZIP", "B.ZIP", "B.ZIP", "b.zip", "in"}));
}

TEST_F(DosFilesTest, ReplaceFileKeepsTheTargetsSpelling) {
  fs_.AddFile("/bbs/utils.dir", "old");
  fs_.AddFile("/bbs/UTILS.TMP", "new");
  // Fills the listing beforehand, so that the replace has to find its target's spelling in it and
  // keep it up to date.
  files_.FindFiles("/BBS/*.*");
  ReplaceFile(files_, "/BBS/UTILS.TMP", "/BBS/UTILS.DIR");
  EXPECT_EQ(fs_.FilePaths(), std::vector<std::string>{"/bbs/utils.dir"});
  EXPECT_EQ(fs_.Contents("/bbs/utils.dir"), "new");
  EXPECT_EQ(files_.FindFiles("/BBS/UTILS.DIR").at(0).size, 3u);
  // A missing source is reported by ReplaceFile, whereas RemoveQuietly lets a missing file pass.
  // The target must survive the failed replace, as the removal that follows is what empties the
  // folder.
  EXPECT_EQ(FailureOf([&] { ReplaceFile(files_, "/BBS/NONE.TMP", "/BBS/UTILS.DIR"); }),
            platform::kFileNotFound);
  RemoveQuietly(files_, "/BBS/NONE.TMP");
  RemoveQuietly(files_, "/BBS/UTILS.DIR");
  EXPECT_TRUE(fs_.FilePaths().empty());
}

TEST_F(DosFilesTest, LinkFileGivesASecondNameOrSaysItCannot) {
  fs_.AddFile("/bbs/Utils.Dir", "old");
  files_.FindFiles("/BBS/*.*");
  // The last argument is the spelling for the new name, used as in creating a file: the link
  // appears as "Utils.Bak" although it was asked for in capitals.
  EXPECT_TRUE(LinkFile(files_, "/BBS/UTILS.DIR", "/BBS/UTILS.BAK", "/bbs/Utils.Bak"));
  EXPECT_TRUE(fs_.SameFile("/bbs/Utils.Dir", "/bbs/Utils.Bak"));
  EXPECT_EQ(files_.FindFiles("/BBS/UTILS.BAK").at(0).size, 3u);  // the listing is new
  SyncFolderOf(files_, "/BBS/UTILS.BAK");

  // Only kCannotLink is answered with false, which lets a caller choose another way; a full disk
  // or a missing source is a real failure and is raised.
  fs_.FailLinks(platform::kCannotLink);
  EXPECT_FALSE(LinkFile(files_, "/BBS/UTILS.DIR", "/BBS/UTILS.B$$"));
  fs_.FailLinks(platform::kDiskFull);
  EXPECT_EQ(FailureOf([&] { LinkFile(files_, "/BBS/UTILS.DIR", "/BBS/UTILS.B$$"); }),
            platform::kDiskFull);
  fs_.ClearFailures();
  EXPECT_EQ(FailureOf([&] { LinkFile(files_, "/BBS/NONE.DIR", "/BBS/NONE.BAK"); }),
            platform::kFileNotFound);
  EXPECT_EQ(FailureOf([&] { SyncFolderOf(files_, "/NONE/UTILS.DIR"); }), platform::kPathNotFound);
  // Neither of the refused links may leave a "UTILS.B$$" behind.
  EXPECT_EQ(fs_.FilePaths(), (std::vector<std::string>{"/bbs/Utils.Bak", "/bbs/Utils.Dir"}));
}

constexpr std::uint32_t kOther = 1234;  // a user the program does not run as

// A name that is written is written where the link standing there leads, when the link is the
// program's user's or root's; the link stays. Anyone else's is refused with 5.
TEST_F(DosFilesTest, WrittenNamesFollowOwnAndRootsLinksAndRefuseOthers) {
  struct Case {
    const char* what;
    std::function<void(MemoryPlatform&)> links;  // at /bbs/TEMP.OUT
    platform::Status failure;
    const char* written;  // where "new" lands
  };
  // The third argument of AddLink is the owner, 0 for root; left out, it is the program's own
  // user. A relative target counts from the folder of the link, so "../share/a.txt" in /bbs is
  // /share/a.txt.
  const Case cases[] = {
      {"own link, absolute",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/a.txt"); }, platform::kOk,
       "/share/a.txt"},
      {"root's link, relative",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "../share/a.txt", 0); }, platform::kOk,
       "/share/a.txt"},
      {"a chain of own links",
       [](MemoryPlatform& fs) {
         fs.AddLink("/bbs/TEMP.OUT", "mid");
         fs.AddLink("/bbs/mid", "/share/a.txt");
       },
       platform::kOk, "/share/a.txt"},
      {"own link that leads nowhere yet: its target is made",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/new.txt"); }, platform::kOk,
       "/share/new.txt"},
      {"another user's link",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/a.txt", kOther); },
       platform::kAccessDenied, nullptr},
      {"another user's link behind an own one",
       [](MemoryPlatform& fs) {
         // The first link would be allowed by itself. The owner has to be checked at each step of
         // the chain, or another user's link could be reached through one's own.
         fs.AddLink("/bbs/TEMP.OUT", "mid");
         fs.AddLink("/bbs/mid", "/share/a.txt", kOther);
       },
       platform::kAccessDenied, nullptr},
      {"a loop", [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "TEMP.OUT"); },
       platform::kAccessDenied, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fs;
    DosFiles files(fs);
    fs.AddFile("/share/a.txt", "old");
    c.links(fs);
    // The writer is a temporary that is gone at the end of the statement, so the content can be
    // compared on the next lines. In the refused rows CreateText fails before there is a writer.
    EXPECT_EQ(FailureOf([&] { CreateText(files, "/BBS/TEMP.OUT")->WriteLine("new"); }), c.failure);
    EXPECT_TRUE(fs.IsLink("/bbs/TEMP.OUT"));
    if (c.written != nullptr) {
      EXPECT_EQ(fs.Contents(c.written), "new\r\n");
      EXPECT_EQ(WritingTarget(files, "/BBS/TEMP.OUT"), c.written);
    } else {
      EXPECT_EQ(fs.Contents("/share/a.txt"), "old");
      EXPECT_EQ(WritingTarget(files, "/BBS/TEMP.OUT"), std::nullopt);
    }
  }
}

// What FindFiles gives nothing for alike, and what a write would meet: asked, never tried.
TEST_F(DosFilesTest, SaysWhatASearchOrAWriteWouldMeetWithoutChangingAnything) {
  fs_.AddFile("/in/A.TIC", "a");
  fs_.AddFolder("/unreadable");
  fs_.FailPath("/unreadable", platform::kAccessDenied);
  fs_.AddFile("/bbs/utils.dir", "d");
  fs_.AddFile("/bbs/locked.dir", "d");
  fs_.SetReadOnly("/bbs/locked.dir");
  fs_.AddFile("/closed/games.dir", "d");
  fs_.SetReadOnly("/closed");
  fs_.AddLink("/bbs/games.dir", "/closed/games.dir");
  fs_.AddLink("/bbs/theirs.dir", "/bbs/utils.dir", kOther);
  files_.SetDrive('C', "/bbs");
  // Set, but to a folder that does not exist: this gives path not found, while E, which is not
  // set, gives an invalid drive.
  files_.SetDrive('D', "/gone");
  const std::vector<std::string> before = fs_.FilePaths();
  struct Case {
    const char* path;
    // What CheckSearch, CheckWrite and CheckWriteBeside answer in turn: searching the path,
    // writing to the file itself, and making a new file in the folder where the write would land.
    platform::Status search, write, beside;
  };
  // The answers differ on purpose. For C:\LOCKED.DIR the file refuses a write but its folder takes
  // a new name; for C:\GAMES.DIR it is the other way round, as the link leads to a writable file
  // in a read-only folder. A write answered with file not found while "beside" is kOk means the
  // name is still free to be made.
  const Case cases[] = {
      {"/IN/*.TIC", platform::kOk, platform::kFileNotFound, platform::kOk},
      {"/IN/A.TIC", platform::kOk, platform::kOk, platform::kOk},
      {"/NONE/*.TIC", platform::kPathNotFound, platform::kPathNotFound, platform::kPathNotFound},
      {"/IN/A.TIC/*.TIC", platform::kPathNotFound, platform::kPathNotFound,
       platform::kPathNotFound},
      {"/UNREADABLE/*.TIC", platform::kAccessDenied, platform::kAccessDenied,
       platform::kAccessDenied},
      {"C:\\UTILS.DIR", platform::kOk, platform::kOk, platform::kOk},
      {"C:\\LOCKED.DIR", platform::kOk, platform::kAccessDenied, platform::kOk},
      {"C:\\NEW.DIR", platform::kOk, platform::kFileNotFound, platform::kOk},
      // Beside its target, in a folder that takes no new name.
      {"C:\\GAMES.DIR", platform::kOk, platform::kOk, platform::kAccessDenied},
      {"C:\\THEIRS.DIR", platform::kOk, platform::kAccessDenied, platform::kAccessDenied},
      {"D:\\*.*", platform::kPathNotFound, platform::kPathNotFound, platform::kPathNotFound},
      {"E:\\*.*", platform::kInvalidDrive, platform::kInvalidDrive, platform::kInvalidDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files_.CheckSearch(c.path), c.search);
    EXPECT_EQ(CheckWrite(files_, c.path), c.write);
    EXPECT_EQ(CheckWriteBeside(files_, c.path), c.beside);
  }
  EXPECT_EQ(fs_.FilePaths(), before);
  EXPECT_TRUE(fs_.OpenedPaths().empty());
}

TEST_F(DosFilesTest, AppendOpenAndReplaceFollowTheSameRule) {
  fs_.AddFile("/logs/real.log", "old\r\n");
  fs_.AddLink("/bbs/OWN.LOG", "/logs/real.log");
  fs_.AddLink("/bbs/OTHER.LOG", "/logs/real.log", kOther);
  fs_.AddFile("/lists/utils.dir", "old");
  fs_.AddLink("/bbs/UTILS.DIR", "../lists/utils.dir");
  platform::Status error = platform::kOk;
  TryAppendText(files_, "/BBS/OWN.LOG", {}, error)->WriteLine("new");
  EXPECT_EQ(fs_.Contents("/logs/real.log"), "old\r\nnew\r\n");
  // The Try form gives no writer and puts the reason in error, where OpenRecords below raises it.
  EXPECT_EQ(TryAppendText(files_, "/BBS/OTHER.LOG", {}, error), nullptr);
  EXPECT_EQ(error, platform::kAccessDenied);
  EXPECT_EQ(FailureOf([&] { OpenRecords(files_, "/BBS/OTHER.LOG", 1); }), platform::kAccessDenied);

  // Replaced at the target, beside which the new file was made; the link stays.
  const std::optional<std::string> target = WritingTarget(files_, "/BBS/UTILS.DIR");
  ASSERT_EQ(target, "/lists/utils.dir");
  CreateText(files_, "/lists/utils.$$$")->WriteText("new");
  // Given the resolved target and not the link's name, because a rename onto a link replaces the
  // link itself. The new file lies in the target's folder, so the rename stays within one folder.
  ReplaceFile(files_, "/lists/utils.$$$", *target);
  EXPECT_TRUE(fs_.IsLink("/bbs/UTILS.DIR"));
  EXPECT_EQ(fs_.Contents("/lists/utils.dir"), "new");
  EXPECT_FALSE(fs_.Exists("/lists/utils.$$$"));
  // Names only read follow any link; a name removed is the link itself.
  EXPECT_EQ(OpenText(files_, "/BBS/OTHER.LOG")->ReadLine(), "old");
  RemoveQuietly(files_, "/BBS/OTHER.LOG");
  EXPECT_FALSE(fs_.Exists("/bbs/OTHER.LOG"));
  EXPECT_TRUE(fs_.Exists("/logs/real.log"));
  // With nothing at the name there is no link to follow: the answer is the folder as really
  // spelled and the new name as given.
  EXPECT_EQ(WritingTarget(files_, "/BBS/NEW.TXT"), "/bbs/NEW.TXT");
}

TEST_F(DosFilesTest, PlatformFailuresReachFailRunWithTheirNumber) {
  struct Case {
    const char* name;
    std::function<void(MemoryPlatform&)> inject;
    std::function<void(DosFiles&)> action;
    platform::Status failure;
  };
  // The rows that use FailOperation count platform calls from the moment of injection, so they
  // depend on how many calls an opening or creating makes. A change that adds or saves one moves
  // the fault to another step, and the number must then be adjusted.
  const Case cases[] = {
      {"open refused",
       [](MemoryPlatform& fs) { fs.FailPath("/bbs/utils.dir", platform::kTooManyOpenFiles); },
       [](DosFiles& files) { OpenRecords(files, "/BBS/UTILS.DIR", 147); },
       platform::kTooManyOpenFiles},
      {"listing fails", [](MemoryPlatform& fs) { fs.FailPath("/bbs", platform::kGeneralFailure); },
       [](DosFiles& files) { OpenText(files, "/BBS/UTILS.DIR"); }, platform::kGeneralFailure},
      {"size unknown",
       [](MemoryPlatform& fs) { fs.FailOperation(fs.OperationCount() + 4, platform::kReadFault); },
       [](DosFiles& files) { OpenRecords(files, "/BBS/UTILS.DIR", 147); }, platform::kReadFault},
      {"disk full on close", [](MemoryPlatform& fs) { fs.FailWrites(platform::kDiskFull); },
       [](DosFiles& files) {
         // FailWrites leaves creating the file alone, so the failure must come from the record, at
         // the latest when the file is closed. An error met there must not be lost.
         auto out = CreateRecords(files, "/BBS/NEW.DIR", 147);
         out->Append(RecordOf(1));
         out->Close();
       },
       platform::kDiskFull},
      {"disk full on a text line", [](MemoryPlatform& fs) { fs.FailWrites(platform::kDiskFull); },
       [](DosFiles& files) {
         auto out = CreateText(files, "/BBS/TEMP.OUT");
         out->WriteLine("x");
         out->Close();
       },
       platform::kDiskFull},
      {"sync fails",  // four operations to create, then the write and the sync
       [](MemoryPlatform& fs) { fs.FailOperation(fs.OperationCount() + 6, platform::kWriteFault); },
       [](DosFiles& files) {
         auto out = CreateRecords(files, "/BBS/NEW.DIR", 147);
         out->Append(RecordOf(1));
         out->Sync();
       },
       platform::kWriteFault},
      {"rename refused",
       [](MemoryPlatform& fs) { fs.FailPath("/bbs/utils.dir", platform::kAccessDenied); },
       [](DosFiles& files) { ReplaceFile(files, "/BBS/OTHER.DIR", "/BBS/UTILS.DIR"); },
       platform::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform fs;
    fs.AddFile("/bbs/utils.dir", BytesOf(RecordOf(0)));
    fs.AddFile("/bbs/other.dir", "");
    DosFiles files(fs);
    // Injected after the files are planted but before the first call through DosFiles: no listing
    // is kept yet, so a fault on the folder /bbs still strikes.
    c.inject(fs);
    EXPECT_EQ(FailureOf([&] { c.action(files); }), c.failure);
  }
}

}  // namespace
}  // namespace zandrel::dos
