/*
 * Checks DosFiles, which opens, finds, creates, replaces and links files under DOS-style paths,
 * against in-memory platforms whose real names, contents and failures the tests control. A typical
 * test fills the platform, acts through DosFiles with names in another case, and then looks at the
 * platform directly for the bytes and spellings that resulted. Failures come back either as a
 * RunFailed exception, which FailureOf turns into a number, or through an error argument of the
 * calls that report instead of ending the run. Two platform subclasses record listings and entry
 * reads, to show how much work DosFiles passes down. Readers and writers buffer, so file contents
 * are checked after a flush, a close or destruction.
 */
#include "platform/dos_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/memory_platform.h"

namespace zandrel::platform {
namespace {

using zandrel::testing::MemoryPlatform;

// The failure number with which `body` ended the run, or 0 when it returned.
template <typename Body>
int FailureOf(Body&& body) {
  // Success gives 0, the same value as kOk, so tables can put kOk in their failure column. An
  // exception of another type is not caught and fails the test.
  try {
    body();
  } catch (const RunFailed& failure) {
    return failure.failure_number;
  }
  return 0;
}

// Counts the folder listings that reach the file system.
class ListingSpy : public MemoryPlatform {
 public:
  ErrorNumber ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override {
    // Noted before the call is passed on, so a listing that fails is counted as well.
    listed.push_back(folder);
    return MemoryPlatform::ListFolder(folder, out);
  }
  // Folders in the order asked for, in the spelling DosFiles passed. Tests clear it to count from
  // a later point.
  std::vector<std::string> listed;
};

class DosFilesTest : public ::testing::Test {
 protected:
  // Every line of a file as the text reader gives them, to its end.
  std::vector<std::string> LinesOf(std::string_view path) {
    std::vector<std::string> lines;
    auto reader = files_.OpenText(path);
    while (!reader->AtEnd()) lines.push_back(reader->ReadLine());
    return lines;
  }

  std::vector<std::string> NamesFound(std::string_view pattern) {
    std::vector<std::string> names;
    for (const DirEntry& entry : files_.FindFiles(pattern)) names.push_back(entry.name);
    return names;
  }

  // Declared before files_, which is constructed with a reference to it; members are destroyed in
  // reverse order, so the platform also outlives its user.
  ListingSpy fs_;
  DosFiles files_{fs_};
};

TEST_F(DosFilesTest, ResolvesPathsWithoutRegardToCase) {
  // The three spellings of one name test the choice among them: an exact match wins, and otherwise
  // the first in byte order. Capitals come before small letters in ASCII, so "sAME.txt" opens
  // SAME.TXT.
  fs_.AddFile("/srv/Fido/inbound/Utils01.tic", "ticket");
  fs_.AddFile("/srv/Fido/inbound/SAME.TXT", "upper");
  fs_.AddFile("/srv/Fido/inbound/Same.txt", "mixed");
  fs_.AddFile("/srv/Fido/inbound/same.txt", "lower");
  fs_.AddFile("/srv/bbs/c/Bbs/Utils.dir", "dir");
  fs_.AddFile("/home/sysop/zandrel.cfg", "cfg");
  fs_.SetCurrentFolder("/home/sysop");
  // The root itself is given in the wrong case, so it too has to be matched against the real
  // folders before C:\BBS can be found below /srv/bbs/c.
  files_.SetDrive('c', "/SRV/BBS/C");  // as the configuration hands it over, upper-cased

  struct Case {
    const char* path;
    const char* content;  // what the file holds, when it opens
    ErrorNumber failure;
  };
  // The failures follow where the path breaks off: a missing folder on the way, or a file used as
  // one, gives kPathNotFound; a missing last part gives kFileNotFound; a folder opened as a file
  // gives kAccessDenied. A wildcard is not expanded when opening, so *.TIC counts as a missing
  // file. "c:bbs" without a slash is taken from the root of the drive.
  const Case cases[] = {
      {"/SRV/FIDO/INBOUND/UTILS01.TIC", "ticket", kOk},
      {"\\srv\\fido/INBOUND\\utils01.TIC", "ticket", kOk},
      {"/srv/Fido/inbound/same.txt", "lower", kOk},
      {"/srv/Fido/inbound/Same.txt", "mixed", kOk},
      {"/SRV/FIDO/INBOUND/SAME.TXT", "upper", kOk},
      {"/srv/Fido/inbound/sAME.txt", "upper", kOk},  // none exact: first in byte order
      {"ZANDREL.CFG", "cfg", kOk},
      {".\\Zandrel.Cfg", "cfg", kOk},
      {"..\\SYSOP\\ZANDREL.CFG", "cfg", kOk},
      {"/SRV/FIDO/../FIDO/./INBOUND/UTILS01.TIC", "ticket", kOk},
      {"C:\\BBS\\UTILS.DIR", "dir", kOk},
      {"c:bbs/utils.dir", "dir", kOk},
      {"C:\\..\\..\\BBS\\UTILS.DIR", "dir", kOk},  // ".." never leaves the drive
      {"/SRV/FIDO/OUTBOUND/UTILS01.TIC", nullptr, kPathNotFound},
      {"/SRV/FIDO/INBOUND/UTILS01.TIC/X", nullptr, kPathNotFound},
      {"/SRV/FIDO/INBOUND/UTILS02.TIC", nullptr, kFileNotFound},
      {"/SRV/FIDO/INBOUND/*.TIC", nullptr, kFileNotFound},
      {"/SRV/FIDO/INBOUND", nullptr, kAccessDenied},
      {"D:\\BBS\\UTILS.DIR", nullptr, kInvalidDrive},
      {"", nullptr, kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> lines;
    // When the open fails `lines` stays empty, and such rows have no content to compare.
    EXPECT_EQ(FailureOf([&] { lines = LinesOf(c.path); }), c.failure);
    if (c.content != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.content});
    }
  }
}

TEST_F(DosFilesTest, RealSpellingKeepsSeparatorsAndMissingParts) {
  fs_.AddFile("/srv/bbs/c/Bbs/Utils.dir", "dir");
  files_.SetDrive('C', "/srv/bbs/c");
  // Just the case of letters is corrected: the drive prefix and backslashes stay, and the folder
  // behind the drive is not revealed.
  EXPECT_EQ(files_.RealSpelling("C:\\BBS\\UTILS.DIR"), "C:\\Bbs\\Utils.dir");
  EXPECT_EQ(files_.RealSpelling("/SRV//BBS\\C/BBS/NEW.BAK"), "/srv//bbs\\c/Bbs/NEW.BAK");
  // Once NONE is not found, the rest is left as given. BBS keeps its capitals although /srv/bbs
  // exists.
  EXPECT_EQ(files_.RealSpelling("/SRV/NONE/BBS"), "/srv/NONE/BBS");
  EXPECT_EQ(files_.RealSpelling("E:\\X"), std::nullopt);
}

TEST_F(DosFilesTest, CreatedFileTakesTheUsersSpellingOrTheExistingName) {
  struct Case {
    const char* existing;  // nullptr: none
    const char* path;
    const char* spelling;
    const char* created;
  };
  // The user's spelling counts when it is the same name apart from case, and then for the last
  // part alone: "/bbs/Logs/Zandrel.log" gives Zandrel.log inside the real folder logs. A spelling
  // of another file is ignored, and an existing file keeps its own name.
  const Case cases[] = {
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "/bbs/Logs/Zandrel.log", "/bbs/logs/Zandrel.log"},
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "/bbs/logs/other.log", "/bbs/logs/ZANDREL.LOG"},
      {nullptr, "/BBS/LOGS/ZANDREL.LOG", "", "/bbs/logs/ZANDREL.LOG"},
      {"/bbs/logs/zandrel.LOG", "/BBS/LOGS/ZANDREL.LOG", "/bbs/logs/Zandrel.log",
       "/bbs/logs/zandrel.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    // A fresh platform for each row, because a file made by one row would be the existing file of
    // the next.
    MemoryPlatform fs;
    DosFiles files(fs);
    fs.AddFolder("/bbs/logs");
    if (c.existing != nullptr) fs.AddFile(c.existing, "old line\r\n");
    auto writer = files.CreateText(c.path, c.spelling);
    writer->WriteLine("new");
    writer->Close();
    // The whole list is compared, so a second file that differs just in case would show. The
    // content check then proves that "old line" was emptied out.
    EXPECT_EQ(fs.FilePaths(), std::vector<std::string>{c.created});
    EXPECT_EQ(fs.Contents(c.created), "new\r\n");
  }
}

TEST_F(DosFilesTest, CreateFailsOnMissingFolderAndReadOnlyFile) {
  fs_.AddFile("/bbs/READ.ONLY", "keep");
  fs_.SetReadOnly("/bbs/READ.ONLY");
  EXPECT_EQ(FailureOf([&] { files_.CreateText("/NONE/TEMP.OUT"); }), kPathNotFound);
  EXPECT_EQ(FailureOf([&] { files_.CreateText("/BBS/READ.ONLY"); }), kAccessDenied);
  EXPECT_EQ(FailureOf([&] { files_.CreateRecords("/BBS", 147); }), kAccessDenied);
  // Starts as success so that the check below can tell that the call really set it. This variant
  // returns a null pointer where CreateText ends the run.
  ErrorNumber error = kOk;
  EXPECT_EQ(files_.TryCreateText("", "", error), nullptr);
  EXPECT_NE(error, kOk);
  EXPECT_EQ(fs_.Contents("/bbs/READ.ONLY"), "keep");
}

TEST_F(DosFilesTest, SearchFindsFoldersWithSizeZeroInUpperCasedOrder) {
  fs_.AddFile("/in/b.tic", "bb");
  fs_.AddFile("/in/a.tic", "a");
  fs_.AddFile("/in/A.TIC", "AAA");
  fs_.AddFile("/in/LongerThanTwelve.Tic", "x");
  fs_.AddFile("/in/_first.tic", "x");
  fs_.AddFile("/in/utils.zip", "x");
  // Creates the folder Sub.tic, whose name matches the pattern, with a file inside that matches
  // too. The folder is found as an entry and the search does not go down into it.
  fs_.AddFile("/in/Sub.tic/inner.tic", "x");
  const std::vector<DirEntry> found = files_.FindFiles("/IN/*.TIC");
  std::vector<std::string> names;
  for (const DirEntry& entry : found) names.push_back(entry.name);
  // '_' sorts after the letters once they are upper case; ties go by raw bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TIC", "a.tic", "b.tic", "LongerThanTwelve.Tic",
                                             "Sub.tic", "_first.tic"}));
  // An assertion, because the lines after it index the vector; entry 4 is the folder in the order
  // checked above.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].size, 3u);
  EXPECT_TRUE(found[4].is_folder);
  EXPECT_EQ(found[4].size, 0u);
}

TEST_F(DosFilesTest, SearchWithoutWildcardFindsOneEntryOrNothing) {
  fs_.AddFile("/in/newutil.zip", "zip");
  fs_.AddFile("/in/NEWUTIL.ZIP", "ZIP");
  fs_.AddFolder("/bbs/utils");
  files_.SetDrive('C', "/bbs");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // Two files match newutil.zip apart from case, yet one is returned, chosen as an open would
  // choose it. A missing folder or an unknown drive gives an empty result here, not a failure as
  // it does when opening.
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
  // FindFiles returns a finished vector that lives as long as the loop, so neither the searches
  // inside nor the files created inside can disturb the scan.
  for (const DirEntry& ticket : files_.FindFiles("/IN/*.TIC")) {
    // A reader's look-up and search in the middle of the scan, and a file made meanwhile.
    const std::string zip = ticket.name.substr(0, ticket.name.find('.')) + ".ZIP";
    const auto looked_up = files_.LookUpName("/IN/", zip);
    ASSERT_TRUE(looked_up.has_value());
    EXPECT_EQ(NamesFound("/IN/*.ZIP"), (std::vector<std::string>{"one.zip", "two.zip"}));
    // Makes ONE.TIC.TIC, which matches the pattern being scanned. It must not join the running
    // loop, but the search after the loop has to count it: two tickets and two new files make 4.
    files_.CreateText("/IN/" + ticket.name + ".TIC")->Close();
    seen.push_back(ticket.name + " " + looked_up->name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ONE.TIC one.zip", "TWO.TIC two.zip"}));
  EXPECT_EQ(NamesFound("/IN/*.TIC").size(), 4u);
}

TEST_F(DosFilesTest, LookUpNameComparesLiterally) {
  fs_.AddFile("/in/newutil.zip", "zip");
  fs_.AddFile("/in/X", "x");
  fs_.AddFile("/X", "outside");
  // With this file and /X present, a name treated as a path or a pattern would find something:
  // "..\X" would reach /X and "*.ZIP" would match. LookUpName has to refuse them instead.
  fs_.AddFile("/in/*.ZIP", "a file really named so");
  // An empty folder argument means the current folder, which is what makes the third row find its
  // file.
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
      EXPECT_EQ(entry->name, c.found);
      // The rows that succeed all find newutil.zip, whose content "zip" is 3 bytes long.
      EXPECT_EQ(entry->size, 3u);
    }
  }
}

TEST_F(DosFilesTest, EachFolderIsListedOncePerRunUntilChangedHere) {
  fs_.AddFile("/srv/In/A.TIC", "a");
  fs_.AddFile("/srv/In/a.zip", "z");
  // Three rounds of searching, looking up and opening must cost one listing per folder on the
  // path. Opening records for writing does not discard the listing as long as nothing is written.
  for (int i = 0; i < 3; ++i) {
    files_.FindFiles("/SRV/IN/*.TIC");
    files_.LookUpName("/SRV/IN/", "A.ZIP");
    files_.OpenText("/SRV/IN/A.TIC")->Close();
    // Opened for writing as a received file is measured, but not written.
    files_.OpenRecords("/SRV/IN/A.ZIP", 128)->Close();
  }
  EXPECT_EQ(fs_.listed, (std::vector<std::string>{"/", "/srv", "/srv/In"}));

  // Written through an existing file: the next search sees the new size.
  ErrorNumber error = kOk;
  auto writer = files_.TryAppendText("/SRV/IN/A.TIC", "", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("b");
  writer->Close();
  // The file held "a", and the appended line adds "b" and a line end, which makes 4 bytes. A kept
  // listing would still say 1.
  EXPECT_EQ(files_.FindFiles("/SRV/IN/A.TIC").at(0).size, 4u);
  fs_.listed.clear();

  files_.CreateText("/SRV/IN/B.TIC")->Close();
  // A create, a rename and a removal follow, each with a search that must see it. The three
  // listings counted at the end are one for each change; the parent folders are not listed again.
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "B.TIC"}));
  files_.ReplaceFile("/SRV/IN/B.TIC", "/SRV/IN/C.TIC");
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC", "C.TIC"}));
  files_.RemoveQuietly("/SRV/IN/C.TIC");
  EXPECT_EQ(NamesFound("/SRV/IN/*.TIC"), (std::vector<std::string>{"A.TIC"}));
  EXPECT_EQ(fs_.listed.size(), 3u);
}

// Lists names only, as the POSIX platform does, and records the entries that are read.
class NamesOnlyPlatform : public MemoryPlatform {
 public:
  ErrorNumber ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override {
    const ErrorNumber error = MemoryPlatform::ListFolder(folder, out);
    for (NativeEntry& entry : out) {
      // A fresh entry drops the size and date, and `complete` being false tells the caller to ask
      // ReadEntry for them.
      NativeEntry name_only;
      name_only.name = entry.name;
      name_only.complete = false;
      entry = name_only;
    }
    return error;
  }
  ErrorNumber ReadEntry(const std::string& folder, NativeEntry& entry) override {
    // Noted before the refusal below, so an entry that cannot be read is counted too.
    read.push_back(entry.name);
    if (unreadable.contains(entry.name)) return kFileNotFound;
    std::vector<NativeEntry> all;
    // Calls the base class by name, since the override in this class would give bare names again.
    MemoryPlatform::ListFolder(folder, all);
    for (const NativeEntry& full : all) {
      if (full.name == entry.name) entry = full;
    }
    return kOk;
  }
  std::vector<std::string> read;
  // Names for which ReadEntry reports kFileNotFound, as it would for a link whose target is
  // missing.
  std::set<std::string> unreadable;
};

TEST(DosFilesNamesOnlyTest, ReadsOnlyTheEntriesAskedAboutAndPassesOverUnreadableOnes) {
  NamesOnlyPlatform fs;
  // Fifty entries that no pattern below matches. If DosFiles read whole folders they would turn up
  // in the final list of reads.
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
  // The exact spelling B.ZIP exists but cannot be read, so the look-up passes on to b.zip, whose
  // "received" is 8 bytes. The search and the open further down must make the same choice.
  const std::optional<DirEntry> received = files.LookUpName("/IN/", "B.ZIP");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->name, "b.zip");
  EXPECT_EQ(received->size, 8u);
  EXPECT_EQ(received->date.day, 4);
  EXPECT_EQ(files.FindFiles("/IN/B.*").size(), 1u);
  EXPECT_EQ(files.OpenText("/in/B.ZIP")->ReadLine(), "received");
  std::sort(fs.read.begin(), fs.read.end());
  // B.ZIP was wanted three times and appears once, so a failed read is remembered like a
  // successful one. "in" is there because finding /IN needs to know what that entry is. The reads
  // are sorted first, so their order is left open.
  EXPECT_EQ(fs.read, (std::vector<std::string>{"A.TIC", "B.ZIP", "b.zip", "in"}));
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST_F(DosFilesTest, TextReaderFollowsTheReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // CR, LF and CR LF each end a line, 0x1A ends the file wherever it stands, and a line longer
  // than 255 characters loses the rest. The last rows place line ends around byte 65,536: 2 +
  // 65,533 bytes leave room for one more in the first block, so the CR is its last byte and the LF
  // the first of the next. Literals are split after \x1A because following letters such as "cd"
  // would be read as more hex digits.
  const Case cases[] = {
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"the three mixed", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"LF after CR LF", "one\r\n\ntwo", {"one", "", "two"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF LF", "a\n\nb", {"a", "", "b"}},
      {"LF as the last byte", "a\nb\n", {"a", "b"}},
      {"0x1A right after an LF",
       "a\nb\n\x1A"
       "hidden\n",
       {"a", "b"}},
      {"0x1A inside a line",
       "ab\x1A"
       "cd\rnext\r",
       {"ab"}},
      {"0x1A first", "\x1A\r\nmore\r\n", {}},
      {"no line end at the end", "first\r\nlast line", {"first", "last line"}},
      {"CR LF 0x1A at the end", "x\r\n\x1A", {"x"}},
      {"empty", "", {}},
      {"300 characters", Repeat('a', 300) + "\r\nnext", {Repeat('a', 255), "next"}},
      {"line across buffers",
       std::string("x\r") + Repeat('b', 65534) + "\r\nc",
       {"x", Repeat('b', 255), "c"}},
      {"CR LF across buffers",
       std::string("x\r") + Repeat('b', 65533) + "\r\nc",
       {"x", Repeat('b', 255), "c"}},
      {"LF as the last byte of a buffer",
       std::string("x\n") + Repeat('b', 65533) + "\nc",
       {"x", Repeat('b', 255), "c"}},
      {"LF first in a buffer",
       std::string("x\n") + Repeat('b', 65534) + "\nc",
       {"x", Repeat('b', 255), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is refilled for each row; its name stays the same, so DosFiles can go on
    // finding it.
    fs_.AddFile("/t.txt", c.bytes);
    EXPECT_EQ(LinesOf("/t.txt"), c.lines);
  }
}

TEST_F(DosFilesTest, ReadingAtTheEndGivesEmptyLines) {
  fs_.AddFile("/t.txt",
              "only\r\n\x1A"
              "after the mark\r\n");
  auto reader = files_.OpenText("/t.txt");
  EXPECT_FALSE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "only");
  // True right after the first line, so AtEnd has looked ahead and seen the mark. Reading on gives
  // empty lines without a failure, and the text behind the mark does not appear.
  EXPECT_TRUE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_TRUE(reader->AtEnd());
}

TEST_F(DosFilesTest, AtEndOnALastLineWithoutLineEnd) {
  fs_.AddFile("/t.txt", "Area UTILS\r\nDesc last");
  auto reader = files_.OpenText("/t.txt");
  EXPECT_EQ(reader->ReadLine(), "Area UTILS");
  // The last line has no line end but still counts as a line, so the end is not reported until it
  // has been read.
  EXPECT_FALSE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "Desc last");
  EXPECT_TRUE(reader->AtEnd());
}

TEST_F(DosFilesTest, TextReaderReadsInLargeBlocks) {
  std::string bytes;
  // Comes to 108,890 bytes: 10,000 lines with 7 fixed bytes each, plus 38,890 digits.
  for (int i = 0; i < 10000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  fs_.AddFile("/big.txt", bytes);
  auto reader = files_.OpenText("/big.txt");
  // Taken after the open, so that just the reads are counted. The limit is 108,890 / 65,536 + 2 =
  // 3 operations for 10,000 lines, which a read per line would far exceed.
  const std::uint64_t before = fs_.OperationCount();
  int lines = 0;
  while (!reader->AtEnd()) {
    reader->ReadLine();
    ++lines;
  }
  EXPECT_EQ(lines, 10000);
  EXPECT_LE(fs_.OperationCount() - before, bytes.size() / 65536 + 2);
}

TEST_F(DosFilesTest, ReadFailureEndsTheRunWhereTheFileWasOpened) {
  fs_.AddFile("/t.txt", "line\r\n");
  const SourceLocation where = SourceLocation::Current();
  auto reader = files_.OpenText("/T.TXT", where);
  // Makes the very next operation fail. That is the first block read, so this also relies on
  // OpenText not having read ahead.
  fs_.FailOperation(fs_.OperationCount() + 1, kReadFault);
  try {
    reader->ReadLine();
    // Records a failure without throwing by default, so the handler below does not swallow it.
    ADD_FAILURE() << "the read did not fail";
  } catch (const RunFailed& failure) {
    EXPECT_EQ(failure.failure_number, kReadFault);
    // The failure names the place given to OpenText, not the later ReadLine that met it.
    EXPECT_EQ(failure.location, CodeLocation(where));
  }
}

TEST_F(DosFilesTest, TextWriterBuffersAndEndsLinesInCrLf) {
  auto writer = files_.CreateText("/TEMP.OUT");
  writer->WriteText("Area ");
  writer->WriteLine("UTILS");
  writer->WriteLine();
  // Nothing has reached the file yet: text stays in the writer until Flush, Close or destruction.
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "");
  writer->Flush();
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "Area UTILS\r\n\r\n");
  writer->WriteLine("kept by the destructor");
  writer.reset();
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "Area UTILS\r\n\r\nkept by the destructor\r\n");
}

TEST_F(DosFilesTest, AppendCutsAtTheFirstEndMarkAmongTheLast128Bytes) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string long_text = Repeat('x', 200);
  // A mark is looked for in the last 128 bytes. With 127 bytes after it, it is the first byte of
  // that window and the file is emptied; with 128 after it, it lies just outside and stays, and
  // the text goes to the end. Of two marks inside the window the first one counts.
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"mark at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"first of two marks",
       "a\x1A"
       "b\x1A",
       "anew\r\n"},
      {"empty file", "", "new\r\n"},
      {"mark 128 bytes from the end", std::string("\x1A") + Repeat('y', 127), "new\r\n"},
      {"mark 129 bytes from the end", std::string("\x1A") + Repeat('y', 128),
       std::string("\x1A") + Repeat('y', 128) + "new\r\n"},
      {"mark far before the end", "z\x1A" + long_text, "z\x1A" + long_text + "new\r\n"},
      {"mark near the end of a long file", long_text + "\x1A" + "tail", long_text + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/log/Zandrel.log", c.before);
    // Starts as a failure, so the check for kOk proves that a successful open sets it.
    ErrorNumber error = kGeneralFailure;
    auto writer = files_.TryAppendText("/LOG/ZANDREL.LOG", "", error);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(error, kOk);
    // A separate step after opening. Without it the new line would land behind the mark, where the
    // text reader stops.
    EXPECT_EQ(writer->CutAtEndMark(), kOk);
    writer->WriteLine("new");
    writer->Close();
    EXPECT_EQ(fs_.Contents("/log/Zandrel.log"), c.after);
  }
}

TEST_F(DosFilesTest, AppendCreatesAMissingFileAndReportsItsFailuresInsteadOfEndingTheRun) {
  fs_.AddFile("/log/read.only", "x");
  fs_.SetReadOnly("/log/read.only");
  fs_.AddFile("/log/broken.log", "x\x1A");
  struct Case {
    const char* path;
    ErrorNumber open_error;
    // Looked at when the open succeeded; the other rows hold kOk as a filler.
    ErrorNumber cut_error;
  };
  const Case cases[] = {
      {"/NONE/X.LOG", kPathNotFound, kOk},
      {"/LOG/READ.ONLY", kAccessDenied, kOk},
      {"/LOG", kAccessDenied, kOk},
      {"", kPathNotFound, kOk},
      {"/LOG/BROKEN.LOG", kOk, kWriteProtected},
  };
  // Opening for append does not write, so broken.log still opens. The failure appears when
  // CutAtEndMark has to shorten the file. An empty path gives kPathNotFound here, where opening to
  // read gives kFileNotFound.
  fs_.FailWrites(kWriteProtected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ErrorNumber error = kOk;
    std::unique_ptr<TextWriter> writer;
    EXPECT_EQ(FailureOf([&] { writer = files_.TryAppendText(c.path, "", error); }), 0);
    EXPECT_EQ(error, c.open_error);
    EXPECT_EQ(writer != nullptr, c.open_error == kOk);
    if (writer) {
      EXPECT_EQ(writer->CutAtEndMark(), c.cut_error);
    }
  }
  EXPECT_EQ(fs_.Contents("/log/read.only"), "x");

  // A missing file is created in the spelling given, and never emptied once it is there.
  fs_.ClearFailures();
  ErrorNumber error = kGeneralFailure;
  auto writer = files_.TryAppendText("/LOG/NEW.LOG", "/log/New.Log", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("first");
  writer->Close();
  // The second call asks for another spelling, but the file exists by now, so New.Log is kept and
  // extended.
  writer = files_.TryAppendText("/LOG/NEW.LOG", "/log/NEW.LOG", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("second");
  writer->Close();
  EXPECT_EQ(fs_.Contents("/log/New.Log"), "first\r\nsecond\r\n");
  EXPECT_FALSE(fs_.Exists("/log/NEW.LOG"));
}

// Two writers appending to one file, as two runs sharing a log do: every line of each is kept,
// whole, in the order written.
TEST_F(DosFilesTest, AppendingWritersKeepEachOthersLines) {
  fs_.AddFile("/log/shared.log", "earlier\r\n");
  ErrorNumber error = kOk;
  auto first = files_.TryAppendText("/LOG/SHARED.LOG", "", error);
  // Opened before anything is written, so both writers start with a file of 9 bytes. A writer that
  // remembered that position would overwrite the other's first line; each flush has to go to the
  // end as it is then.
  auto second = files_.TryAppendText("/LOG/SHARED.LOG", "", error);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (const char* line : {"a1", "a2"}) {
    first->WriteLine(line);
    first->Flush();
    second->WriteLine(std::string("b") + line[1]);
    second->Flush();
  }
  first->Close();
  second->Close();
  EXPECT_EQ(fs_.Contents("/log/shared.log"), "earlier\r\na1\r\nb1\r\na2\r\nb2\r\n");
}

// A temporary file is made new: one left at its name is removed first, and it goes away again
// unless it was put in place.
TEST_F(DosFilesTest, ReplacementFileIsMadeNewAndLeavesNothingBehind) {
  fs_.AddFile("/bbs/TEMP.OUT", "old");
  fs_.AddFile("/bbs/TEMP.$$$", "left by a killed run");
  {
    ReplacementFile temp(files_, "/BBS/TEMP.$$$");
    auto out = temp.CreateText();
    out->WriteLine("new");
    // Closed before the file is put in place, so that the buffered line is in it when it takes
    // over the name.
    out->Close();
    temp.PutInPlaceOf("/BBS/TEMP.OUT");
  }
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");
  EXPECT_FALSE(fs_.Exists("/bbs/TEMP.$$$"));
  {
    ReplacementFile temp(files_, "/BBS/TEMP.$$$");
    // The writer is a temporary and is destroyed at the end of this statement, which writes its
    // line. The file therefore exists until `temp` leaves the block and removes it.
    temp.CreateText()->WriteLine("never put in place");
  }
  EXPECT_FALSE(fs_.Exists("/bbs/TEMP.$$$"));
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");

  // A read-only file is not replaced, as it would not be written.
  fs_.SetReadOnly("/bbs/TEMP.OUT");
  ReplacementFile temp(files_, "/BBS/TEMP.$$$");
  temp.CreateText()->Close();
  EXPECT_EQ(FailureOf([&] { temp.PutInPlaceOf("/BBS/TEMP.OUT"); }), kAccessDenied);
  EXPECT_EQ(fs_.Contents("/bbs/TEMP.OUT"), "new\r\n");
}

std::vector<std::uint8_t> RecordOf(int n, std::size_t size = 147) {
  std::vector<std::uint8_t> record(size);
  // Byte i is n * 7 + i modulo 256, so neighbouring records differ: record 1 starts with 7, record
  // 2 with 14. Negative numbers wrap, and record -1 starts with 249. The pattern repeats after 256
  // records.
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(n * 7 + i);
  return record;
}

std::string BytesOf(const std::vector<std::uint8_t>& record) {
  return std::string(record.begin(), record.end());
}

TEST_F(DosFilesTest, PartialRecordReadFailsWith100) {
  // Two records of 147 bytes and then 7 more, which do not make a record.
  fs_.AddFile("/bbs/utils.dir", BytesOf(RecordOf(0)) + BytesOf(RecordOf(1)) + "partial");
  fs_.AddFile("/bbs/empty.dir", "");
  auto records = files_.OpenRecords("/BBS/UTILS.DIR", 147);
  EXPECT_EQ(records->RecordCount(), 2u);
  std::vector<std::uint8_t> record(147);
  records->ReadNext(record);
  records->ReadNext(record);
  EXPECT_EQ(record, RecordOf(1));
  // The 7 bytes left over count as more although RecordCount leaves them out, so a caller looping
  // on HasMore meets the failure instead of losing the damaged end silently.
  EXPECT_TRUE(records->HasMore());
  EXPECT_EQ(FailureOf([&] { records->ReadNext(record); }), kRecordShort);
  EXPECT_EQ(FailureOf([&] { records->Read(7, record); }), kRecordShort);
  auto empty = files_.OpenRecords("/BBS/EMPTY.DIR", 147);
  EXPECT_FALSE(empty->HasMore());
  EXPECT_EQ(FailureOf([&] { empty->Read(0, record); }), kRecordShort);
}

TEST_F(DosFilesTest, RecordsWrittenInBlocksReadBackWhole) {
  constexpr int kRecords = 2000;  // far more than one block
  fs_.AddFolder("/bbs");
  // Starts with record -1, because that replaces the header at the end of the writing.
  std::string expected = BytesOf(RecordOf(-1));
  auto out = files_.CreateRecords("/BBS/UTILS.DIR", 147, "/bbs/Utils.dir");
  out->Append(RecordOf(0));  // the old header, replaced below
  const std::uint64_t before = fs_.OperationCount();
  for (int i = 1; i <= kRecords; ++i) {
    out->Append(RecordOf(i));
    expected += BytesOf(RecordOf(i));
  }
  // 2,000 records of 147 bytes are 294,000 bytes, or four whole blocks of 65,536, so at most 6
  // operations are allowed.
  EXPECT_LE(fs_.OperationCount() - before, kRecords * 147 / 65536 + 2);
  std::vector<std::uint8_t> record(147);
  // The last record has not reached the file yet, so the read must take the buffered bytes into
  // account.
  out->Read(kRecords, record);  // still buffered
  EXPECT_EQ(record, RecordOf(kRecords));
  out->Read(1500, record);
  // Changes a record that the read before has probably already brought into memory. ReadNext then
  // has to return the new bytes, and it returns record 1501, so the write did not move the reading
  // position past it.
  out->Write(1501, RecordOf(-2));  // inside the block just read
  expected.replace(1501 * 147, 147, BytesOf(RecordOf(-2)));
  out->ReadNext(record);
  EXPECT_EQ(record, RecordOf(-2));
  out->Write(0, RecordOf(-1));
  out->Read(0, record);
  EXPECT_EQ(record, RecordOf(-1));
  out->ReadNext(record);
  EXPECT_EQ(record, RecordOf(1));
  // The header and 2,000 records; the writes to existing records add nothing.
  EXPECT_EQ(out->RecordCount(), kRecords + 1u);
  out->Close();
  EXPECT_EQ(fs_.Contents("/bbs/Utils.dir"), expected);

  auto in = files_.OpenRecords("/bbs/utils.DIR", 147);
  std::string read_back;
  while (in->HasMore()) {
    in->ReadNext(record);
    read_back += BytesOf(record);
  }
  EXPECT_EQ(read_back, expected);
}

TEST_F(DosFilesTest, RecordSyncHandsTheRecordsToTheFile) {
  auto out = files_.CreateRecords("/X.DIR", 4);
  out->Append(RecordOf(1, 4));
  // A 4-byte record is far smaller than a block and stays in memory until Sync.
  EXPECT_EQ(fs_.Contents("/X.DIR"), "");
  out->Sync();
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)));
  out->Append(RecordOf(2, 4));
  out.reset();  // closed quietly, the record written
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)) + BytesOf(RecordOf(2, 4)));
}

TEST_F(DosFilesTest, ReplaceFileKeepsTheTargetsSpelling) {
  fs_.AddFile("/bbs/utils.dir", "old");
  fs_.AddFile("/bbs/UTILS.TMP", "new");
  // Makes DosFiles hold a listing of the folder, so the searches after the rename and the
  // link-free look-ups cannot pass on a first listing alone.
  files_.FindFiles("/BBS/*.*");
  files_.ReplaceFile("/BBS/UTILS.TMP", "/BBS/UTILS.DIR");
  EXPECT_EQ(fs_.FilePaths(), std::vector<std::string>{"/bbs/utils.dir"});
  EXPECT_EQ(fs_.Contents("/bbs/utils.dir"), "new");
  EXPECT_EQ(files_.FindFiles("/BBS/UTILS.DIR").at(0).size, 3u);
  EXPECT_EQ(FailureOf([&] { files_.ReplaceFile("/BBS/NONE.TMP", "/BBS/UTILS.DIR"); }),
            kFileNotFound);
  // Removing a name that does not exist raises nothing, unlike replacing from one just above.
  files_.RemoveQuietly("/BBS/NONE.TMP");
  files_.RemoveQuietly("/BBS/UTILS.DIR");
  EXPECT_TRUE(fs_.FilePaths().empty());
}

TEST_F(DosFilesTest, LinkFileGivesASecondNameOrSaysItCannot) {
  fs_.AddFile("/bbs/Utils.Dir", "old");
  files_.FindFiles("/BBS/*.*");
  EXPECT_TRUE(files_.LinkFile("/BBS/UTILS.DIR", "/BBS/UTILS.BAK", "/bbs/Utils.Bak"));
  EXPECT_TRUE(fs_.SameFile("/bbs/Utils.Dir", "/bbs/Utils.Bak"));
  EXPECT_EQ(files_.FindFiles("/BBS/UTILS.BAK").at(0).size, 3u);  // the listing is new
  files_.SyncFolderOf("/BBS/UTILS.BAK");

  // Being unable to link is an answer, returned as false so the caller can choose another way.
  // Other errors, such as a full disk or a missing source, end the run.
  fs_.FailLinks(kCannotLink);
  EXPECT_FALSE(files_.LinkFile("/BBS/UTILS.DIR", "/BBS/UTILS.B$$"));
  fs_.FailLinks(kDiskFull);
  EXPECT_EQ(FailureOf([&] { files_.LinkFile("/BBS/UTILS.DIR", "/BBS/UTILS.B$$"); }), kDiskFull);
  fs_.ClearFailures();
  EXPECT_EQ(FailureOf([&] { files_.LinkFile("/BBS/NONE.DIR", "/BBS/NONE.BAK"); }), kFileNotFound);
  EXPECT_EQ(FailureOf([&] { files_.SyncFolderOf("/NONE/UTILS.DIR"); }), kPathNotFound);
  // The refused links left no UTILS.B$$ behind.
  EXPECT_EQ(fs_.FilePaths(), (std::vector<std::string>{"/bbs/Utils.Bak", "/bbs/Utils.Dir"}));
}

constexpr std::uint32_t kOther = 1234;  // a user the program does not run as

// A name that is written is written where the link standing there leads, when the link is the
// program's user's or root's; the link stays. Anyone else's is refused with 5.
TEST_F(DosFilesTest, WrittenNamesFollowOwnAndRootsLinksAndRefuseOthers) {
  struct Case {
    const char* what;
    std::function<void(MemoryPlatform&)> links;  // at /bbs/TEMP.OUT
    ErrorNumber failure;
    const char* written;  // where "new" lands
  };
  // The last argument of AddLink is the owner: 0 is root, and without it the link is the program's
  // own. A relative target starts at the link's folder, so "../share/a.txt" leads from /bbs to
  // /share/a.txt. The rule holds for each link of a chain, so another user's link behind an own
  // one is refused, and so is a loop.
  const Case cases[] = {
      {"own link, absolute",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/a.txt"); }, kOk,
       "/share/a.txt"},
      {"root's link, relative",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "../share/a.txt", 0); }, kOk,
       "/share/a.txt"},
      {"a chain of own links",
       [](MemoryPlatform& fs) {
         fs.AddLink("/bbs/TEMP.OUT", "mid");
         fs.AddLink("/bbs/mid", "/share/a.txt");
       },
       kOk, "/share/a.txt"},
      {"own link that leads nowhere yet: its target is made",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/new.txt"); }, kOk,
       "/share/new.txt"},
      {"another user's link",
       [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "/share/a.txt", kOther); },
       kAccessDenied, nullptr},
      {"another user's link behind an own one",
       [](MemoryPlatform& fs) {
         fs.AddLink("/bbs/TEMP.OUT", "mid");
         fs.AddLink("/bbs/mid", "/share/a.txt", kOther);
       },
       kAccessDenied, nullptr},
      {"a loop", [](MemoryPlatform& fs) { fs.AddLink("/bbs/TEMP.OUT", "TEMP.OUT"); }, kAccessDenied,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform fs;
    DosFiles files(fs);
    fs.AddFile("/share/a.txt", "old");
    c.links(fs);
    // The writer is destroyed at the end of the statement, so the line is in the file before the
    // contents are checked.
    EXPECT_EQ(FailureOf([&] { files.CreateText("/BBS/TEMP.OUT")->WriteLine("new"); }), c.failure);
    EXPECT_TRUE(fs.IsLink("/bbs/TEMP.OUT"));
    if (c.written != nullptr) {
      EXPECT_EQ(fs.Contents(c.written), "new\r\n");
      EXPECT_EQ(files.WritingTarget("/BBS/TEMP.OUT"), c.written);
    } else {
      EXPECT_EQ(fs.Contents("/share/a.txt"), "old");
      // For a refused link WritingTarget gives nothing and does not end the run, unlike the create
      // above.
      EXPECT_EQ(files.WritingTarget("/BBS/TEMP.OUT"), std::nullopt);
    }
  }
}

TEST_F(DosFilesTest, AppendOpenAndReplaceFollowTheSameRule) {
  fs_.AddFile("/logs/real.log", "old\r\n");
  fs_.AddLink("/bbs/OWN.LOG", "/logs/real.log");
  fs_.AddLink("/bbs/OTHER.LOG", "/logs/real.log", kOther);
  fs_.AddFile("/lists/utils.dir", "old");
  fs_.AddLink("/bbs/UTILS.DIR", "../lists/utils.dir");
  ErrorNumber error = kOk;
  files_.TryAppendText("/BBS/OWN.LOG", {}, error)->WriteLine("new");
  EXPECT_EQ(fs_.Contents("/logs/real.log"), "old\r\nnew\r\n");
  EXPECT_EQ(files_.TryAppendText("/BBS/OTHER.LOG", {}, error), nullptr);
  EXPECT_EQ(error, kAccessDenied);
  // Records are opened for writing as well as reading, so the rule applies even though nothing is
  // written.
  EXPECT_EQ(FailureOf([&] { files_.OpenRecords("/BBS/OTHER.LOG", 1); }), kAccessDenied);

  // Replaced at the target, beside which the new file was made; the link stays.
  const std::optional<std::string> target = files_.WritingTarget("/BBS/UTILS.DIR");
  ASSERT_EQ(target, "/lists/utils.dir");
  // The new file is made in the target's folder and written out when the temporary writer is
  // destroyed, in time for the rename.
  files_.CreateText("/lists/utils.$$$")->WriteText("new");
  files_.ReplaceFile("/lists/utils.$$$", *target);
  EXPECT_TRUE(fs_.IsLink("/bbs/UTILS.DIR"));
  EXPECT_EQ(fs_.Contents("/lists/utils.dir"), "new");
  EXPECT_FALSE(fs_.Exists("/lists/utils.$$$"));
  // Names only read follow any link; a name removed is the link itself.
  EXPECT_EQ(files_.OpenText("/BBS/OTHER.LOG")->ReadLine(), "old");
  files_.RemoveQuietly("/BBS/OTHER.LOG");
  EXPECT_FALSE(fs_.Exists("/bbs/OTHER.LOG"));
  EXPECT_TRUE(fs_.Exists("/logs/real.log"));
  // With no file or link there, the answer is the path where the name would be created, in the
  // real spelling of its folder.
  EXPECT_EQ(files_.WritingTarget("/BBS/NEW.TXT"), "/bbs/NEW.TXT");
}

TEST_F(DosFilesTest, PlatformFailuresReachFailRunWithTheirNumber) {
  struct Case {
    const char* name;
    std::function<void(MemoryPlatform&)> inject;
    std::function<void(DosFiles&)> action;
    ErrorNumber failure;
  };
  const Case cases[] = {
      {"open refused", [](MemoryPlatform& fs) { fs.FailPath("/bbs/utils.dir", kTooManyOpenFiles); },
       [](DosFiles& files) { files.OpenRecords("/BBS/UTILS.DIR", 147); }, kTooManyOpenFiles},
      {"listing fails", [](MemoryPlatform& fs) { fs.FailPath("/bbs", kGeneralFailure); },
       [](DosFiles& files) { files.OpenText("/BBS/UTILS.DIR"); }, kGeneralFailure},
      {"size unknown",
       [](MemoryPlatform& fs) { fs.FailOperation(fs.OperationCount() + 4, kReadFault); },
       [](DosFiles& files) { files.OpenRecords("/BBS/UTILS.DIR", 147); }, kReadFault},
      {"disk full on close", [](MemoryPlatform& fs) { fs.FailWrites(kDiskFull); },
       [](DosFiles& files) {
         // The append stays in memory, so the full disk is first met by Close. The writer is then
         // destroyed while the exception is under way, so its destructor must not throw another.
         auto out = files.CreateRecords("/BBS/NEW.DIR", 147);
         out->Append(RecordOf(1));
         out->Close();
       },
       kDiskFull},
      {"disk full on a text line", [](MemoryPlatform& fs) { fs.FailWrites(kDiskFull); },
       [](DosFiles& files) {
         auto out = files.CreateText("/BBS/TEMP.OUT");
         out->WriteLine("x");
         out->Close();
       },
       kDiskFull},
      {"sync fails",  // four operations to create, then the write and the sync
       [](MemoryPlatform& fs) { fs.FailOperation(fs.OperationCount() + 6, kWriteFault); },
       [](DosFiles& files) {
         auto out = files.CreateRecords("/BBS/NEW.DIR", 147);
         out->Append(RecordOf(1));
         out->Sync();
       },
       kWriteFault},
      {"rename refused", [](MemoryPlatform& fs) { fs.FailPath("/bbs/utils.dir", kAccessDenied); },
       [](DosFiles& files) { files.ReplaceFile("/BBS/OTHER.DIR", "/BBS/UTILS.DIR"); },
       kAccessDenied},
  };
  // Each row gets its own platform, and the failure is set up after the files are added. Operation
  // numbers are counted from that moment, so inserting platform calls between the set-up and the
  // action would shift which operation fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform fs;
    fs.AddFile("/bbs/utils.dir", BytesOf(RecordOf(0)));
    fs.AddFile("/bbs/other.dir", "");
    DosFiles files(fs);
    c.inject(fs);
    EXPECT_EQ(FailureOf([&] { c.action(files); }), c.failure);
  }
}

}  // namespace
}  // namespace zandrel::platform
