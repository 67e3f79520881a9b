/*
 * Drives the directory listing command as a user would, with arguments in and an exit code, output
 * text and error text out, over an in-memory file system. It covers the plain listing, the --check
 * verdicts, the making of a new list with --new, and the command line itself. Test files are
 * assembled from a header and records made by the same builders the program uses, then damaged by
 * wrong counts, trailing bytes or overwritten fields. The fixture clears both streams before each
 * run, so an assertion sees the output of the latest run alone.
 */
#include "dirfile/dir_listing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/memory_platform.h"

namespace zandrel {
namespace {

std::string Bytes(const DirRecord& record) { return {record.begin(), record.end()}; }

std::string Record(std::string name, std::uint16_t blocks, std::string uploader,
                   std::string description) {
  FileEntry entry;
  entry.FileName = name;
  entry.SizeBlocks = blocks;
  entry.Uploader = uploader;
  entry.DateText = "06/15/93";
  entry.Description = description;
  return Bytes(BuildDirRecord(entry));
}

// A header that claims `count` file records.
std::string Header(std::string area, std::uint32_t count) {
  // The builder counts the header as a record, so one is added to store exactly `count`.
  return Bytes(BuildDirHeader(area, count + 1));
}

// The second record has the largest 16-bit block count and no description, which tests the widest
// size and a line that ends after the uploader.
const std::string kTwoRecords = Header("UTILS", 2) +
                                Record("FOO     .ZIP", 100, "The Sysop of Here", "A fine file") +
                                Record("BAR     .ARJ", 65535, "Joe", "");

class DirListingTest : public ::testing::Test {
 protected:
  DirListingTest() {
    fs_.AddFolder("/bbs");
    // Makes relative names such as UTILS.DIR resolve inside /bbs.
    fs_.SetCurrentFolder("/bbs");
  }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunDirListing(files_, args, out_, err_);
  }

  testing::MemoryPlatform fs_;
  // Built from fs_, and members are constructed in the order declared, so it has to stay below
  // fs_.
  dos::DosFiles files_{fs_};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DirListingTest, ListsASoundFile) {
  // Stored in lower case and asked for in upper case: the lookup ignores case, and the listing
  // shows the name as it was typed.
  fs_.AddFile("/bbs/utils.dir", kTwoRecords);
  EXPECT_EQ(Run({"UTILS.DIR"}), 0);
  // Bytes are blocks times 128: 100 gives 12800 and 65535 gives 8388480, which needs more than 16
  // bits. The uploader column is as wide as its longest text, here 17 characters, and no blanks
  // follow a missing description.
  EXPECT_EQ(out_.str(),
            "UTILS.DIR\n"
            "Area           : UTILS\n"
            "Stored count   : 2\n"
            "Actual count   : 2\n"
            "Counts agree   : yes\n"
            "Partial record : none\n"
            "\n"
            "Name            Bytes  Date      Uploader           Description\n"
            "------------  -------  --------  -----------------  -----------\n"
            "FOO     .ZIP    12800  06/15/93  The Sysop of Here  A fine file\n"
            "BAR     .ARJ  8388480  06/15/93  Joe\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DirListingTest, ListsWhatIsWrong) {
  // A negative stored count, a record missing from the count and a partial record.
  fs_.AddFile("/bbs/GAMES.DIR", Bytes(BuildDirHeader("GAMES", 32769)) +
                                    Record("A.B", 1, "Joe", "One") + std::string(40, 'x'));
  fs_.AddFile("/bbs/EMPTY.DIR", "");
  // Without --check the exit code stays 0 even though both files have something wrong. A blank
  // line separates the two listings.
  EXPECT_EQ(Run({"/BBS/games.dir", "EMPTY.DIR"}), 0);
  EXPECT_EQ(out_.str(),
            "/BBS/games.dir\n"
            "Area           : GAMES\n"
            "Stored count   : 32768\n"
            "Actual count   : 1\n"
            "Counts agree   : no\n"
            "Partial record : 40 bytes at the end\n"
            "\n"
            "Name            Bytes  Date      Uploader  Description\n"
            "------------  -------  --------  --------  -----------\n"
            "A.B               128  06/15/93  Joe       One\n"
            "\n"
            "EMPTY.DIR\n"
            "Header record  : none\n"
            "Partial record : none\n");
}

TEST_F(DirListingTest, ShowsControlBytesAsGlyphs) {
  // The name has 8 characters and fills record bytes 1 to 8, after the length byte at 0.
  std::string record = Record("\x1B[2J.ZIP", 1, "\x07", "Caf\x82 \x1B]0;x\x07 \xE1");
  // Bytes 9 to 12 are the last four of the 12-character name field. They lie beyond the length
  // written, so they appear only because of the damaged length set next.
  record.replace(9, 4, "\x18\x18\x18\x18");
  record[0] = '\xFF';  // a damaged length byte: no more than the field's 12 characters
  // The area is written as two literals because A is a hex digit and would otherwise be read as
  // part of the \x01 escape.
  fs_.AddFile("/bbs/ODD.DIR", Header("\x01"
                                     "A",
                                     1) +
                                  record);
  EXPECT_EQ(Run({"ODD.DIR"}), 0);
  // Control and high bytes appear as their code page 437 glyphs in UTF-8. Columns are padded by
  // characters, not bytes: the one-glyph uploader gets 7 blanks to fill its 8 columns, then the 2
  // between columns.
  EXPECT_EQ(out_.str(),
            "ODD.DIR\n"
            "Area           : \u263AA\n"
            "Stored count   : 1\n"
            "Actual count   : 1\n"
            "Counts agree   : yes\n"
            "Partial record : none\n"
            "\n"
            "Name            Bytes  Date      Uploader  Description\n"
            "------------  -------  --------  --------  -----------\n"
            "\u2190[2J.ZIP\u2191\u2191\u2191\u2191      128  06/15/93  \u2022         "
            "Caf\u00E9 \u2190]0;x\u2022 \u00DF\n");
  // A raw escape byte in the output could drive the user's terminal, so none may get through.
  EXPECT_EQ(out_.str().find('\x1B'), std::string::npos);
}

// With --check the code is 0 for sound files, 1 when one is not sound and 2 when one cannot be
// read, and the highest result wins.
TEST_F(DirListingTest, CheckSetsTheExitCode) {
  fs_.AddFile("/bbs/SOUND.DIR", kTwoRecords);
  fs_.AddFile("/bbs/COUNT.DIR", Header("UTILS", 5) + Record("A.B", 1, "Joe", ""));
  fs_.AddFile("/bbs/PART.DIR", kTwoRecords + "tail");
  fs_.AddFile("/bbs/EMPTY.DIR", "");
  fs_.AddFile("/bbs/SHORT.DIR", "abc");
  // The contents are sound, so the code 2 expected for this file can come only from the read fault
  // set on its path.
  fs_.AddFile("/bbs/FAULT.DIR", kTwoRecords);
  fs_.FailPath("/bbs/FAULT.DIR", platform::kReadFault);
  fs_.AddFolder("/bbs/SUB.DIR");
  // The header holds the low 16 bits of a count past 65,535, unsigned past 32,767.
  std::string big = Header("BIG", 40000);
  for (int k = 0; k < 40000; ++k) big += Record("A.B", 1, "Joe", "");
  fs_.AddFile("/bbs/BIG.DIR", big);
  // 65537 & 0xFFFF is 1, so this header says 1 while 65537 records follow, and the file still
  // counts as sound.
  std::string huge = Header("HUGE", 65537 & 0xFFFF);
  for (int k = 0; k < 65537; ++k) huge += Record("A.B", 1, "Joe", "");
  fs_.AddFile("/bbs/HUGE.DIR", huge);
  std::string half = Header("HALF", 32768);
  for (int k = 0; k < 32768; ++k) half += Record("A.B", 1, "Joe", "");
  fs_.AddFile("/bbs/HALF.DIR", half);
  // 70,000 records, whose header holds 70,000 mod 65,536 as a run writes it, and one that
  // holds all but that remainder.
  std::string wrapped = Header("WRAPPED", 70000 & 0xFFFF);
  for (int k = 0; k < 70000; ++k) wrapped += Record("A.B", 1, "Joe", "");
  fs_.AddFile("/bbs/WRAPPED.DIR", wrapped);
  // The substr drops the first record, which is the old header, and keeps the 70000 file records
  // behind the new one. The stored 65535 differs from the expected 4464, and the message reports
  // the full 70000.
  fs_.AddFile("/bbs/CUT.DIR", Header("CUT", 65535) + wrapped.substr(kDirRecordSize));
  struct Case {
    std::vector<std::string> files;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"sound.dir"}, 0, "sound.dir: sound\n", ""},
      {{"BIG.DIR"}, 0, "BIG.DIR: sound\n", ""},
      {{"HUGE.DIR"}, 0, "HUGE.DIR: sound\n", ""},
      {{"HALF.DIR"}, 0, "HALF.DIR: sound\n", ""},
      {{"WRAPPED.DIR"}, 0, "WRAPPED.DIR: sound\n", ""},
      {{"CUT.DIR"},
       1,
       "CUT.DIR: not sound: the header says 65535 records, the file holds 70000\n",
       ""},
      {{"COUNT.DIR"}, 1, "COUNT.DIR: not sound: the header says 5 records, the file holds 1\n", ""},
      {{"PART.DIR"}, 1, "PART.DIR: not sound: a partial record of 4 bytes at the end\n", ""},
      {{"EMPTY.DIR"}, 1, "EMPTY.DIR: not sound: no header record\n", ""},
      {{"SHORT.DIR"},
       1,
       "SHORT.DIR: not sound: no header record; a partial record of 3 bytes at the end\n",
       ""},
      {{"MISSING.DIR"}, 2, "", "zandrel-dir: MISSING.DIR: file not found\n"},
      {{"NOWHERE/X.DIR"}, 2, "", "zandrel-dir: NOWHERE/X.DIR: path not found\n"},
      {{"SUB.DIR"}, 2, "", "zandrel-dir: SUB.DIR: access denied (a folder, or not readable)\n"},
      {{"FAULT.DIR"}, 2, "", "zandrel-dir: FAULT.DIR: read fault\n"},
      // The worst of all files named.
      {{"COUNT.DIR", "SOUND.DIR"},
       1,
       "COUNT.DIR: not sound: the header says 5 records, the file holds 1\n"
       "SOUND.DIR: sound\n",
       ""},
      {{"MISSING.DIR", "COUNT.DIR"},
       2,
       "COUNT.DIR: not sound: the header says 5 records, the file holds 1\n",
       "zandrel-dir: MISSING.DIR: file not found\n"},
  };
  // An unreadable file does not end the run: with MISSING.DIR first, COUNT.DIR is still judged and
  // printed.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(Run(args), c.code);
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
  }
}

TEST_F(DirListingTest, CommandLine) {
  // A file named like the option shows that after "--" an argument is taken as a file name.
  fs_.AddFile("/bbs/--check", kTwoRecords);
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.str().find("Usage: zandrel-dir [--check] FILE.DIR ..."), std::string::npos);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("Usage:"), std::string::npos);
  EXPECT_EQ(Run({"--list"}), 2);
  // Position 0 means the error text starts with this message; what follows it is left open.
  EXPECT_EQ(err_.str().find("zandrel-dir: unknown option --list\n"), 0u);
  EXPECT_EQ(Run({"--check", "--", "--check"}), 0);
  EXPECT_EQ(out_.str(), "--check: sound\n");
}

// A new area's list: a header that counts no record, which a run then adds to; an existing
// file of the name, in any letter case, is left as it is.
TEST_F(DirListingTest, NewMakesAHeaderOnlyListAndNeverTouchesAnExistingOne) {
  fs_.AddFile("/bbs/utils.dir", kTwoRecords);
  // The file name keeps the letter case typed, while the area is stored in upper case, as the
  // header compared below shows.
  EXPECT_EQ(Run({"--new", "Games.dir", "games"}), 0);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(fs_.Contents("/bbs/Games.dir"), Header("GAMES", 0));
  EXPECT_EQ(Run({"--check", "GAMES.DIR"}), 0);

  // Code 1 means the list was there already, and 2 means a bad area or a path that cannot be used.
  // NINECHARS has 9 characters, one over the limit.
  const struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--new", "UTILS.DIR", "UTILS"},
       1,
       "zandrel-dir: UTILS.DIR: exists already, left as it is\n"},
      // A pattern is searched for as a run searches for a list: it names every list it
      // matches, and none is replaced or made beside them.
      {{"--new", "*.DIR", "NEW"}, 1, "zandrel-dir: *.DIR: exists already, left as it is\n"},
      {{"--new", "U?ILS.DIR", "NEW"}, 1, "zandrel-dir: U?ILS.DIR: exists already, left as it is\n"},
      {{"--new", "X.DIR", "NINECHARS"},
       2,
       "zandrel-dir: NINECHARS: an area is one word of 1 to 8 characters\n"},
      {{"--new", "X.DIR", "LONGERTHAN8"},
       2,
       "zandrel-dir: LONGERTHAN8: an area is one word of 1 to 8 characters\n"},
      {{"--new", "X.DIR", "TWO WORD"},
       2,
       "zandrel-dir: TWO WORD: an area is one word of 1 to 8 characters\n"},
      {{"--new", "X.DIR", ""}, 2, "zandrel-dir: : an area is one word of 1 to 8 characters\n"},
      {{"--new", "NOWHERE/X.DIR", "X"}, 2, "zandrel-dir: NOWHERE/X.DIR: path not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(err_.str(), c.err);
  }
  EXPECT_EQ(fs_.Contents("/bbs/utils.dir"), kTwoRecords);
  // No X.DIR may appear, so a refused command must not leave a file behind.
  EXPECT_EQ(fs_.FilePaths(), (std::vector<std::string>{"/bbs/Games.dir", "/bbs/utils.dir"}));
  EXPECT_EQ(Run({"--new", "X.DIR"}), 2);
  EXPECT_EQ(err_.str().find("zandrel-dir: --new takes a FILE.DIR and an AREA\n"), 0u);
}

// The longest area a run can find, and a list that outlives a power cut the moment the command
// has ended: its bytes and its name in the folder made durable.
TEST_F(DirListingTest, NewListOfAnEightCharacterAreaOutlivesAPowerCut) {
  // NODELIST has exactly 8 characters, the most that is accepted.
  EXPECT_EQ(Run({"--new", "NODELIST.DIR", "nodelist"}), 0);
  EXPECT_EQ(err_.str(), "");
  fs_.CutPower();
  EXPECT_EQ(fs_.Contents("/bbs/NODELIST.DIR"), Header("NODELIST", 0));
}

TEST_F(DirListingTest, ReadsAReadOnlyFileWithoutChangingIt) {
  fs_.AddFile("/bbs/UTILS.DIR", kTwoRecords);
  fs_.SetReadOnly("/bbs/UTILS.DIR");
  EXPECT_EQ(Run({"--check", "UTILS.DIR"}), 0);
  // The exit code alone would not show a changed byte, so the contents are compared too.
  EXPECT_EQ(fs_.Contents("/bbs/UTILS.DIR"), kTwoRecords);
}

}  // namespace
}  // namespace zandrel
