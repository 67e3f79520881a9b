/*
 * Checks how description files become table entries, at two levels. TakeFleLines is run on lines
 * in memory to pin down the keys, columns and stopping rule; ReadFleFile is run on files in the
 * test file system, where line splitting, the look-up of the named file, its size and its date
 * join in. A successful read leaves one entry in the run's table, numbered from 1, while a name
 * that is not found drops the entry and shows a line. Tests that loop over files mostly build a
 * new TestRun per case, and those that reuse the fixture's run clear its table between reads.
 */
#include "inbound/fle_reader.h"

#include <gtest/gtest.h>

#include <string>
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

TEST(TakeFleLinesTest, KeyLinesAndTheTwoLinesAfterArea) {
  // The text a new entry holds until a key line stores something. It differs from "", which means
  // that a key was found with nothing behind it.
  const std::string b{kBlank};
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Values want;
  };
  // Area values start at the 7th character and Origin values at the 9th, whatever stands before
  // them, so "Origin:3:3/3" gives ":3/3". Reading stops when the key count is exactly 2. An Area
  // line takes the next two lines, and the second of these is also tested as an Origin key in the
  // same pass. After one Origin line, such a pass raises the count from 1 to 3, so it never equals
  // 2 and later keys overwrite the earlier ones up to the end.
  const Case cases[] = {
      {"four lines: the Origin: line is the last and not examined",
       {"Area: utils", "NEWUTIL.ZIP", "A new file utility", "Origin: 9:99/99"},
       {"UTILS", b, "NEWUTIL.ZIP", "A new file utility"}},
      {"an Area line that is the last line is not examined", {"x", "Area: utils"}, {b, b, b, b}},
      {"an Area line second to last takes the last line and an empty description",
       {"Area: utils", "A.ZIP"},
       {"UTILS", b, "A.ZIP", ""}},
      {"the name and description lines are taken whole, blanks included",
       {"Area: utils", "  NEWUTIL.ZIP  x", " text with blanks ", "Origin: 1:1/1", ""},
       {"UTILS", "1:1/1", "  NEWUTIL.ZI", " text with blanks "}},
      {"blanks at the end of the name are dropped after the cut to 12",
       {"Area: utils", "A.ZIP    ", "d ", "Area: x", "ABCDEFGHIJ  X", "d", ""},
       {"X", b, "ABCDEFGHIJ", "d"}},
      {"a description line that begins with Origin: is the origin key",
       {"Area: utils", "A.ZIP", "Origin: 2:2/2", "Origin: 3:3/3", ""},
       {"UTILS", "2:2/2", "A.ZIP", "Origin: 2:2/2"}},
      {"Origin without a colon, ORIGIN: and AREA are no keys",
       {"Origin 1:1/1", "ORIGIN: 2:2/2", "AREA: big", "area: small", "Origin:3:3/3", "x"},
       {b, ":3/3", b, b}},
      {"two keys stop the reading",
       {"Origin: 1:1/1", "Area: first", "A.ZIP", "d1", "Area: second", "B.ZIP", "d2", "x"},
       {"FIRST", "1:1/1", "A.ZIP", "d1"}},
      {"a count that passes 2 in one pass reads on to the end",
       {"Origin: 1:1/1", "Area: first", "A.ZIP", "Origin: 2:2/2", "Area: second", "B.ZIP", "d2",
        "Area: third", "C.ZIP", "d3", "x"},
       {"THIRD", "2:2/2", "C.ZIP", "d3"}},
      {"fixed columns, cut to capacity, only a-z upper-cased",
       {"Area: \x84"
        "xyz_long",
        "ABCDEFGHIJKLMNOP", std::string(90, 'd'), "Origin: 12345678901234", ""},
       {"\x84"
        "XYZ_LON",
        "123456789012", "ABCDEFGHIJKL", std::string(78, 'd')}},
      {"whatever stands before the columns",
       {"Areaxyutils", "N", "D", "Origin?1:1/1", ""},
       {"UTILS", b, "N", "D"}},
      {"key lines shorter than their columns give empty values",
       {"Area:", "A.ZIP", "d", "Origin:", ""},
       {"", "", "A.ZIP", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new entry per case, so that a field no key touches still shows the blank text and not the
    // value of the case before.
    FileEntry entry;
    TextLines lines(c.lines);
    TakeFleLines(lines, entry);
    ExpectValues(entry, c.want);
  }
}

class FleReaderTest : public testing::InboundReaderTest {
 protected:
  FleReaderTest() : InboundReaderTest(ReadFleFile, "test.fle") {}
};

TEST_F(FleReaderTest, WorkedExample) {
  // The look-up needs this file: its length and date supply the size and date fields checked
  // below.
  t_.fs.AddFile("/in/newutil.zip", std::string(35000, 'z'), {1993, 6, 15});
  const FileEntry* entry =
      Read("Area: utils\r\nNEWUTIL.ZIP\r\nA new file utility\r\nOrigin: 9:99/99\r\n\r\n");
  ASSERT_NE(entry, nullptr);
  ExpectValues(*entry, {"UTILS", "9:99/99", "NEWUTIL .ZIP", "A new file utility"});
  // 35000 / 128 is 273 whole blocks, and description files add one: 274.
  EXPECT_EQ(entry->SizeBlocks, 274);
  EXPECT_EQ(entry->DateText, "06/15/93");
  // Days since 1 January 1985, which is day 0: the eight years to 1993 have 2922 days with two
  // leap days, and 15 June is 165 days after New Year.
  EXPECT_EQ(entry->DayNumber, 3087);
  EXPECT_EQ(t_.Transcript(), "");
}

// Description files saved with LF line ends: the name and description lines after "Area" are
// read whatever the end test would say, and the last line is still never examined.
TEST(FleReaderLinesTest, LineEndsOfTheDescriptionFile) {
  const std::string b{kBlank};
  struct Case {
    const char* what;
    std::string bytes;
    Values want;
  };
  // In the first and fourth cases the doubled line end makes an empty last line, so the Origin
  // line is examined. In the second the single LF ends the last line without starting another, and
  // Origin stays blank.
  const Case cases[] = {
      {"LF line ends",
       "Area: utils\nA.ZIP  \nA file\nOrigin: 1:1/1\n\n",
       {"UTILS", "1:1/1", "A       .ZIP", "A file"}},
      {"the Origin: line after LF is the last line",
       "Area: utils\nA.ZIP\nA file\nOrigin: 1:1/1\n",
       {"UTILS", b, "A       .ZIP", "A file"}},
      {"an Area line second to last takes the last line",
       "x\nArea: utils\nA.ZIP",
       {"UTILS", b, "A       .ZIP", ""}},
      {"CR alone",
       "Area: utils\rA.ZIP\rA file\rOrigin: 1:1/1\r\r",
       {"UTILS", "1:1/1", "A       .ZIP", "A file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    // The named file must exist, or the entry would be dropped and the count below would be 0.
    t.fs.AddFile("/in/a.zip", "z");
    ReadInboundFile(t, ReadFleFile, "test.fle", c.bytes);
    ASSERT_EQ(t.run.entries.EntryCount(), 1u);
    ExpectValues(t.run.entries[1], c.want);
  }
}

TEST_F(FleReaderTest, SizeFromTheLookUpPlusOneBlock) {
  // The block count is bytes / 128 rounded down, plus 1, kept to 16 bits. For 127 bytes that is 0
  // + 1, for 128 it is 1 + 1, and for one byte less than 65536 blocks it is 65535 + 1, which wraps
  // to 0.
  const std::pair<std::size_t, int> cases[] = {
      {0, 1}, {127, 1}, {128, 2}, {35000, 274}, {65536u * 128 - 1, 0}};  // low 16 bits
  for (const auto& [bytes, blocks] : cases) {
    SCOPED_TRACE(bytes);
    TestRun t;
    t.fs.AddFile("/in/a.zip", std::string(bytes, 'z'));
    ReadInboundFile(t, ReadFleFile, "test.fle", "Area: utils\r\nA.ZIP\r\nd\r\nx\r\n");
    ASSERT_EQ(t.run.entries.EntryCount(), 1u);
    EXPECT_EQ(t.run.entries[1].SizeBlocks, blocks);
  }
}

TEST_F(FleReaderTest, EveryNameNotTwelveLongIsPadded) {
  // Padding fills the part before the dot to eight characters, so "A.B" gets seven blanks.
  // "README" has no dot and stays as it is; a name of twelve characters is also left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"A.B", "A       .B"},
      {"ABCDEFGH.ZIP", "ABCDEFGH.ZIP"},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"},  // cut before the look-up
      {"README", "README"},
  };
  for (const auto& [line, stored] : cases) {
    SCOPED_TRACE(line);
    TestRun t;
    // The file is stored under the first twelve characters, so the 14-character name is found only
    // if the reader cuts it before looking it up.
    t.fs.AddFile("/in/" + std::string(line).substr(0, 12), "z");
    ReadInboundFile(t, ReadFleFile, "test.fle",
                    std::string("Area: utils\r\n") + line + "\r\nd\r\nx\r\n");
    ASSERT_EQ(t.run.entries.EntryCount(), 1u);
    EXPECT_EQ(t.run.entries[1].FileName, stored);
  }
}

TEST_F(FleReaderTest, NoAreaLineKeepsBlankWithoutLookUp) {
  // "AREA:" is no key because the case must match here, and the true Area line is last and so not
  // examined. The folder holds no file to find: a look-up would drop the entry and show a line,
  // but the entry is kept and the transcript stays empty.
  const FileEntry* entry = Read("Origin: 1:1/1\r\nAREA: x\r\nArea: last\r\n");
  ASSERT_NE(entry, nullptr);
  ExpectValues(*entry, {"Blank", "1:1/1", "Blank", "Blank"});
  EXPECT_EQ(entry->SizeBlocks, 0);
  EXPECT_EQ(entry->DateText, "01/01/85");
  EXPECT_EQ(entry->DayNumber, 0);
  EXPECT_EQ(t_.Transcript(), "");
}

TEST_F(FleReaderTest, MissingOrForeignNameIsDropped) {
  // This file lies one level above the inbound folder, so "..\OUT.ZIP" would be found if the path
  // were followed.
  t_.fs.AddFile("/out.zip", "x");
  for (const char* name : {"", "..\\OUT.ZIP", "*.ZIP", "MISSING.ZIP"}) {
    SCOPED_TRACE(name);
    // The fixture's run is shared by all four names; without clearing, the transcript would still
    // hold the lines of earlier names.
    t_.display.transcript.clear();
    t_.run.entries.Clear();
    ASSERT_EQ(Read(std::string("Area: utils\r\n") + name + "\r\nd\r\nx\r\n"), nullptr);
    EXPECT_EQ(t_.Transcript(), std::string("-> File Not Found: ") + name + "\n");
  }
}

TEST_F(FleReaderTest, FoundFileIsOnlyRead) {
  t_.fs.AddFile("/in/ro.zip", "x");
  t_.fs.SetReadOnly("/in/ro.zip");
  t_.fs.AddFile("/in/locked.zip", "x");
  t_.fs.FailPath("/in/locked.zip", platform::kAccessDenied);
  // 0 means that no failure was raised. An attempt to open the read-only file for writing would be
  // refused, so this shows that reading is enough.
  EXPECT_EQ(FailureNumberOf([&] { Read("Area: utils\r\nRO.ZIP\r\nd\r\nx\r\n"); }), 0);
  EXPECT_EQ(t_.run.entries.EntryCount(), 1u);
  t_.run.entries.Clear();
  // A file that exists but cannot be opened is not treated as missing: the failure, number 5,
  // leaves the reader instead of just dropping the entry.
  EXPECT_EQ(FailureNumberOf([&] { Read("Area: utils\r\nLOCKED.ZIP\r\nd\r\nx\r\n"); }), 5);
}

}  // namespace
}  // namespace zandrel
