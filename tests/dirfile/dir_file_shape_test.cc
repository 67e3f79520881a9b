/*
 * Derives a list file's shape from its size and its header record: how many whole records it
 * holds, how many bytes trail them, and whether the stored count fits. Most cases run on an
 * in-memory handle that logs reads and can fail or fall short on demand. Others set the shape up
 * directly from a byte size, or go through the DOS layer's record file, where a failure is raised
 * instead of returned as a status.
 */
#include "dirfile/dir_file_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using platform::Status;

std::string Bytes(const DirRecord& record) { return std::string(record.begin(), record.end()); }

// A header whose count field holds `stored`.
std::string Header(std::string_view area, std::uint16_t stored) {
  // BuildDirHeader takes the number of records including the header itself, hence the 1 added. The
  // sum is wider than 16 bits, so a stored 65535 passes 65536 and does not wrap to 0.
  return Bytes(BuildDirHeader(area, std::uint32_t{stored} + 1));
}

// The filler is enough because only the number of records matters here, not what they hold.
std::string Records(std::size_t count) { return std::string(count * kDirRecordSize, 'r'); }

// An open file over `bytes` that notes every read it is asked for; `cut` bytes short of what a
// read asks, as a file that shrinks meanwhile.
class NotedFile : public platform::FileHandle {
 public:
  explicit NotedFile(std::string bytes, std::size_t cut = 0)
      : bytes_(std::move(bytes)), cut_(cut) {}

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    // Noted before the error check, so a read that fails is logged too.
    reads.emplace_back(offset, out.size());
    got = 0;
    if (read_error != platform::kOk) return read_error;
    // A read at or past the end gives 0 bytes with kOk, so a caller must look at the count as well
    // as the status.
    if (offset < bytes_.size()) got = std::min(out.size(), bytes_.size() - offset);
    // Taking the smaller of the two keeps the unsigned count from wrapping below 0 when cut_
    // exceeds what was read.
    got -= std::min(got, cut_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, out.begin());
    return platform::kOk;
  }
  Status WriteAt(std::uint64_t, std::span<const std::uint8_t>, std::size_t& written) override {
    written = 0;
    return platform::kAccessDenied;
  }
  Status GetSize(std::uint64_t& size) override {
    // The size is filled in even when an error is returned, so a reader that ignored the status
    // would carry on with a plausible number.
    size = bytes_.size();
    return size_error;
  }
  Status Truncate(std::uint64_t) override { return platform::kAccessDenied; }
  Status Sync() override { return platform::kOk; }
  Status Close() override { return platform::kOk; }

  std::vector<std::pair<std::uint64_t, std::size_t>> reads;  // offset and length
  Status size_error = platform::kOk;
  Status read_error = platform::kOk;

 private:
  std::string bytes_;
  std::size_t cut_;
};

TEST(DirFileShapeTest, EveryShapeFromOneSizeAndAtMostOneHeaderRead) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t records, partial_bytes;
    bool header;
    std::uint16_t stored;
    std::uint64_t actual;
    bool agree, sound;
  };
  // The records column counts the header, while actual leaves it out: a header, two records and
  // "xy" give 3 records, an actual count of 2 and 2 partial bytes. With no header the counts do
  // not agree, although actual is 0. Sound needs agreeing counts and no partial record, so the
  // last case agrees but is not sound.
  const Case cases[] = {
      {"empty", "", 0, 0, false, 0, 0, false, false},
      {"shorter than a header", std::string(100, 'x'), 0, 100, false, 0, 0, false, false},
      {"a header alone", Header("UTILS", 0), 1, 0, true, 0, 0, true, true},
      {"a header and its records", Header("UTILS", 2) + Records(2), 3, 0, true, 2, 2, true, true},
      {"a count too high", Header("UTILS", 5) + Records(2), 3, 0, true, 5, 2, false, false},
      {"a count of 32768 or more", Header("UTILS", 32769) + Records(1), 2, 0, true, 32769, 1, false,
       false},
      {"a partial record after a right count", Header("UTILS", 2) + Records(2) + "xy", 3, 2, true,
       2, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new handle for each case starts with an empty read log, which the comparison of reads
    // below relies on.
    NotedFile file(c.bytes);
    DirFileShape shape;
    ASSERT_EQ(ReadDirFileShape(file, shape), platform::kOk);
    EXPECT_EQ(shape.records, c.records);
    EXPECT_EQ(shape.partial_bytes, c.partial_bytes);
    EXPECT_EQ(shape.empty(), c.bytes.empty());
    EXPECT_EQ(shape.EndsInsideRecord(), c.partial_bytes != 0);
    EXPECT_EQ(shape.actual(), c.actual);
    EXPECT_EQ(shape.CountsAgree(), c.agree);
    EXPECT_EQ(shape.Sound(), c.sound);
    // Fatal on a mismatch, because the lines after the loop's continue dereference the header.
    ASSERT_EQ(shape.header.has_value(), c.header);
    // The header alone is read, and only where the file holds it whole.
    using Reads = std::vector<std::pair<std::uint64_t, std::size_t>>;
    const Reads header_read = {{0, kDirRecordSize}};
    EXPECT_EQ(file.reads, c.header ? header_read : Reads{});
    if (!c.header) continue;
    EXPECT_EQ(Bytes(*shape.header), c.bytes.substr(0, kDirRecordSize));
    EXPECT_EQ(shape.stored(), c.stored);
    EXPECT_EQ(shape.area(), "UTILS");
  }
}

// The header holds the low 16 bits of the count, unsigned, as every run writes it.
TEST(DirFileShapeTest, CountsAgreeOnTheirLow16Bits) {
  struct Case {
    std::uint64_t file_records;
    std::uint16_t stored;
    bool agree;
  };
  // 65536 stores as 0 and 65537 as 1, since only the low 16 bits remain. A stored 65535 against
  // 65536 records is off by one and must not pass.
  for (const Case& c :
       {Case{40000, 40000, true}, Case{65535, 65535, true}, Case{65536, 0, true},
        Case{65537, 1, true}, Case{65536, 65535, false}, Case{40000, 39999, false}}) {
    SCOPED_TRACE(c.file_records);
    // The shape is built from a byte count alone, so these large files need no buffer. The extra
    // record is the header.
    DirFileShape shape((c.file_records + 1) * kDirRecordSize);
    shape.header = BuildDirHeader("BIG", 1);
    // Replaces the count of 0 that BuildDirHeader wrote for a single record.
    PutU16(*shape.header, kSizeBlocksAt, c.stored);
    EXPECT_EQ(shape.actual(), c.file_records);
    EXPECT_EQ(shape.CountsAgree(), c.agree);
  }
}

TEST(DirFileShapeTest, PassesOnWhatTheFileAnswers) {
  struct Case {
    const char* what;
    std::size_t cut;
    Status size_error, read_error, expected;
  };
  // A read that comes back one byte short still reports kOk, so kRecordShort has to come from
  // comparing the byte count. The other two statuses are handed on unchanged.
  const Case cases[] = {
      {"a header cut short", 1, platform::kOk, platform::kOk, platform::kRecordShort},
      {"no size", 0, platform::kAccessDenied, platform::kOk, platform::kAccessDenied},
      {"no header read", 0, platform::kOk, platform::kReadFault, platform::kReadFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotedFile file(Header("UTILS", 1) + Records(1), c.cut);
    file.size_error = c.size_error;
    file.read_error = c.read_error;
    DirFileShape shape;
    EXPECT_EQ(ReadDirFileShape(file, shape), c.expected);
  }
}

// Through the DOS layer's record file, as the update reads its backup: the header is read as a
// record, and a file without one fails as that read does.
TEST(DirFileShapeTest, RecordFileGivesItsShapeOrFailsWithoutAHeader) {
  testing::TestRun t;
  // One header and one record make 2 whole records, and "xyz" leaves 3 bytes over.
  t.fs.AddFile("/UTILS.DIR", Header("UTILS", 1) + Records(1) + "xyz");
  t.fs.AddFile("/EMPTY.DIR", "");
  // At 146 bytes the file is still too short for a header, so it must fail just as the empty one
  // does.
  t.fs.AddFile("/SHORT.DIR", std::string(146, 'x'));

  const std::unique_ptr<dos::RecordFile> utils = OpenRecords(t.files, "/UTILS.DIR", kDirRecordSize);
  const DirFileShape shape = ReadDirFileShape(*utils);
  EXPECT_EQ(shape.records, 2u);
  EXPECT_EQ(shape.partial_bytes, 3u);
  ASSERT_TRUE(shape.header);
  EXPECT_EQ(Bytes(*shape.header), Header("UTILS", 1));
  utils->Close();

  for (const char* path : {"/EMPTY.DIR", "/SHORT.DIR"}) {
    SCOPED_TRACE(path);
    const std::unique_ptr<dos::RecordFile> file = OpenRecords(t.files, path, kDirRecordSize);
    // This overload returns the shape itself, so the failure is caught around the call and
    // compared by number.
    EXPECT_EQ(testing::FailureNumberOf([&] { ReadDirFileShape(*file); }), platform::kRecordShort);
  }
}

}  // namespace
}  // namespace zandrel
