#include "dos/text_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dos_calls.h"
#include "support/dos_files_fixture.h"

namespace zandrel::dos {
namespace {

using testing::FailureOf;
using TextWriterTest = testing::DosFilesTest;

TEST_F(TextWriterTest, TextWriterBuffersAndEndsLinesInCrLf) {
  auto writer = CreateText(files_, "/TEMP.OUT");
  writer->WriteText("Area ");
  writer->WriteLine("UTILS");
  writer->WriteLine();
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "");
  writer->Flush();
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "Area UTILS\r\n\r\n");
  writer->WriteLine("kept by the destructor");
  writer.reset();
  EXPECT_EQ(fs_.Contents("/TEMP.OUT"), "Area UTILS\r\n\r\nkept by the destructor\r\n");
}

TEST_F(TextWriterTest, AppendCutsAtTheFirstEndMarkAmongTheLast128Bytes) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string long_text = std::string(200, 'x');
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"mark at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"first of two marks",
       "a\x1A"
       "b\x1A",
       "anew\r\n"},
      {"empty file", "", "new\r\n"},
      {"mark 128 bytes from the end", std::string("\x1A") + std::string(127, 'y'), "new\r\n"},
      {"mark 129 bytes from the end", std::string("\x1A") + std::string(128, 'y'),
       std::string("\x1A") + std::string(128, 'y') + "new\r\n"},
      {"mark far before the end", "z\x1A" + long_text, "z\x1A" + long_text + "new\r\n"},
      {"mark near the end of a long file", long_text + "\x1A" + "tail", long_text + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/log/Zandrel.log", c.before);
    platform::Status error = platform::kGeneralFailure;
    auto writer = TryAppendText(files_, "/LOG/ZANDREL.LOG", "", error);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(error, platform::kOk);
    EXPECT_EQ(writer->CutAtEndMark(), platform::kOk);
    writer->WriteLine("new");
    writer->Close();
    EXPECT_EQ(fs_.Contents("/log/Zandrel.log"), c.after);
  }
}

TEST_F(TextWriterTest, AppendCreatesAMissingFileAndReportsItsFailuresInsteadOfEndingTheRun) {
  fs_.AddFile("/log/read.only", "x");
  fs_.SetReadOnly("/log/read.only");
  fs_.AddFile("/log/broken.log", "x\x1A");
  struct Case {
    const char* path;
    platform::ErrorNumber open_error;
    platform::ErrorNumber cut_error;
  };
  const Case cases[] = {
      {"/NONE/X.LOG", platform::kPathNotFound, platform::kOk},
      {"/LOG/READ.ONLY", platform::kAccessDenied, platform::kOk},
      {"/LOG", platform::kAccessDenied, platform::kOk},
      {"", platform::kPathNotFound, platform::kOk},
      {"/LOG/BROKEN.LOG", platform::kOk, platform::kWriteProtected},
  };
  fs_.FailWrites(platform::kWriteProtected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::Status error = platform::kOk;
    std::unique_ptr<TextWriter> writer;
    EXPECT_EQ(FailureOf([&] { writer = TryAppendText(files_, c.path, "", error); }), 0);
    EXPECT_EQ(error, c.open_error);
    EXPECT_EQ(writer != nullptr, c.open_error == platform::kOk);
    if (writer) {
      EXPECT_EQ(writer->CutAtEndMark(), c.cut_error);
    }
  }
  EXPECT_EQ(fs_.Contents("/log/read.only"), "x");

  // A missing file is created in the spelling given, and never emptied once it is there.
  fs_.ClearFailures();
  platform::Status error = platform::kGeneralFailure;
  auto writer = TryAppendText(files_, "/LOG/NEW.LOG", "/log/New.Log", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("first");
  writer->Close();
  writer = TryAppendText(files_, "/LOG/NEW.LOG", "/log/NEW.LOG", error);
  ASSERT_NE(writer, nullptr);
  writer->WriteLine("second");
  writer->Close();
  EXPECT_EQ(fs_.Contents("/log/New.Log"), "first\r\nsecond\r\n");
  EXPECT_FALSE(fs_.Exists("/log/NEW.LOG"));
}

// A write that a full disk cuts short: no byte reaches the file twice, a torn line stays torn
// and ends there, and the lines written after it (a failure's) stand on lines of their own.
TEST_F(TextWriterTest, AWriteCutShortWritesNoByteTwiceAndTheNextLineBeginsALine) {
  using Shape = testing::MemoryPlatform::ShortWrite;
  const std::string lost = "- File Not in InBound Directory: LOSTFILE.ZIP\r\n";
  // 656 lines of 100 bytes: the block is written as the last of them is buffered.
  std::string block;
  for (int i = 1; i <= 656; ++i) {
    std::string line = "line " + std::to_string(i);
    line.resize(98, '.');
    block += line + "\r\n";
  }
  struct Case {
    const char* name;
    bool append;
    Shape shape;
    std::string torn;       // written and then flushed: the write cut short
    std::string continued;  // written after the failure
    std::string expected;   // after "first"'s line, before the failure's lines
  };
  const Case cases[] = {
      {"one byte of a log line", true, Shape::kOneByte, lost, "", "-\r\n"},
      {"half a log line", true, Shape::kHalf, lost, "", "- File Not in InBound D\r\n"},
      {"a block short of a log line", true, Shape::kBlockShort, lost, "", lost},
      {"one byte of an empty line: its CR", true, Shape::kOneByte, "\r\n", "", "\r\n"},
      {"half of three lines", false, Shape::kHalf, "aaaa\r\nbbbb\r\ncccc\r\n", "",
       "aaaa\r\nbbb\r\ncccc\r\n"},
      {"a block short of a block", false, Shape::kBlockShort, block, "",
       block.substr(0, 64) + "\r\n" + block.substr(100)},
      {"a torn line whose rest comes later", true, Shape::kOneByte, "Area ", "UTILS\r\n", "A\r\n"},
  };
  const std::string failure_lines =
      "* Runtime error 101 at 1234:5678.\r\n* Failed on: /log/case.log (No space left)\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/log/case.log", "earlier\r\n");
    platform::Status error = platform::kOk;
    auto writer = c.append ? TryAppendText(files_, "/LOG/CASE.LOG", "", error)
                           : CreateText(files_, "/LOG/CASE.LOG");
    ASSERT_NE(writer, nullptr);
    writer->WriteLine("first");
    writer->Flush();
    fs_.ShortenWrite(fs_.WriteCount() + 1, c.shape);
    EXPECT_EQ(FailureOf([&] {
                writer->WriteText(c.torn);
                writer->Flush();
              }),
              platform::kDiskFull);
    writer->WriteText(c.continued);
    writer->WriteLine("* Runtime error 101 at 1234:5678.");
    writer->WriteLine("* Failed on: /log/case.log (No space left)");
    writer->Close();
    EXPECT_EQ(fs_.Contents("/log/case.log"),
              (c.append ? "earlier\r\nfirst\r\n" : "first\r\n") + c.expected + failure_lines);
  }
}

// A write of whole lines at the end of a shared file, cut short by a full disk: taken back,
// so that the file holds only the lines before it and another writer's next line stands on
// its own; the lines that come after it are written whole. Where the taking back fails too, the
// cut is left as Flush leaves it: ended by a line end, never glued to.
TEST_F(TextWriterTest, AWholeWriteCutShortIsTakenBackAndTheFileKeepsOnlyWholeLines) {
  using Shape = testing::MemoryPlatform::ShortWrite;
  const std::string lines = "\r\nBegin Run - Zandrel v2.6f\xE1 at 09:05:03\r\n";
  struct Case {
    const char* name;
    Shape shape;
    std::uint64_t failing;  // after the cut: this operation fails too (2 reads the size, 3 cuts)
    std::string left;       // after "earlier\r\n", before the other writer's line
  };
  const Case cases[] = {
      {"one byte", Shape::kOneByte, 0, ""},
      {"half", Shape::kHalf, 0, ""},
      {"nothing of it", Shape::kBlockShort, 0, ""},
      {"its size unknown", Shape::kHalf, 2, "\r\nBegin Run - Zandrel\r\n"},
      {"its cut refused", Shape::kOneByte, 3, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.ClearFailures();
    fs_.AddFile("/log/shared.log", "earlier\r\n");
    Status error = platform::kOk;
    auto writer = TryAppendText(files_, "/LOG/SHARED.LOG", "", error);
    auto other = TryAppendText(files_, "/LOG/SHARED.LOG", "", error);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(other, nullptr);
    fs_.ShortenWrite(fs_.WriteCount() + 1, c.shape);
    if (c.failing != 0) {
      fs_.FailOperation(fs_.OperationCount() + c.failing, platform::kWriteFault);
    }
    writer->WriteText(lines);
    EXPECT_EQ(FailureOf([&] { writer->FlushWhole(); }), platform::kDiskFull);
    other->WriteLine("+ Adding OTHER.ZIP to AREA UTILS");
    other->FlushWhole();
    writer->WriteLine("* Runtime error 101 at 1234:5678.");
    writer->WriteLine("* Failed on: /log/shared.log (No space left)");
    writer->FlushWhole();
    writer->Close();
    other->Close();
    EXPECT_EQ(fs_.Contents("/log/shared.log"),
              "earlier\r\n" + c.left +
                  "+ Adding OTHER.ZIP to AREA UTILS\r\n"
                  "* Runtime error 101 at 1234:5678.\r\n"
                  "* Failed on: /log/shared.log (No space left)\r\n");
  }
}

// Two writers appending to one file, as two runs sharing a log do: every line of each is kept,
// whole, in the order written.
TEST_F(TextWriterTest, AppendingWritersKeepEachOthersLines) {
  fs_.AddFile("/log/shared.log", "earlier\r\n");
  platform::Status error = platform::kOk;
  auto first = TryAppendText(files_, "/LOG/SHARED.LOG", "", error);
  auto second = TryAppendText(files_, "/LOG/SHARED.LOG", "", error);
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

}  // namespace
}  // namespace zandrel::dos
