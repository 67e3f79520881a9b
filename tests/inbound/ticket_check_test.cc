/*
 * Runs tickets against a fixed nine-byte received file and checks whether the entry is kept or
 * dropped, what reaches screen and log, and which sizes and CRCs the entry records. ReadWith plays
 * one ticket through a fresh TestRun and hands the results back as an Outcome, which the
 * table-driven test compares field by field. The remaining tests hold Crc32 and FileCrc32 to known
 * vectors, to a bitwise reference and, through LockstepFile, to reading both halves of a large
 * file at the same time.
 */
#include "inbound/ticket_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos/record_file.h"
#include "inbound/fle_reader.h"
#include "inbound/tic_reader.h"
#include "support/bytes_file.h"
#include "support/dos_calls.h"
#include "support/inbound_reader.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::InboundReader;
using testing::ReadInboundFile;
using testing::TestRun;

// The span points into `text`, so a temporary string may be passed only where the span is used up
// within the same full expression, as in Crc32(Bytes("...")).
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The received file of every case: "123456789", whose CRC-32 is CBF43926.
constexpr std::string_view kHeader = "Area utils\r\nOrigin 1:1/1\r\nFile check.zip\r\nDesc d\r\n";

// Holds copies, since the entry and the log are reached through a TestRun that ends with ReadWith.
// `dropped_as` is empty exactly when `kept` is true.
struct Outcome {
  bool kept = false;
  std::optional<EntryOutcome> dropped_as;
  std::string transcript, log;
  std::optional<std::uint64_t> expected_size;
  std::optional<std::uint32_t> expected_crc, crc;
};

Outcome ReadWith(bool verify, std::string_view bytes, InboundReader reader = ReadTicFile,
                 std::string_view name = "test.tic") {
  TestRun t;
  t.fs.AddFile("/in/check.zip", "123456789");
  // The DOS path \LOG\ZANDREL.LOG resolves to this lower-case folder, while the new file keeps its
  // capitals; hence /log/ZANDREL.LOG when the log is read back.
  t.fs.AddFolder("/log");
  t.run.settings.Verify = verify;
  t.run.RunLog = CreateText(t.files, "\\LOG\\ZANDREL.LOG");
  t.run.LogEnabled = true;
  const FileEntry* kept = ReadInboundFile(t, reader, name, bytes);
  // The log is still open here, so lines it has buffered must be written out before the contents
  // are compared.
  t.run.RunLog->Flush();
  Outcome outcome;
  outcome.kept = kept != nullptr;
  outcome.transcript = t.Transcript();
  outcome.log = t.fs.Contents("/log/ZANDREL.LOG");
  // A null result has to mean that the reader put the entry on the dropped list; the run is fresh,
  // so the last one there is this ticket's.
  const FileEntry& entry = kept ? *kept : *t.run.entries.Dropped().back();
  if (!kept) outcome.dropped_as = entry.Outcome;
  outcome.expected_size = entry.ExpectedSize;
  outcome.expected_crc = entry.ExpectedCrc;
  outcome.crc = entry.Crc;
  // The received size is recorded whatever the outcome, even with Verify off or for a description
  // file.
  EXPECT_EQ(entry.ReceivedBytes, std::optional<std::uint64_t>(9));
  return outcome;
}

TEST(TicketCheckTest, SizeAndCrcOfTheTicket) {
  using E = EntryOutcome;
  const std::string h(kHeader);
  const std::optional<std::uint32_t> kRight = 0xCBF43926;
  struct Case {
    const char* what;
    bool verify;
    std::string ticket;
    std::optional<EntryOutcome> dropped_as;  // nullopt: kept
    std::string log;                         // the screen line follows from it
    std::optional<std::uint64_t> expected_size;
    std::optional<std::uint32_t> expected_crc, crc;
  };
  // An unusable value counts as absent: 18446744073709551616 is 2^64, one too many for 64 bits,
  // and nine hex digits are refused although 0CBF43926 would have the right value. An unusable
  // first Size also hides a later good one. The last column shows when the CRC is computed: with
  // Size 35000 it stays empty despite a Crc line, because the size has already settled the case,
  // and without a usable Crc it stays empty too.
  const Case cases[] = {
      {"right values", true, h + "Size 9\r\nCrc CBF43926\r\nx\r\n", {}, "", 9, kRight, kRight},
      {"shorter than Size",
       true,
       h + "Size 35000\r\nCrc CBF43926\r\nx\r\n",
       E::kIncomplete,
       "* File Incomplete: check.zip (9 of 35000 bytes)",
       35000,
       kRight,
       {}},
      {"longer than Size",
       true,
       h + "Size 5\r\nx\r\n",
       E::kSizeMismatch,
       "* Size Mismatch: check.zip (9, ticket 5 bytes)",
       5,
       {},
       {}},
      {"a wrong Crc", true, h + "Size 9\r\nCrc 677B8182\r\nx\r\n", E::kCrcMismatch,
       "* CRC Mismatch: check.zip (file CBF43926, ticket 677B8182)", 9, 0x677B8182, kRight},
      {"Crc in lower case", true, h + "Crc cbf43926\r\nx\r\n", {}, "", {}, kRight, kRight},
      {"Crc of fewer than 8 digits",
       true,
       h + "Crc 1A2B\r\nx\r\n",
       E::kCrcMismatch,
       "* CRC Mismatch: check.zip (file CBF43926, ticket 00001A2B)",
       {},
       0x1A2B,
       kRight},
      {"Crc with no value", true, h + "Crc \r\nSize 9\r\nx\r\n", {}, "", 9, {}, {}},
      {"Crc not hex, or too long", true, h + "Crc 12G4\r\nx\r\n", {}, "", {}, {}, {}},
      {"Crc of 9 digits", true, h + "Crc 0CBF43926\r\nx\r\n", {}, "", {}, {}, {}},
      {"Size no number", true, h + "Size 9k\r\nx\r\n", {}, "", {}, {}, {}},
      {"Size beyond 64 bits", true, h + "Size 18446744073709551616\r\nx\r\n", {}, "", {}, {}, {}},
      {"only the first line of a key",
       true,
       h + "Size x\r\nSize 35000\r\nx\r\n",
       {},
       "",
       {},
       {},
       {}},
      {"keys in capitals, value after blanks",
       true,
       h + "SIZE   35000 bytes\r\nx\r\n",
       E::kIncomplete,
       "* File Incomplete: check.zip (9 of 35000 bytes)",
       35000,
       {},
       {}},
      {"a key needs its blank", true, h + "Sizes 35000\r\nCrc\r\nx\r\n", {}, "", {}, {}, {}},
      {"before the first key",
       true,
       "Crc 1\r\n" + h + "x\r\n",
       E::kCrcMismatch,
       "* CRC Mismatch: check.zip (file CBF43926, ticket 00000001)",
       {},
       1,
       kRight},
      {"on the last line",
       true,
       h + "x\r\nCrc 1",
       E::kCrcMismatch,
       "* CRC Mismatch: check.zip (file CBF43926, ticket 00000001)",
       {},
       1,
       kRight},
      {"VERIFY NO ignores them", false, h + "Size 35000\r\nCrc 1\r\nx\r\n", {}, "", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = ReadWith(c.verify, c.ticket);
    // `!` on the optional asks whether a value is present, not which outcome it holds.
    EXPECT_EQ(got.kept, !c.dropped_as);
    EXPECT_EQ(got.dropped_as, c.dropped_as);
    // An empty string stands for no log line at all, not for a blank one.
    EXPECT_EQ(got.log, c.log.empty() ? "" : c.log + "\r\n");
    // The screen line names only the file; the sizes and CRCs go to the log alone.
    std::string shown;
    if (c.dropped_as == E::kIncomplete) shown = "-> File Incomplete: check.zip\n";
    if (c.dropped_as == E::kSizeMismatch) shown = "-> Size Mismatch: check.zip\n";
    if (c.dropped_as == E::kCrcMismatch) shown = "-> CRC Mismatch: check.zip\n";
    EXPECT_EQ(got.transcript, shown);
    EXPECT_EQ(got.expected_size, c.expected_size);
    EXPECT_EQ(got.expected_crc, c.expected_crc);
    EXPECT_EQ(got.crc, c.crc);
  }
}

// In a ticket, Size 35000 would drop this nine-byte file as incomplete. Here the reader is given
// Verify on as well, so the empty fields come from the kind of file and not from the setting.
TEST(TicketCheckTest, DescriptionFilesAreNeverChecked) {
  const Outcome got = ReadWith(true, "Area: utils\r\ncheck.zip\r\nSize 35000\r\nCrc 1\r\nx\r\n",
                               ReadFleFile, "test.fle");
  EXPECT_TRUE(got.kept);
  EXPECT_EQ(got.transcript, "");
  EXPECT_EQ(got.expected_size, std::nullopt);
  EXPECT_EQ(got.crc, std::nullopt);
}

// Known vectors, and files around the 64 KiB block, each against a plain bitwise CRC-32 and
// read through the received file's blocks as the check reads them.
TEST(TicketCheckTest, Crc32OfKnownVectorsAndBlockEdges) {
  // With no bytes the all-ones start value is simply inverted at the end, which gives 0.
  EXPECT_EQ(Crc32(Bytes("")), 0u);
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  const auto bitwise = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      // The subtraction makes a mask: 0 - 1 wraps to FFFFFFFF and 0 - 0 stays 0, so the polynomial
      // is applied only when the bit shifted out was 1.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // One byte below, at and above a block, then 16 blocks plus one byte, which leaves a final block
  // of a single byte.
  for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 1048577u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    TestRun t;
    t.fs.AddFile("/in/f.zip", bytes);
    // Sizes such as 65537 = 512 * 128 + 1 are no multiple of the record length, so the CRC must
    // also cover the bytes after the last whole record.
    std::unique_ptr<dos::RecordFile> file = OpenRegularRecords(t.files, "/in/f.zip", 128);
    EXPECT_EQ(FileCrc32(*file), bitwise(bytes));
    EXPECT_EQ(Crc32(Bytes(bytes)), bitwise(bytes));
  }
}

// A received file that two threads read at once: each half's second read waits until the
// other half's second read has begun, so the first blocks of both halves are taken before
// either half goes on. The caller's thread reads the first half.
class LockstepFile : public testing::BytesFile {
 public:
  // The constructing thread is taken as the reader of the first half, so the file must be made on
  // the thread that later calls FileCrc32.
  explicit LockstepFile(std::string bytes)
      : BytesFile(std::move(bytes)), first_half_(std::this_thread::get_id()) {}

  platform::Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) override {
    const int half = std::this_thread::get_id() == first_half_ ? 0 : 1;
    {
      std::unique_lock lock(mutex_);
      // Counted before waiting: if each half waited first, neither would ever see the other's
      // second read. Whichever half comes second finds the other's count already at 2 and passes
      // straight through; later reads do not wait.
      const int call = calls_[half]++;
      turned_.notify_all();
      // Long enough for any machine; only a read that never comes from the other half ends it.
      if (call == 1 && !turned_.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return calls_[1 - half] >= 2; })) {
        // The read still goes on after the timeout, so a reader that uses one thread fails the
        // test through apart() instead of hanging it.
        apart_ = true;
      }
    }
    // Done outside the lock, so that one half's copying does not hold up the other.
    got = ReadBytes(offset, out);
    return platform::kOk;
  }

  // Whether a half read on without the other reading beside it.
  bool apart() const { return apart_; }

 private:
  const std::thread::id first_half_;
  // Guards `calls_` and `apart_`. apart() reads without it and is therefore for use once both
  // halves have finished.
  std::mutex mutex_;
  std::condition_variable turned_;
  std::array<int, 2> calls_ = {};
  bool apart_ = false;
};

// The halves of a big file read at once, one a few bytes longer than 4 MiB so that they differ
// in length: each half's CRC-32 is its own, and they are joined in file order.
TEST(TicketCheckTest, Crc32OfHalvesReadAtOnce) {
  std::string bytes((std::size_t{4} << 20) + 5, '\0');
  // i * 31 alone would repeat every 256 bytes and make stretches of the two halves alike; i / 997
  // shifts the pattern, so joining the halves in the wrong order changes the result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 997);
  auto handle = std::make_unique<LockstepFile>(bytes);
  // Ownership moves into `file` next; this reference stays usable as long as `file` keeps the
  // handle.
  const LockstepFile& read = *handle;
  dos::RecordFile file(std::move(handle), kReceivedRecordSize,
                       dos::FailurePoint{platform::SourceLocation::Current(), "/in/big.zip"});
  // The constant belongs to exactly these bytes, so a change to the length or the pattern needs a
  // new value.
  EXPECT_EQ(FileCrc32(file), 0x4B6A2B77u);
  // Needed besides the CRC, which would come out the same if the halves were read one after the
  // other.
  EXPECT_FALSE(read.apart()) << "the halves were not read side by side";
}

}  // namespace
}  // namespace zandrel
