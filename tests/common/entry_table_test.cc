/*
 * Checks the table of file entries and the helpers that fill an entry's date and file name. An
 * entry is made in two steps, CountSlot and then NewEntry, and DropEntry gives the newest slot
 * back; entries are numbered from 1.
 */
#include "common/entry_table.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace zandrel {
namespace {

// Copies the fields into a tuple, so a result taken before an exchange keeps the old values and
// one comparison covers them all.
auto Fields(const FileEntry& e) {
  return std::make_tuple(e.Area.str(), e.Uploader.str(), e.FileName.str(), e.Description.str(),
                         e.DirFile.str(), e.SizeBlocks, e.DateText.str(), e.DayNumber);
}

// Day 0 is January 1, 1985, and the number is kept in 16 signed bits: September 18, 2074 is 32767
// and the next day wraps to -32768. December 31, 2107 is day 44923, stored as 44923 - 65536 =
// -20613. Month 15 of 1999 runs on into March 2000: 30 days past the 5538 of 03/01/00 is 5568.
TEST(EntryTableTest, StampDateGivesTheDateTextAndDayNumber) {
  struct Case {
    int year, month, day;
    const char* text;
    int day_number;
  };
  const Case cases[] = {
      {1985, 1, 1, "01/01/85", 0},       {1984, 12, 31, "12/31/84", -1},
      {1980, 1, 1, "01/01/80", -1827},   {1993, 6, 15, "06/15/93", 3087},
      {2000, 2, 29, "02/29/00", 5537},   {2000, 3, 1, "03/01/00", 5538},
      {2001, 1, 1, "01/01/01", 5844},    {2074, 9, 18, "09/18/74", 32767},
      {2074, 9, 19, "09/19/74", -32768}, {2107, 12, 31, "12/31/07", -20613},
      {1980, 0, 0, "00/00/80", -1858},   // a time stamp whose date bits are all zero
      {1999, 15, 31, "15/31/99", 5568},  // a damaged month is used as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FileEntry entry;
    StampDate(entry, c.year, c.month, c.day);
    EXPECT_EQ(entry.DateText, c.text);
    EXPECT_EQ(entry.DayNumber, c.day_number);
  }
  // DayValue has a different zero from DayNumber: the day numbered 0 above has the value -1722
  // here.
  EXPECT_EQ(DayValue(1985, 1, 1), -1722);
}

// Spaces go in before the first dot only when it stands earlier than position 9, and the result is
// cut at 12 characters: A.LONGEXT would need 16 and loses its last four.
TEST(EntryTableTest, PadFileNamePutsTheFirstDotAtPositionNine) {
  struct Case {
    const char* name;
    const char* padded;
  };
  const Case cases[] = {
      {"FOO.ZIP", "FOO     .ZIP"},
      {"A.B", "A       .B"},
      {"A.LONGEXT", "A       .LON"},
      {".ZIP", "        .ZIP"},
      {"X.Y.Z", "X       .Y.Z"},
      {"ABCDEFGH.ZIP", "ABCDEFGH.ZIP"},
      {"ABCDEFGHI.Z", "ABCDEFGHI.Z"},
      {"ABCDEFGH.", "ABCDEFGH."},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"NODOT", "NODOT"},
      {"Blank", "Blank"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileEntry entry;
    entry.FileName = c.name;
    PadFileName(entry);
    EXPECT_EQ(entry.FileName, c.padded);
  }
}

TEST(EntryTableTest, NewEntryHoldsTheValuesAtCreationAndADroppedSlotIsReused) {
  EntryTable table;
  table.CountSlot();
  FileEntry& first = table.NewEntry();
  EXPECT_EQ(Fields(first),
            std::make_tuple(std::string("Blank"), std::string("Blank"), std::string("Blank"),
                            std::string("Blank"), std::string(), std::uint16_t{0}, std::string(),
                            std::int16_t{0}));
  first.FileName = "KEPT.ZIP";

  table.CountSlot();
  table.NewEntry().FileName = "MISSING.ZIP";
  table.DropEntry();
  EXPECT_EQ(table.EntryCount(), 1u);

  table.CountSlot();
  FileEntry& again = table.NewEntry();
  EXPECT_EQ(table.EntryCount(), 2u);
  // The reused slot starts from "Blank" again and shows nothing of the dropped MISSING.ZIP.
  EXPECT_EQ(again.FileName, "Blank");
  EXPECT_EQ(table[1].FileName, "KEPT.ZIP");
  EXPECT_EQ(&table[2], &again);
}

TEST(EntryTableTest, HoldsAtMost1024Entries) {
  EntryTable table;
  // More files than slots are read when some of them are dropped.
  for (int file = 0; table.EntryCount() < EntryTable::kSlots; ++file) {
    table.CountSlot();
    table.NewEntry().Description = std::to_string(file);
    // Two of every three files stay, so 1024 entries take 512 * 3 = 1536 files, and the last one
    // kept is number 1535.
    if (file % 3 == 0) table.DropEntry();
  }
  EXPECT_EQ(table.EntryCount(), 1024u);
  EXPECT_EQ(table[1024].Description, "1535");
  // A death test runs its statement in a child process, so the table here still holds its 1024
  // entries afterwards.
  EXPECT_DEATH(table.CountSlot(), "limit");
  EXPECT_DEATH(table[1025], "not in use");

  table.Clear();
  EXPECT_EQ(table.EntryCount(), 0u);
}

TEST(EntryTableTest, ExchangeEntriesMovesEveryField) {
  EntryTable table;
  // Every field depends on the arguments, so a field left out of the exchange shows up in the
  // comparison.
  const auto fill = [&](const char* tag, std::uint16_t blocks, std::int16_t day) {
    table.CountSlot();
    FileEntry& e = table.NewEntry();
    e.Area = std::string("AREA") + tag;
    e.Uploader = std::string("Up ") + tag;
    e.FileName = std::string(tag) + ".ZIP";
    e.Description = std::string("About ") + tag;
    e.DirFile = std::string("/bbs/") + tag + ".DIR";
    e.SizeBlocks = blocks;
    e.DateText = "01/02/9" + std::string(tag);
    e.DayNumber = day;
    return Fields(e);
  };
  const auto one = fill("1", 11, 111);
  const auto two = fill("2", 22, -222);
  fill("3", 33, 333);
  table.ExchangeEntries(1, 2);
  EXPECT_EQ(Fields(table[1]), two);
  EXPECT_EQ(Fields(table[2]), one);
  // Exchanging an entry with itself must leave it as it was.
  table.ExchangeEntries(3, 3);
  EXPECT_EQ(table[3].Area, "AREA3");
}

}  // namespace
}  // namespace zandrel
