/*
 * Pins the on-disk layout of directory records by comparing built records with bytes placed by
 * hand at fixed offsets. Texts are a length byte followed by a fixed-size field, and numbers are
 * 16 bits with the low byte first. The tests cover building file and header records, then reading
 * counts and texts back, including lengths that are out of range.
 */
#include "dirfile/dir_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/version.h"

namespace zandrel {
namespace {

// Writes literal bytes into a record at an offset, for golden records written by hand.
void Put(DirRecord& record, std::size_t at, std::string_view bytes) {
  // The copy has no bound of its own, so a caller must keep offset plus length within the record.
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
}

FileEntry SampleEntry() {
  FileEntry entry;
  entry.Area = "UTILS";
  entry.DirFile = "C:\\BBS\\UTILS.DIR";
  entry.FileName = "FOO     .ZIP";
  entry.Description = "A fine file";
  // The two bytes differ, so a swapped byte order would show: 0x1234 is stored as 34 12.
  entry.SizeBlocks = 0x1234;
  entry.Uploader = "Sysop";
  entry.DateText = "06/15/93";
  // In two's complement -2 is 0xFFFE, stored as FE FF.
  entry.DayNumber = -2;
  return entry;
}

TEST(DirRecordTest, BuiltRecordHasEveryFieldAtItsOffset) {
  DirRecord expected{};
  // The length is a literal of its own because the F of FOO is a hex digit and would join the
  // escape.
  Put(expected, 0,
      "\x0C"
      "FOO     .ZIP");
  Put(expected, 13,
      "\x0B"
      "A fine file");
  Put(expected, 95, "\x34\x12");
  Put(expected, 97,
      "\x05"
      "Sysop");
  Put(expected, 134,
      "\x08"
      "06/15/93");
  Put(expected, 143, "\xFE\xFF");
  // Area and DirFile are not stored; reserved bytes and those beyond each text stay 0.
  EXPECT_EQ(BuildDirRecord(SampleEntry()), expected);
}

TEST(DirRecordTest, FullAndEmptyTexts) {
  FileEntry full = SampleEntry();
  full.FileName = "ABCDEFGH.ZIP";
  full.Description = std::string(78, 'd');
  full.Uploader = std::string(36, 'u');
  const DirRecord record = BuildDirRecord(full);
  struct Case {
    std::size_t at;
    std::size_t capacity;
    std::string text;
  };
  // Each text fills its field exactly, so a field one byte off would run into its neighbour: 97 +
  // 1 + 36 is 134, where the date starts.
  for (const Case& c : {Case{0, 12, "ABCDEFGH.ZIP"}, Case{13, 78, std::string(78, 'd')},
                        Case{97, 36, std::string(36, 'u')}, Case{134, 8, "06/15/93"}}) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(record[c.at], c.capacity);
    EXPECT_EQ(std::string(record.begin() + c.at + 1, record.begin() + c.at + 1 + c.capacity),
              c.text);
  }

  FileEntry empty = SampleEntry();
  empty.Description = "";
  empty.Uploader = "";
  const DirRecord blank = BuildDirRecord(empty);
  EXPECT_TRUE(std::all_of(blank.begin() + 13, blank.begin() + 95, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(blank.begin() + 97, blank.begin() + 134, [](auto b) { return b == 0; }));
}

TEST(DirRecordTest, PutTextKeepsToItsCapacity) {
  DirRecord record;
  // A non-zero filler makes a write past the field visible. Length and text take bytes 10 to 14,
  // so byte 15 must keep 0xAA.
  record.fill(0xAA);
  PutText(record, 10, 4, "ABCDEFG");
  EXPECT_EQ(record[10], 4);
  EXPECT_EQ(std::string(record.begin() + 11, record.begin() + 15), "ABCD");
  EXPECT_EQ(record[15], 0xAA);
}

TEST(DirRecordTest, HeaderForUtils) {
  DirRecord expected{};
  Put(expected, 0,
      "\x05"
      "UTILS");
  std::string note = "This DIR was modified by Zandrel v";
  note += kVersion;
  note += kHeaderCredit;
  // Cuts the note to its 78-byte field; the smaller size is taken so that a shorter note is not
  // padded.
  note.resize(std::min<std::size_t>(note.size(), 78));
  expected[13] = static_cast<std::uint8_t>(note.size());
  Put(expected, 14, note);
  // The view made from this literal stops at its zero byte, so only the 2 is copied and the high
  // byte is 0 from the initialisation.
  Put(expected, 95, "\x02\x00");
  expected[97] = static_cast<std::uint8_t>(kMakerName.size());
  Put(expected, 98, kMakerName);
  Put(expected, 134,
      "\x08"
      "04/16/66");
  const DirRecord header = BuildDirHeader("UTILS", 3);
  EXPECT_EQ(header, expected);
  // Spelled out because the note above is built from kVersion and would follow a change of it
  // unnoticed. Bytes 14 to 52 hold these 39 characters.
  EXPECT_EQ(std::string(header.begin() + 14, header.begin() + 53),
            "This DIR was modified by Zandrel v2.6f\xE1");
  EXPECT_LE(kMakerName.size(), 36u);
}

TEST(DirRecordTest, RecordCountKeepsItsLow16Bits) {
  struct Case {
    std::uint32_t records_in_file;
    std::uint8_t low, high;
    std::uint16_t read_back;
  };
  // The header itself is not counted: 32769 records store 32768, bytes 00 80, and 65537 store
  // 65536, which wraps to 0.
  for (const Case& c : {Case{1, 0x00, 0x00, 0}, Case{3, 0x02, 0x00, 2},
                        Case{32768, 0xFF, 0x7F, 32767}, Case{32769, 0x00, 0x80, 32768},
                        Case{65536, 0xFF, 0xFF, 65535}, Case{65537, 0x00, 0x00, 0}}) {
    SCOPED_TRACE(c.records_in_file);
    const DirRecord header = BuildDirHeader("A", c.records_in_file);
    EXPECT_EQ(header[95], c.low);
    EXPECT_EQ(header[96], c.high);
    EXPECT_EQ(StoredCount(header), c.read_back);
  }
}

TEST(DirRecordTest, ReadsOnlyTheCountOfACopiedRecord) {
  DirRecord record;
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 37 + 1);
  // 0x3039 is 12345, again with the low byte first.
  record[95] = 0x39;
  record[96] = 0x30;
  EXPECT_EQ(StoredCount(record), 12345);
  EXPECT_EQ(GetU16(record, 143), record[143] | (record[144] << 8));
  record[96] = 0xFF;
  // Read as unsigned, so a high byte of 0xFF gives 65337 and not a negative count.
  EXPECT_EQ(StoredCount(record), 0xFF39);
}

TEST(DirRecordTest, TextFromDiskIsClampedToItsCapacity) {
  DirRecord record{};
  Put(record, 0,
      "\xFF"
      "ABCDEFGHIJKLMNOP");
  // The length byte claims 255, but the field ends after 12, so M to P are left out.
  EXPECT_EQ(GetText(record, 0, 12), "ABCDEFGHIJKL");
  Put(record, 134,
      "\x03"
      "1234");
  // A length within the capacity is obeyed, so the 4 beyond it is not read.
  EXPECT_EQ(GetText(record, 134, 8), "123");
}

}  // namespace
}  // namespace zandrel
