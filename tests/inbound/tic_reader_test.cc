/*
 * Checks the ticket reader at two levels. TakeTicLines is run on lines held in memory, to pin down
 * which keys are taken, from which column and how far. ReadTicFile is then run on a ticket's bytes
 * in a simulated inbound folder, where it also splits the lines, looks up the named file and fills
 * in size, date and padded name. An entry whose file is not found is dropped with a screen line,
 * while one without a File value is kept without a look-up. A failure to read ends the run.
 */
#include "inbound/tic_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/entry_values.h"
#include "support/inbound_reader.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::FailureNumberOf;
using testing::ReadInboundFile;
using testing::TestRun;

using testing::ExpectValues;
using testing::Values;

// Values are given in the order Area, Origin, File, Desc. kBlank means that the key was not taken
// at all, whereas "" means that it was taken with nothing behind it.
TEST(TakeTicLinesTest, KeyLinesByPrefixColumnAndPlace) {
  const std::string b{kBlank};
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Values want;
  };
  // A value starts after the key and one more character, whatever that is: "Areas utils" gives "
  // UTILS" and "Filename A.ZIP" gives "ame A.ZIP". It is cut to 8 characters for Area, 12 for
  // Origin and File, and 78 for Desc. Reading stops after four key lines, repeated keys included:
  // Area, Area, Origin and File use up the count, so the later Desc is not reached, and the second
  // Area replaces the first.
  const Case cases[] = {
      {"a single line yields nothing", {"Area utils"}, {b, b, b, b}},
      {"the last line, a Desc, is not examined",
       {"Area utils", "File A.ZIP", "Desc last"},
       {"UTILS", b, "A.ZIP", b}},
      {"the last line, a File, is not examined", {"Desc d", "File A.ZIP"}, {b, b, b, "d"}},
      {"four keys stop before a fifth",
       {"Area one", "Area two", "Origin 1:2/3", "File A.ZIP", "Desc late", "x"},
       {"TWO", "1:2/3", "A.ZIP", b}},
      {"keys in any letter case, at the first character only",
       {" Area blank", "aReA utils", "AREADESC Utilities", "ORIGIN 1:1/1", "FILE A.ZIP",
        "DESCRIPTION text", "x"},
       {"UTILS", "1:1/1", "A.ZIP", "IPTION text"}},
      {"four keys in capitals stop before a fifth",
       {"AREA one", "area two", "ORIGIN 1:2/3", "file A.ZIP", "DESC late", "x"},
       {"TWO", "1:2/3", "A.ZIP", b}},
      {"blanks at the end of a File value are dropped, others kept",
       {"File A.ZIP   ", "Desc d  ", "x"},
       {b, b, "A.ZIP", "d  "}},
      {"blanks inside and before a name stay", {"File  AB C.ZIP ", "x"}, {b, b, " AB C.ZIP", b}},
      {"blanks dropped after the cut to 12", {"File ABCDEFGHIJ  X", "x"}, {b, b, "ABCDEFGHIJ", b}},
      {"a File value of blanks is empty", {"File    ", "x"}, {b, b, "", b}},
      {"whatever follows the key's letters",
       {"Areas utils", "Originator 1:1/1", "Filename A.ZIP", "Description text", "x"},
       {" UTILS", "tor 1:1/1", "ame A.ZIP", "iption text"}},
      {"fixed columns, cut to capacity, untrimmed",
       {"Area longareaname", "Origin 12345678901234", "File ABCDEFGHIJ.ZIP",
        "Desc " + std::string(90, 'd'), "x"},
       {"LONGAREA", "123456789012", "ABCDEFGHIJ.Z", std::string(78, 'd')}},
      {"trailing blanks within the columns stay",
       {"Area ab   cdef", "Origin  9:9/9 ", "x"},
       {"AB   CDE", " 9:9/9 ", b, b}},
      {"a key with nothing behind it stores an empty value",
       {"Area", "Origin", "File", "Desc", "x"},
       {"", "", "", ""}},
      {"only a-z are upper-cased in Area", {"Area \x84z_9-\x81", "x"}, {"\x84Z_9-\x81", b, b, b}},
      {"Areadesc in any case is no Area key and not counted",
       {"Area fsx_info", "Areadesc Weekly", "AreaDESC x", "AreaDesc y", "Origin 1:1/1",
        "File a.zip", "Desc d", "x"},
       {"FSX_INFO", "1:1/1", "a.zip", "d"}},
      {"Areades is still an Area key", {"Areades x", "x"}, {"ES X", b, b, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new entry for each case, since values left from the case before would hide a key that was
    // not taken.
    FileEntry entry;
    TextLines lines(c.lines);
    TakeTicLines(lines, entry);
    ExpectValues(entry, c.want);
  }
}

TEST(TakeTicLinesTest, TicketOfCurrentSoftware) {
  // File, Area, Desc and Origin are exactly the four counted keys. If Areadesc counted as well,
  // Desc would be the fourth and Origin would stay blank. The LDesc lines do not begin with Desc,
  // so they leave the description alone.
  TextLines lines({
      "Created by TicTool 1.2",
      "File fsxinfo.zip",
      "Area fsx_info",
      "Areadesc Weekly Infopacks",
      "Desc Weekly infopack",
      "LDesc \xC9\xCD\xCD\xCD\xCD\xBB",
      "LDesc \xBA \xB0\xB1\xB2 \xBA",
      "Replaces fsxinfo.zip",
      "From 21:1/100",
      "To 21:1/1",
      "Size 12345",
      "Crc 0A1B2C3D",
      "Origin 21:1/1",
      "Path 21:1/1 1700000000",
      "Seenby 21:1/100",
      "Pw secret",
  });
  FileEntry entry;
  TakeTicLines(lines, entry);
  ExpectValues(entry, {"FSX_INFO", "21:1/1", "fsxinfo.zip", "Weekly infopack"});
}

// The lines taken from wherever they stand: the first line of each key (any case, then a
// blank), its value the first word or the rest of the line; and the File value whole.
TEST(TakeTicLinesTest, LinesFromAnywhereAndTheWholeFileValue) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // Each list holds the one value found, or nothing. That keeps a missing key, {}, apart from a
    // key with only blanks behind it, {""}.
    Strings size, crc, lfile, fullname;
    std::string whole;
  };
  // These lines are free of the limits on the four keys: Size comes after the fourth key and
  // FULLNAME is the last line, yet both are taken. And here the first line of a key wins, whereas
  // a second Area line replaces the first.
  const Case cases[] = {
      {"before the keys, past the fourth and on the last line",
       {"Lfile first long name.tar.gz", "Area a", "Origin o", "File x.zip", "Desc d", "Size 12",
        "FULLNAME   Full Name.zip  "},
       {"12"},
       {},
       {"first long name.tar.gz"},
       {"Full Name.zip"},
       "x.zip"},
      {"the first line of a key wins, any case",
       {"LFILE one.zip", "lfile two.zip", "Crc 1A2B", "cRC 3C4D", "x"},
       {},
       {"1A2B"},
       {"one.zip"},
       {},
       ""},
      {"a key needs its blank; a value of blanks is empty",
       {"Lfile", "Lfilename x.zip", "Lfile	x.zip", "Fullname    ", "x"},
       {},
       {},
       {},
       {""},
       ""},
      {"a long File value whole, its trailing blanks dropped",
       {"File linux-6.1.12-source.tar.gz   ", "x"},
       {},
       {},
       {},
       {},
       "linux-6.1.12-source.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileEntry entry;
    TextLines lines(c.lines);
    AnywhereLines anywhere;
    // The third argument is optional; the tests above leave it out and get only the entry.
    TakeTicLines(lines, entry, &anywhere);
    EXPECT_EQ(anywhere.size, c.size);
    EXPECT_EQ(anywhere.crc, c.crc);
    EXPECT_EQ(anywhere.lfile, c.lfile);
    EXPECT_EQ(anywhere.fullname, c.fullname);
    // The whole name is kept beside the 12-character one: "linux-6.1.12-source.tar.gz" stays
    // complete, while FileName has room only for "linux-6.1.12".
    EXPECT_EQ(entry.WholeName, c.whole);
  }
}

// Reads a ticket with these bytes from the inbound folder /in, into a table with room for it.
void ReadTicket(TestRun& t, std::string_view bytes) {
  ReadInboundFile(t, ReadTicFile, "test.tic", bytes);
}

class TicReaderTest : public testing::InboundReaderTest {
 protected:
  // The base fixture gets the reader and the ticket's name, so that Read needs only the bytes and
  // returns the resulting entry.
  TicReaderTest() : InboundReaderTest(ReadTicFile, "test.tic") {}
};

TEST_F(TicReaderTest, WorkedExample) {
  t_.fs.AddFile("/in/newutil.zip", std::string(35000, 'z'), {1993, 6, 15});
  const FileEntry* entry = Read(
      "Area utils\r\nOrigin 9:99/99\r\nNote that this line is ignored\r\nFile NEWUTIL.ZIP\r\n"
      "Desc A new file utility\r\nNote with more text\r\n");
  ASSERT_NE(entry, nullptr);
  // The ticket's own spelling is kept although the file in the folder is in lower case, and
  // NEWUTIL gets one blank to fill eight characters before the dot.
  ExpectValues(*entry, {"UTILS", "9:99/99", "NEWUTIL .ZIP", "A new file utility"});
  // 35000 bytes are 273 whole records of 128 (34944 bytes); the remaining 56 are not counted.
  EXPECT_EQ(entry->SizeBlocks, 273);
  EXPECT_EQ(entry->DateText, "06/15/93");
  // Days are counted from 01/01/85 as day 0: eight years with two leap days make 2922, and June 15
  // adds 165.
  EXPECT_EQ(entry->DayNumber, 3087);
  EXPECT_EQ(t_.Transcript(), "");
}

TEST(TicReaderLinesTest, LineRulesOfTheTicketFile) {
  const std::string b{kBlank};
  struct Case {
    const char* what;
    std::string bytes;
    Values want;
  };
  // A ticket's last line is not examined, which shows where the reader sees the end: with Ctrl-Z
  // after the Origin line, Origin is the last line and stays blank. The literal is split after
  // \x1A because the escape would otherwise take in the D and e of Desc as further hex digits.
  const Case cases[] = {
      {"LF alone ends a line", "Area utils\nOrigin 1:1/1\nDesc d\nx\n", {"UTILS", "1:1/1", b, "d"}},
      {"CR LF, LF and CR mixed",
       "Area utils\r\nOrigin 1:1/1\nDesc d\rx",
       {"UTILS", "1:1/1", b, "d"}},
      {"LF CR is two line ends", "Area utils\n\rOrigin 1:1/1\n\rx", {"UTILS", "1:1/1", b, b}},
      {"the last line after an LF is not examined", "Area utils\nDesc d\n", {"UTILS", b, b, b}},
      {"a 300-character line is cut and its rest skipped",
       "Desc " + std::string(295, 'd') + "\r\nOrigin 1:1/1\r\nx\r\n",
       {b, "1:1/1", b, std::string(78, 'd')}},
      {"CR alone ends a line", "Area utils\rOrigin 1:1/1\rx", {"UTILS", "1:1/1", b, b}},
      {"Ctrl-Z ends the file: the line before it is the last",
       "Area utils\r\nOrigin 1:1/1\r\n\x1A"
       "Desc hidden\r\nx\r\n",
       {"UTILS", b, b, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    ReadTicket(t, c.bytes);
    // None of these tickets has a File line, so the entry stays without any file in the folder.
    ASSERT_EQ(t.run.entries.EntryCount(), 1u);
    ExpectValues(t.run.entries[1], c.want);
  }
}

TEST_F(TicReaderTest, NoFileLineKeepsTheEntryUnpaddedWithoutLookUp) {
  const FileEntry* entry = Read("Area utils\r\nFile A.ZIP\r\n");  // File is the last line
  ASSERT_NE(entry, nullptr);
  // These are the values of an untouched entry; its date 01/01/85 agrees with day number 0.
  EXPECT_EQ(entry->FileName, "Blank");
  EXPECT_EQ(entry->SizeBlocks, 0);
  EXPECT_EQ(entry->DateText, "01/01/85");
  EXPECT_EQ(entry->DayNumber, 0);
  EXPECT_EQ(t_.Transcript(), "");
}

TEST_F(TicReaderTest, NameThatIsNoFileOfTheInboundFolderIsDropped) {
  // An empty File value is not the same as a missing File line: it is looked up, not found and
  // dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"..\\OUT.ZIP", "a path out of the folder"},
      {"SUB/A.ZIP", "a path into a subfolder"},
      {"*.ZIP", "a pattern"},
      {"A?.ZIP", "a pattern"},
      {"MISSING.ZIP", "missing"},
  };
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(what);
    TestRun t;
    // Each path or pattern has a file that it would reach if it were followed: /out.zip through
    // "..", a1.zip through both patterns and sub/a.zip through the subfolder. A drop therefore
    // comes from refusing the name, not from an empty folder.
    t.fs.AddFile("/out.zip", "x");
    t.fs.AddFile("/in/a1.zip", "x");
    t.fs.AddFile("/in/sub/a.zip", "x");
    ReadTicket(t, std::string("File ") + name + "\r\nx\r\n");
    EXPECT_EQ(t.run.entries.EntryCount(), 0u);
    EXPECT_EQ(t.Transcript(), std::string("-> File Not Found: ") + name + "\n");
  }
}

TEST_F(TicReaderTest, SizeInWholeRecordsAndPadding) {
  struct Case {
    const char* name;
    std::size_t bytes;
    int blocks;
    const char* stored;
  };
  // The size is bytes / 128 rounded down and kept in 16 bits: 255 bytes give 1, and 65537 records
  // wrap to 1. A short name is padded before its dot, so a name without a dot, such as README,
  // stays as it is.
  const Case cases[] = {
      {"A.ZIP", 0, 0, "A       .ZIP"},
      {"A.ZIP", 127, 0, "A       .ZIP"},
      {"A.ZIP", 128, 1, "A       .ZIP"},
      {"A.ZIP", 255, 1, "A       .ZIP"},
      {"A.ZIP", 65537u * 128, 1, "A       .ZIP"},  // the low 16 bits
      {"ABCDEFGH.ZIP", 128, 1, "ABCDEFGH.ZIP"},
      {"ABC.DEFGHIJK", 128, 1, "ABC.DEFGHIJK"},  // 12 characters: never padded
      {"README", 128, 1, "README"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes));
    TestRun t;
    t.fs.AddFile(std::string("/in/") + c.name, std::string(c.bytes, 'z'), {2001, 1, 1});
    ReadTicket(t, std::string("File ") + c.name + "\r\nx\r\n");
    ASSERT_EQ(t.run.entries.EntryCount(), 1u);
    EXPECT_EQ(t.run.entries[1].SizeBlocks, c.blocks);
    EXPECT_EQ(t.run.entries[1].FileName, c.stored);
    EXPECT_EQ(t.run.entries[1].DateText, "01/01/01");
    // From 01/01/85 to 01/01/01 are 16 years of 365 days and four leap days, 2000 included: 5844.
    EXPECT_EQ(t.run.entries[1].DayNumber, 5844);
  }
}

TEST_F(TicReaderTest, TicketOfCurrentSoftwareFindsItsLowerCaseFile) {
  t_.fs.AddFile("/in/fsxinfo.zip", std::string(1000, 'z'), {2024, 3, 9});
  const FileEntry* entry = Read(
      "File fsxinfo.zip\r\nArea fsx_info\r\nAreadesc Weekly Infopacks\r\n"
      "Desc Weekly infopack\r\nLDesc \xB0\xB1\xB2\r\nOrigin 21:1/1\r\nPath 21:1/1\r\n");
  ASSERT_NE(entry, nullptr);
  ExpectValues(*entry, {"FSX_INFO", "21:1/1", "fsxinfo .zip", "Weekly infopack"});
  // 1000 bytes hold seven whole records (896 bytes); the rest is not counted.
  EXPECT_EQ(entry->SizeBlocks, 7);
  EXPECT_EQ(entry->DateText, "03/09/24");
}

// A received file is only read: a read-only one is measured and added; one that cannot be
// read, or a folder, ends the run.
TEST_F(TicReaderTest, FoundFileIsOnlyRead) {
  t_.fs.AddFile("/in/ro.zip", std::string(300, 'r'));
  t_.fs.SetReadOnly("/in/ro.zip");
  t_.fs.AddFile("/in/locked.zip", "x");
  t_.fs.FailPath("/in/locked.zip", platform::kAccessDenied);
  t_.fs.AddFolder("/in/dir.zip");
  // A result of 0 means that the read ended without a failure; the file's 300 bytes then count as
  // two records.
  EXPECT_EQ(FailureNumberOf([&] { Read("File RO.ZIP\r\nx\r\n"); }), 0);
  EXPECT_EQ(t_.run.entries.EntryCount(), 1u);
  EXPECT_EQ(t_.run.entries[1].SizeBlocks, 2);
  for (const char* name : {"LOCKED.ZIP", "DIR.ZIP"}) {
    SCOPED_TRACE(name);
    // The entries of earlier reads are removed, so each name starts with an empty table.
    t_.run.entries.Clear();
    // 5 is the DOS number for access denied; a folder under the name of a file has to give the
    // same number.
    EXPECT_EQ(FailureNumberOf([&] { Read(std::string("File ") + name + "\r\nx\r\n"); }), 5);
  }
}

TEST_F(TicReaderTest, TicketThatCannotBeReadEndsTheRun) {
  // The number set for the path has to come out unchanged as the failure number of the run.
  t_.fs.FailPath("/in/test.tic", 161);
  EXPECT_EQ(FailureNumberOf([&] { Read("Area utils\r\nx\r\n"); }), 161);
}

}  // namespace
}  // namespace zandrel
