/*
 * Checks how text is split into lines when read through the in-memory file system of the fixture.
 * Each test puts a file there, opens a reader on it and compares the lines, the end state or the
 * number of file operations with what is expected. CR, LF and CR LF each end a line, and 0x1A ends
 * the text wherever it stands. A reader is driven by asking AtEnd before ReadLine, since reading
 * past the end gives an empty line and no failure.
 */
#include "dos/text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dos_calls.h"
#include "support/dos_files_fixture.h"

namespace zandrel::dos {
namespace {

using testing::FailureOf;
using TextReaderTest = testing::DosFilesTest;

TEST_F(TextReaderTest, TextReaderFollowsTheReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Lines keep their first 255 characters and the rest is dropped up to the line end. The long
  // cases place a line end around byte 65536: "x\r" and 65533 b's fill 65535 bytes, so the CR is
  // the last byte of one block and its LF the first of the next, and the pair must still count as
  // one line end.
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
      {"300 characters", std::string(300, 'a') + "\r\nnext", {std::string(255, 'a'), "next"}},
      {"line across buffers",
       std::string("x\r") + std::string(65534, 'b') + "\r\nc",
       {"x", std::string(255, 'b'), "c"}},
      {"CR LF across buffers",
       std::string("x\r") + std::string(65533, 'b') + "\r\nc",
       {"x", std::string(255, 'b'), "c"}},
      {"LF as the last byte of a buffer",
       std::string("x\n") + std::string(65533, 'b') + "\nc",
       {"x", std::string(255, 'b'), "c"}},
      {"LF first in a buffer",
       std::string("x\n") + std::string(65534, 'b') + "\nc",
       {"x", std::string(255, 'b'), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/t.txt", c.bytes);
    EXPECT_EQ(LinesOf("/t.txt"), c.lines);
  }
}

TEST_F(TextReaderTest, ReadingAtTheEndGivesEmptyLines) {
  fs_.AddFile("/t.txt",
              "only\r\n\x1A"
              "after the mark\r\n");
  auto reader = OpenText(files_, "/t.txt");
  EXPECT_FALSE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "only");
  // True although bytes remain in the file, because the mark after the line hides them.
  EXPECT_TRUE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_EQ(reader->ReadLine(), "");
  EXPECT_TRUE(reader->AtEnd());
}

TEST_F(TextReaderTest, AtEndOnALastLineWithoutLineEnd) {
  fs_.AddFile("/t.txt", "Area UTILS\r\nDesc last");
  auto reader = OpenText(files_, "/t.txt");
  EXPECT_EQ(reader->ReadLine(), "Area UTILS");
  EXPECT_FALSE(reader->AtEnd());
  EXPECT_EQ(reader->ReadLine(), "Desc last");
  EXPECT_TRUE(reader->AtEnd());
}

TEST_F(TextReaderTest, TextReaderReadsInLargeBlocks) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  fs_.AddFile("/big.txt", bytes);
  auto reader = OpenText(files_, "/big.txt");
  // Counted after opening, so that only the reads are measured.
  const std::uint64_t before = fs_.OperationCount();
  int lines = 0;
  while (!reader->AtEnd()) {
    reader->ReadLine();
    ++lines;
  }
  EXPECT_EQ(lines, 10000);
  // The text is 108890 bytes, so the limit is 1 + 2 = 3 operations for 10000 lines.
  EXPECT_LE(fs_.OperationCount() - before, bytes.size() / 65536 + 2);
}

TEST_F(TextReaderTest, ReadFailureEndsTheRunWhereTheFileWasOpened) {
  fs_.AddFile("/t.txt", "line\r\n");
  const SourceLocation where = SourceLocation::Current();
  auto reader = files_.OpenText(Named(files_, "/T.TXT"), platform::OpenMode::kRead, where);
  // Set after opening, so the next operation, the one to fail, has to be the read made by
  // ReadLine.
  fs_.FailOperation(fs_.OperationCount() + 1, platform::kReadFault);
  try {
    reader->ReadLine();
    ADD_FAILURE() << "the read did not fail";
  } catch (const platform::RunFailed& failure) {
    EXPECT_EQ(failure.failure_number, platform::kReadFault);
    EXPECT_EQ(failure.location, CodeLocation(where));
  }
}

}  // namespace
}  // namespace zandrel::dos
