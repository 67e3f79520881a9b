#include "dos/record_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  auto records = files_.OpenRecords("/BBS/UTILS.DIR", 147);
  EXPECT_EQ(records->RecordCount(), 2u);
  std::vector<std::uint8_t> record(147);
  records->ReadNext(record);
  records->ReadNext(record);
  EXPECT_EQ(record, RecordOf(1));
  EXPECT_TRUE(records->HasMore());
  EXPECT_EQ(FailureOf([&] { records->ReadNext(record); }), platform::kRecordShort);
  EXPECT_EQ(FailureOf([&] { records->Read(7, record); }), platform::kRecordShort);
  auto empty = files_.OpenRecords("/BBS/EMPTY.DIR", 147);
  EXPECT_FALSE(empty->HasMore());
  EXPECT_EQ(FailureOf([&] { empty->Read(0, record); }), platform::kRecordShort);
}

TEST_F(RecordFileTest, RecordsWrittenInBlocksReadBackWhole) {
  constexpr int kRecords = 2000;  // far more than one block
  fs_.AddFolder("/bbs");
  std::string expected = BytesOf(RecordOf(-1));
  auto out = files_.CreateRecords("/BBS/UTILS.DIR", 147, "/bbs/Utils.dir");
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

  auto in = files_.OpenRecords("/bbs/utils.DIR", 147);
  std::string read_back;
  while (in->HasMore()) {
    in->ReadNext(record);
    read_back += BytesOf(record);
  }
  EXPECT_EQ(read_back, expected);
}

// The rest of a file copied in whole blocks gives the bytes and the calls a record-by-record
// copy gives: one call before each record is read, so a read that fails ends the run after the
// calls of the records before it and the one of the record it could not read.
TEST_F(RecordFileTest, AppendRestCopiesInBlocksWithOneCallARecord) {
  constexpr int kRecords = 1500;  // several blocks
  std::string old;
  for (int i = 0; i <= kRecords; ++i) old += BytesOf(RecordOf(i));
  const struct Case {
    const char* name;
    std::string bytes;
    std::function<void(testing::MemoryPlatform&)> inject;
    int failure;
    int calls;
  } cases[] = {
      {"whole", old, nullptr, 0, kRecords},
      {"a partial record at the end", old + "part", nullptr, platform::kRecordShort, kRecords + 1},
      // The first block's read, its write, then the second block's read.
      {"a read that fails in the second block", old,
       [](testing::MemoryPlatform& fs) {
         fs.FailOperation(fs.OperationCount() + 3, platform::kReadFault);
       },
       platform::kReadFault, 65536 / 147 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.AddFile("/bbs/old.dir", c.bytes);
    auto from = files_.OpenRecords("/BBS/OLD.DIR", 147);
    std::vector<std::uint8_t> record(147);
    from->Read(0, record);  // the header, not copied
    auto to = files_.CreateRecords("/BBS/NEW.DIR", 147);
    to->Append(RecordOf(-1));
    int calls = 0;
    if (c.inject) c.inject(fs_);
    const int failure = FailureOf([&] {
      EXPECT_EQ(to->AppendRest(*from, [&calls] { ++calls; }), static_cast<std::uint32_t>(kRecords));
    });
    fs_.ClearFailures();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(calls, c.calls);
    if (failure == 0) {
      to->Close();
      EXPECT_EQ(fs_.Contents("/bbs/NEW.DIR"), BytesOf(RecordOf(-1)) + old.substr(147));
    }
  }
}

TEST_F(RecordFileTest, RecordSyncHandsTheRecordsToTheFile) {
  auto out = files_.CreateRecords("/X.DIR", 4);
  out->Append(RecordOf(1, 4));
  EXPECT_EQ(fs_.Contents("/X.DIR"), "");
  out->Sync();
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)));
  out->Append(RecordOf(2, 4));
  out.reset();  // closed quietly, the record written
  EXPECT_EQ(fs_.Contents("/X.DIR"), BytesOf(RecordOf(1, 4)) + BytesOf(RecordOf(2, 4)));
}

}  // namespace
}  // namespace zandrel::dos
