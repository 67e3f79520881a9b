#include "dos/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bytes_file.h"
#include "support/dos_calls.h"
#include "support/dos_files_fixture.h"

namespace zandrel::dos {
namespace {

using testing::BytesOf;
using testing::FailureOf;
using testing::RecordOf;
using RecordFileTest = testing::DosFilesTest;

TEST_F(RecordFileTest, PartialRecordReadFailsWith100) {
  fs_.AddFile("/bbs/utils.dir", BytesOf(RecordOf(0)) + BytesOf(RecordOf(1)) + "partial");
  fs_.AddFile("/bbs/empty.dir", "");
  auto records = OpenRecords(files_, "/BBS/UTILS.DIR", 147);
  EXPECT_EQ(records->RecordCount(), 2u);
  std::vector<std::uint8_t> record(147);
  records->ReadNext(record);
  records->ReadNext(record);
  EXPECT_EQ(record, RecordOf(1));
  EXPECT_TRUE(records->HasMore());
  EXPECT_EQ(FailureOf([&] { records->ReadNext(record); }), platform::kRecordShort);
  EXPECT_EQ(FailureOf([&] { records->Read(7, record); }), platform::kRecordShort);
  auto empty = OpenRecords(files_, "/BBS/EMPTY.DIR", 147);
  EXPECT_FALSE(empty->HasMore());
  EXPECT_EQ(FailureOf([&] { empty->Read(0, record); }), platform::kRecordShort);
}

TEST_F(RecordFileTest, RecordsWrittenInBlocksReadBackWhole) {
  constexpr int kRecords = 2000;  // far more than one block
  fs_.AddFolder("/bbs");
  std::string expected = BytesOf(RecordOf(-1));
  auto out = CreateRecords(files_, "/BBS/UTILS.DIR", 147, "/bbs/Utils.dir");
  out->Append(RecordOf(0));  // the old header, replaced below
  const std::uint64_t before = fs_.OperationCount();
  for (int i = 1; i <= kRecords; ++i) {
    out->Append(RecordOf(i));
    expected += BytesOf(RecordOf(i));
  }
  EXPECT_LE(fs_.OperationCount() - before, kRecords * 147 / 65536 + 2);
  std::vector<std::uint8_t> record(147);
  out->Read(kRecords, record);  // still buffered
  EXPECT_EQ(record, RecordOf(kRecords));
  out->Read(1500, record);
  out->Write(1501, RecordOf(-2));  // inside the block just read
  expected.replace(1501 * 147, 147, BytesOf(RecordOf(-2)));
  out->ReadNext(record);
  EXPECT_EQ(record, RecordOf(-2));
  out->Write(0, RecordOf(-1));
  out->Read(0, record);
  EXPECT_EQ(record, RecordOf(-1));
  out->ReadNext(record);
  EXPECT_EQ(record, RecordOf(1));
  EXPECT_EQ(out->RecordCount(), kRecords + 1u);
  out->Close();
  EXPECT_EQ(fs_.Contents("/bbs/Utils.dir"), expected);

  auto in = OpenRecords(files_, "/bbs/utils.DIR", 147);
  std::string read_back;
  while (in->HasMore()) {
    in->ReadNext(record);
    read_back += BytesOf(record);
  }
  EXPECT_EQ(read_back, expected);
}

// The rest of a file goes over in one copy of its range, after the records buffered before it,
// with the calls a record-by-record copy gives: one a record copied, and one more for the
// record where a copy stops. A copy cut short keeps what it took; one that fails ends the run
// as a failed write of the new file.
TEST_F(RecordFileTest, AppendRestCopiesTheRangeAtOnceWithOneCallARecord) {
  constexpr int kRecords = 1500;  // several blocks
  std::string old;
  for (int i = 0; i <= kRecords; ++i) old += BytesOf(RecordOf(i));
  using Shape = testing::MemoryPlatform::ShortWrite;
  const struct Case {
    const char* name;
    std::string bytes;
    std::function<void(testing::MemoryPlatform&)> inject;
    int failure;
    int calls;
    std::size_t kept;  // bytes of old records in the new file afterwards
  } cases[] = {
      {"whole", old, nullptr, 0, kRecords, kRecords * 147u},
      {"a partial record at the end", old + "part", nullptr, platform::kRecordShort, kRecords + 1,
       kRecords * 147u},
      // The first write is the new file's header, the second the copy.
      {"a copy cut short by a full disk", old,
       [](testing::MemoryPlatform& fs) { fs.ShortenWrite(fs.WriteCount() + 2, Shape::kHalf); },
       platform::kDiskFull, kRecords / 2 + 1, kRecords * 147u / 2},
      {"a copy that fails at once", old,
       [](testing::MemoryPlatform& fs) {
         fs.FailOperation(fs.OperationCount() + 2, platform::kWriteFault);
       },
       platform::kWriteFault, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/bbs/old.dir", c.bytes);
    auto from = OpenRecords(files_, "/BBS/OLD.DIR", 147);
    std::vector<std::uint8_t> record(147);
    from->Read(0, record);  // the header, not copied
    auto to = CreateRecords(files_, "/BBS/NEW.DIR", 147);
    to->Append(RecordOf(-1));
    int calls = 0;
    if (c.inject) c.inject(fs_);
    const std::uint64_t before = fs_.OperationCount();
    std::string path;
    const int failure = FailureOf([&] {
      try {
        EXPECT_EQ(to->AppendRest(*from, [&calls] { ++calls; }),
                  static_cast<std::uint32_t>(kRecords));
      } catch (const platform::RunFailed& failed) {
        path = failed.path;
        throw;
      }
    });
    fs_.ClearFailures();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(fs_.Contents("/bbs/NEW.DIR"), BytesOf(RecordOf(-1)) + old.substr(147, c.kept));
    if (failure == 0) {
      EXPECT_EQ(fs_.OperationCount() - before, 2u);  // the header's write, then one copy
    } else if (failure != platform::kRecordShort) {
      EXPECT_EQ(path, "/bbs/NEW.DIR");
    }
  }
}

// Around a copy the records keep their order: what the source holds buffered is copied with
// it, a record left out stays out, and one appended between two copies lands between them.
TEST_F(RecordFileTest, CopiesAroundALeftOutRecordKeepEveryWriteInItsPlace) {
  constexpr int kRecords = 900;
  std::string old;
  for (int i = 0; i <= kRecords; ++i) old += BytesOf(RecordOf(i));
  fs_.AddFile("/bbs/old.dir", old);
  auto from = OpenRecords(files_, "/BBS/OLD.DIR", 147);
  auto to = CreateRecords(files_, "/BBS/NEW.DIR", 147);
  std::vector<std::uint8_t> record(147);
  to->Append(RecordOf(-1));
  to->Append(RecordOf(-2));
  from->Write(7, RecordOf(-7));  // buffered in the source, not yet in its file
  from->Read(0, record);
  int calls = 0;
  const auto each = [&calls] { ++calls; };
  EXPECT_EQ(to->AppendUpTo(*from, 500, each), 499u);
  from->Read(500, record);  // left out
  to->Append(RecordOf(-3));
  EXPECT_EQ(to->AppendRest(*from, each), kRecords - 500u);
  EXPECT_EQ(calls, kRecords - 1);
  to->Read(2, record);
  EXPECT_EQ(record, RecordOf(1));
  to->Read(1 + 7, record);
  EXPECT_EQ(record, RecordOf(-7));
  to->Close();

  std::string expected = BytesOf(RecordOf(-1)) + BytesOf(RecordOf(-2));
  for (int i = 1; i < 500; ++i) expected += BytesOf(i == 7 ? RecordOf(-7) : RecordOf(i));
  expected += BytesOf(RecordOf(-3));
  expected += old.substr(501 * 147);
  EXPECT_EQ(fs_.Contents("/bbs/NEW.DIR"), expected);
}

// A record larger than a block, whose block holds no whole record, still goes over whole: a
// copy that went a block at a time would read nothing and never end.
TEST_F(RecordFileTest, CopiesRecordsLargerThanABlock) {
  for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string old;
    for (int i = 0; i < 4; ++i) old += BytesOf(RecordOf(i, size));
    fs_.AddFile("/bbs/old.dir", old + "part");
    auto from = OpenRecords(files_, "/BBS/OLD.DIR", size);
    std::vector<std::uint8_t> record(size);
    from->Read(0, record);
    auto to = CreateRecords(files_, "/BBS/NEW.DIR", size);
    to->Append(RecordOf(-1, size));
    int calls = 0;
    const auto each = [&calls] { ++calls; };
    EXPECT_EQ(to->AppendUpTo(*from, 2, each), 1u);
    from->Read(2, record);  // left out
    EXPECT_EQ(FailureOf([&] { to->AppendRest(*from, each); }), platform::kRecordShort);
    EXPECT_EQ(calls, 3);  // records 1 and 3, then the partial one
    to->Close();
    EXPECT_EQ(fs_.Contents("/bbs/NEW.DIR"),
              BytesOf(RecordOf(-1, size)) + old.substr(size, size) + old.substr(3 * size, size));
  }
}

TEST_F(RecordFileTest, RecordSyncHandsTheRecordsToTheFile) {
  auto out = CreateRecords(files_, "/X.DIR", 4);
  out->Append(RecordOf(1, 4));
  EXPECT_EQ(fs_.Contents("/X.DIR"), "");
  out->Sync();
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)));
  out->Append(RecordOf(2, 4));
  out.reset();  // closed quietly, the record written
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)) + BytesOf(RecordOf(2, 4)));
}

// A file that may be read from several threads at once; a read of its byte `fails_at` or any
// after it fails, with 161 in its first half and 162 in its second.
class SharedReadFile : public zandrel::testing::BytesFile {
 public:
  SharedReadFile(std::string bytes, std::uint64_t fails_at)
      : BytesFile(std::move(bytes)), fails_at_(fails_at) {}
  platform::Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) override {
    got = 0;
    if (offset + out.size() > fails_at_) {
      return offset < bytes().size() / 2 ? platform::kReadFault : platform::kGeneralFailure;
    }
    got = ReadBytes(offset, out);
    return platform::kOk;
  }

 private:
  std::uint64_t fails_at_;
};

// The runs of a file read side by side: each on a thread of its own, the first on the caller's;
// together the whole file in order; a failure of any ends the call once all have ended, the
// first run's failure before the second's.
TEST(RecordFileRunsTest, ReadSideBySideAndFailAsTheFirstFailingRun) {
  std::string bytes(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 997);
  struct Case {
    std::uint64_t fails_at;
    int failure;
  };
  const Case cases[] = {
      {bytes.size(), 0},                              // none
      {bytes.size() - 1, platform::kGeneralFailure},  // in the second run only
      {1, platform::kReadFault},                      // in both: the first run's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails_at);
    RecordFile file(std::make_unique<SharedReadFile>(bytes, c.fails_at), 128,
                    FailurePoint{platform::SourceLocation::Current(), "/in/big.zip"});
    std::array<std::string, 2> runs;
    std::array<std::thread::id, 2> threads;
    const int failure = testing::FailureOf([&] {
      file.ReadBlocks(runs.size(), [&](std::size_t part, std::span<const std::uint8_t> block) {
        threads[part] = std::this_thread::get_id();
        runs[part].append(reinterpret_cast<const char*>(block.data()), block.size());
      });
    });
    EXPECT_EQ(failure, c.failure);
    if (c.failure == 0) {
      EXPECT_TRUE(runs[0] + runs[1] == bytes);
      EXPECT_FALSE(runs[1].empty());
      EXPECT_EQ(threads[0], std::this_thread::get_id());
      EXPECT_NE(threads[1], std::this_thread::get_id());
    }
  }
}

}  // namespace
}  // namespace zandrel::dos
