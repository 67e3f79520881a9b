#include "platform/copy_on_write_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_files.h"
#include "support/dos_calls.h"
#include "support/memory_platform.h"
#include "support/status_printer.h"

namespace zandrel::platform {
namespace {

using zandrel::testing::to_string;

using testing::MemoryPlatform;

// Must build equal trees on each call, since the tests compare platforms filled by separate calls.
// The clock is fixed because Listing prints years, which should not depend on the day the test
// runs.
void AddFiles(MemoryPlatform& fs) {
  fs.SetClock({12, 0, 0}, {2026, 12, 24, 4});
  fs.AddFile("/bbs/a.dir", "abcdef", {1999, 1, 2});
  fs.AddFile("/bbs/locked.dir", "old");
  fs.SetReadOnly("/bbs/locked.dir");
  fs.AddFile("/bbs/gone.txt", "gone");
  fs.AddFile("/bbs/log.txt", "line 1\r\n\x1A");
  fs.AddFile("/bbs/sub/kept.txt", "kept");
  fs.AddLink("/bbs/link.txt", "sub/kept.txt");
  fs.AddFile("/bbs/shared.txt", "shared");
  fs.AddFile("/bbs/doomed.txt", "doomed");
  fs.AddFile("/bbs/other/untouched.txt", "untouched");
  // Larger than the layer's pages, so that writes and reads meet their edges.
  std::string big(200'000, '\0');
  // The letters repeat after 23 bytes, and 23 divides no power of two, so bytes fetched one page
  // off look wrong: a slip of 65,536 bytes lands 9 letters further in the cycle (65,536 = 23 *
  // 2,849 + 9).
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  fs.AddFile("/bbs/big.dat", big);
  fs.AddLink("/bbs/dangling.txt", "/none/x.txt");
  fs.AddLink("/bbs/nowhere.txt", "missing.txt");
  fs.AddFile("/ro/kept.txt", "in a read-only folder");
  fs.SetReadOnly("/ro");
}

std::string ReadWhole(Platform& platform, const std::string& path) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = platform.Open(path, OpenMode::kRead, file)) {
    return "error " + to_string(error.number());
  }
  std::uint64_t size = 0;
  file->GetSize(size);
  std::string bytes(size, '\0');
  std::size_t got = 0;
  file->ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, got);
  file->Close();
  return bytes.substr(0, got);
}

// A file read in pieces that start anywhere in a page: its size and a digest of its bytes.
std::string ReadInPieces(Platform& platform, const std::string& path) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = platform.Open(path, OpenMode::kRead, file)) {
    return "error " + to_string(error.number());
  }
  std::string bytes;
  std::string piece(40'000, '\0');
  std::size_t got = 0;
  do {
    file->ReadAt(bytes.size(), {reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()}, got);
    bytes.append(piece, 0, got);
  } while (got == piece.size());
  file->Close();
  return to_string(bytes.size()) + " bytes #" + to_string(std::hash<std::string>{}(bytes));
}

// A write through `file`; one that succeeds took every byte.
Status WriteBytes(FileHandle& file, std::uint64_t offset, std::string_view bytes) {
  std::size_t written = 0;
  const Status error = file.WriteAt(
      offset, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, written);
  if (error == kOk) {
    EXPECT_EQ(written, bytes.size());
  }
  return error;
}

std::string Write(Platform& platform, const std::string& path, OpenMode mode, std::uint64_t offset,
                  std::string_view bytes) {
  std::unique_ptr<FileHandle> file;
  if (const Status error = platform.Open(path, mode, file)) {
    return "error " + to_string(error.number());
  }
  const Status error = WriteBytes(*file, offset, bytes);
  file->Close();
  return "write " + to_string(error.number());
}

std::string Listing(Platform& platform, const std::string& folder) {
  std::vector<NativeEntry> entries;
  if (const Status error = platform.ListFolder(folder, entries)) {
    return "error " + to_string(error.number());
  }
  std::vector<std::string> names;
  for (NativeEntry& entry : entries) {
    platform.ReadEntry(folder, entry);
    names.push_back(entry.name + " " + to_string(entry.size) + " " + to_string(entry.date.year));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "; ";
  return text;
}

// One script of file operations, with every result and read written down.
std::vector<std::string> Script(Platform& p) {
  std::vector<std::string> log;
  const auto note = [&](std::string what) { log.push_back(std::move(what)); };
  note(ReadWhole(p, "/bbs/a.dir"));
  note(Write(p, "/bbs/a.dir", OpenMode::kReadWrite, 1, "XY"));
  note(ReadWhole(p, "/bbs/a.dir"));
  note(Write(p, "/bbs/new.txt", OpenMode::kCreate, 0, "hello"));
  note(Write(p, "/bbs/new.txt", OpenMode::kCreateNew, 0, "again"));
  note(Write(p, "/none/x.txt", OpenMode::kCreate, 0, "x"));
  note(Write(p, "/bbs/locked.dir", OpenMode::kCreate, 0, "x"));
  note(Write(p, "/bbs/locked.dir", OpenMode::kReadWrite, 0, "x"));
  note(ReadWhole(p, "/bbs/locked.dir"));
  note(Write(p, "/bbs/sub", OpenMode::kCreate, 0, "x"));
  note(ReadWhole(p, "/bbs/sub"));
  // Links stay data: not regular files, read where they lead, written nowhere by the layer.
  std::unique_ptr<FileHandle> regular;
  note("regular " + to_string(p.Open("/bbs/link.txt", platform::OpenMode::kReadRegular, regular)) +
       " " + to_string(p.Open("/bbs/a.dir", platform::OpenMode::kReadRegular, regular)));
  if (regular) {  // the layer's bytes, as written above
    std::uint8_t bytes[4] = {};
    std::size_t got = 0;
    note("read " + to_string(regular->ReadAt(0, bytes, got)) + " " +
         std::string(reinterpret_cast<const char*>(bytes), got));
    regular->Close();
  }
  LinkInfo link;
  note("link " + to_string(p.ReadLink("/bbs/link.txt", link)) + " " + to_string(link.is_link) +
       " " + link.target);
  note("link " + to_string(p.ReadLink("/bbs/a.dir", link)) + " " + to_string(link.is_link));
  note(ReadWhole(p, "/bbs/link.txt"));
  // A second name shares the file: a write through one shows through the other.
  note("link " + to_string(p.Link("/bbs/sub/kept.txt", "/bbs/second.txt")) + " " +
       to_string(p.Link("/bbs/sub/kept.txt", "/bbs/a.dir")) + " " +
       to_string(p.Link("/bbs/none.txt", "/bbs/third.txt")) + " " +
       to_string(p.Link("/bbs/sub/kept.txt", "/none/x")));
  note(Write(p, "/bbs/second.txt", OpenMode::kReadWrite, 0, "K"));
  note(ReadWhole(p, "/bbs/sub/kept.txt"));
  note("sync " + to_string(p.SyncFolder("/bbs")) + " " + to_string(p.SyncFolder("/none")));
  // A file opened for writing but never written stays what it was.
  std::unique_ptr<FileHandle> untouched;
  note("open " + to_string(p.Open("/bbs/link.txt", OpenMode::kReadWrite, untouched)));
  if (untouched) untouched->Close();
  // The append of a log: cut at its end-of-file mark, then a line.
  std::unique_ptr<FileHandle> log_file;
  if (p.Open("/bbs/log.txt", OpenMode::kReadWrite, log_file) == kOk) {
    note("truncate " + to_string(log_file->Truncate(8)));
    const std::string line = "line 2\r\n";
    note("append " + to_string(WriteBytes(*log_file, 8, line)));
    log_file->Close();
  }
  note(Write(p, "/bbs/log.txt", OpenMode::kAppend, 0, "line 3\r\n"));  // at the end
  note(Write(p, "/bbs/new.log", OpenMode::kAppend, 5, "first\r\n"));
  note(Write(p, "/bbs/locked.dir", OpenMode::kAppend, 0, "x"));
  note(ReadWhole(p, "/bbs/log.txt"));
  note("rename " + to_string(p.Rename("/bbs/new.txt", "/bbs/locked.dir")));
  note(Write(p, "/bbs/locked.dir", OpenMode::kReadWrite, 0, "x"));  // kept its mode
  note("rename " + to_string(p.Rename("/bbs/a.dir", "/bbs/b.bak")));
  note("rename " + to_string(p.Rename("/bbs/a.dir", "/bbs/c.bak")));
  note("rename " + to_string(p.Rename("/bbs/b.bak", "/bbs/sub")));
  note("rename " + to_string(p.Rename("/bbs/b.bak", "/none/b.bak")));
  note("remove " + to_string(p.Remove("/bbs/gone.txt")));
  note("remove " + to_string(p.Remove("/bbs/gone.txt")));
  note("remove " + to_string(p.Remove("/bbs/sub")));
  note(ReadWhole(p, "/bbs/gone.txt"));
  note(ReadWhole(p, "/bbs/b.bak"));
  note(Write(p, "/bbs/gone.txt", OpenMode::kCreateNew, 0, "new"));
  note("check " + to_string(p.CheckWrite("/bbs/locked.dir")) + " " +
       to_string(p.CheckWrite("/bbs/b.bak")) + " " + to_string(p.CheckWrite("/bbs/a.dir")));
  // A large file written in part: across a page edge, cut and grown again with and without
  // the cut page written, appended to, and written through a second name.
  note(Write(p, "/bbs/big.dat", OpenMode::kReadWrite, 131'060, "ACROSS-THE-EDGE"));
  note(ReadInPieces(p, "/bbs/big.dat"));
  std::unique_ptr<FileHandle> big;
  if (p.Open("/bbs/big.dat", OpenMode::kReadWrite, big) == kOk) {
    note("truncate " + to_string(big->Truncate(140'000)));
    note("write " + to_string(WriteBytes(*big, 170'000, "Z")));
    note(ReadInPieces(p, "/bbs/big.dat"));
    note("truncate " + to_string(big->Truncate(100'000)));
    note("truncate " + to_string(big->Truncate(150'000)));
    big->Close();
  }
  note(ReadInPieces(p, "/bbs/big.dat"));
  note(Write(p, "/bbs/big.dat", OpenMode::kAppend, 0, "tail"));
  note("link " + to_string(p.Link("/bbs/big.dat", "/bbs/sub/big.lnk")));
  note(Write(p, "/bbs/sub/big.lnk", OpenMode::kReadWrite, 131'070, "both"));
  note(ReadInPieces(p, "/bbs/big.dat"));
  // A second name made while the file is open for writing and not yet written: the write
  // through the open file shows through both names.
  std::unique_ptr<FileHandle> shared;
  if (p.Open("/bbs/shared.txt", OpenMode::kReadWrite, shared) == kOk) {
    note("link " + to_string(p.Link("/bbs/shared.txt", "/bbs/sub/shared.txt")));
    note("write " + to_string(WriteBytes(*shared, 0, "S")));
    shared->Close();
  }
  note(ReadWhole(p, "/bbs/sub/shared.txt"));
  // Removed while open and not yet written: the write goes to the file, not to the name.
  std::unique_ptr<FileHandle> doomed;
  if (p.Open("/bbs/doomed.txt", OpenMode::kReadWrite, doomed) == kOk) {
    note("remove " + to_string(p.Remove("/bbs/doomed.txt")));
    note("write " + to_string(WriteBytes(*doomed, 0, "D")));
    note(ReadWhole(p, "/bbs/doomed.txt"));
    doomed->Close();
  }
  // Sorts after the names of /bbs/sub, though its folder sorts before.
  note(Write(p, "/bbs/subway.txt", OpenMode::kCreate, 0, "w"));
  note(Listing(p, "/bbs"));
  note(Listing(p, "/bbs/sub"));
  note(Listing(p, "/bbs/other"));  // a folder where the layer holds nothing
  note(Listing(p, "/none"));
  std::unique_ptr<HeldLock> lock;
  note("lock " + to_string(p.Lock("/bbs/b.bak", {}, lock)) + " " +
       to_string(p.Lock("/bbs", {}, lock)) + " " + to_string(p.Lock("/none", {}, lock)) + " " +
       to_string(p.Lock("/bbs/a.dir", {}, lock)));
  return log;
}

TEST(CopyOnWritePlatformTest, RunsAsTheFileSystemBelowWouldAndLeavesItAsItWas) {
  MemoryPlatform real;
  AddFiles(real);
  const std::vector<std::string> expected = Script(real);

  MemoryPlatform below;
  AddFiles(below);
  // A third tree that no script touches. It stands for the state before the run, both for judging
  // `below` and for working out what the real run changed.
  MemoryPlatform original;
  AddFiles(original);
  CopyOnWritePlatform layer(below);
  const std::vector<std::string> got = Script(layer);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "step " << i;

  // Nothing below changed.
  ASSERT_EQ(below.FilePaths(), original.FilePaths());
  for (const std::string& path : below.FilePaths()) {
    EXPECT_EQ(below.Contents(path), original.Contents(path)) << path;
  }

  // The changes are exactly how the real run's files differ from the original ones.
  std::vector<std::string> differing;
  // Both lists are needed: one has the names the run created, the other those it removed. Sorting
  // makes duplicates adjacent for std::unique and also sets the order in which Changes must
  // report, since the two results are compared in order.
  std::vector<std::string> paths = real.FilePaths();
  for (const std::string& path : original.FilePaths()) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths) {
    if (real.IsLink(path)) continue;  // a link stays; what it leads to is the file that changed
    // gone.txt, removed and made again, exists in both trees and is listed as " = new"; a.dir,
    // renamed away, is listed as " removed".
    if (real.Exists(path) != original.Exists(path) ||
        real.Contents(path) != original.Contents(path)) {
      differing.push_back(path + (real.Exists(path) ? " = " + real.Contents(path) : " removed"));
    }
  }
  std::vector<std::string> changes;
  for (const CopyOnWritePlatform::Change& change : layer.Changes()) {
    changes.push_back(change.path +
                      (change.removed ? " removed" : " = " + ReadWhole(layer, change.path)));
  }
  EXPECT_EQ(changes, differing);
}

// Every write the layer takes is checked against the permissions below, as a real open would
// be, and never reaches the platform below.
TEST(CopyOnWritePlatformTest, WritesNothingBelowEvenWhereEveryWriteWouldFail) {
  MemoryPlatform below;
  AddFiles(below);
  // Set after the tree is filled. A write that leaked to the platform below would now come back as
  // an error instead of passing unnoticed.
  below.FailWrites(kWriteProtected);
  CopyOnWritePlatform layer(below);
  EXPECT_EQ(Write(layer, "/bbs/a.dir", OpenMode::kReadWrite, 0, "Z"), "write 0");
  EXPECT_EQ(ReadWhole(layer, "/bbs/a.dir"), "Zbcdef");
  EXPECT_EQ(below.Contents("/bbs/a.dir"), "abcdef");
}

// Another run's temporary files below: a dry run's own temporary names are its layer's, so it
// neither meets those files nor lists them as removed, and the real run's stay as they are.
TEST(CopyOnWritePlatformTest, TemporaryNamesAreTheLayersOwn) {
  MemoryPlatform below;
  below.AddFile("/bbs/utils.dir", "old");
  below.AddFile("/bbs/utils.$$$", "theirs");
  below.AddFile("/bbs/utils.ba$", "theirs too");
  CopyOnWritePlatform layer(below);
  // Clearing succeeds while "theirs too" still lies below: within the layer the name is now free,
  // which the Link next needs, and nothing is recorded as removed.
  EXPECT_EQ(layer.ClearTemporaryName("/bbs/utils.ba$"), kOk);
  // The old file gets a second name before its first is replaced, so after the last Rename
  // utils.bak still holds "old".
  EXPECT_EQ(layer.Link("/bbs/utils.dir", "/bbs/utils.ba$"), kOk);
  EXPECT_EQ(layer.Rename("/bbs/utils.ba$", "/bbs/utils.bak"), kOk);
  EXPECT_EQ(layer.ClearTemporaryName("/bbs/utils.$$$"), kOk);
  EXPECT_EQ(Write(layer, "/bbs/utils.$$$", OpenMode::kCreateNew, 0, "new"), "write 0");
  EXPECT_EQ(layer.Rename("/bbs/utils.$$$", "/bbs/utils.dir"), kOk);
  std::vector<std::string> changes;
  for (const CopyOnWritePlatform::Change& change : layer.Changes()) {
    changes.push_back(change.path + (change.removed ? " removed" : ""));
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"/bbs/utils.bak", "/bbs/utils.dir"}));
  EXPECT_EQ(ReadWhole(layer, "/bbs/utils.bak"), "old");
  EXPECT_EQ(below.Contents("/bbs/utils.$$$"), "theirs");
  EXPECT_EQ(below.Contents("/bbs/utils.ba$"), "theirs too");
  EXPECT_EQ(below.Contents("/bbs/utils.dir"), "old");
}

// A copy through `to` of `length` bytes of `from` at `offset`, to `at`: its answer and count.
std::string Copy(FileHandle& to, FileHandle& from, std::uint64_t offset, std::uint64_t length,
                 std::uint64_t at) {
  std::uint64_t copied = 0;
  const Status error = to.CopyFrom(from, offset, length, at, copied);
  return "copy " + to_string(error.number()) + " " + to_string(copied);
}

constexpr std::size_t kPage = 64 * 1024;  // the layer's pages
constexpr std::size_t kHuge = 1'000'000;

// What an update does with a big list, and what may happen around it afterwards: the old list
// kept as the backup by a second name, a new file with a header and the old records copied
// from the backup, put in place of the list; then the backup written and removed, the new list
// copied again, written across the copied range, cut inside it and grown again. `held` is told
// how much the layer may hold at each point.
std::vector<std::string> CopyScript(Platform& p,
                                    const std::function<void(std::uint64_t, const char*)>& held) {
  std::vector<std::string> log;
  const auto note = [&](std::string what) { log.push_back(std::move(what)); };
  note("link " + to_string(p.Link("/bbs/huge.dir", "/bbs/huge.bak")));
  std::unique_ptr<FileHandle> old;
  std::unique_ptr<FileHandle> made;
  note("open " + to_string(p.Open("/bbs/huge.bak", OpenMode::kReadWrite, old)) + " " +
       to_string(p.Open("/bbs/huge.$$$", OpenMode::kCreateNew, made)));
  if (!old || !made) return log;
  note("write " + to_string(WriteBytes(*made, 0, std::string(147, 'H'))));
  note(Copy(*made, *old, 147, 2 * kHuge, 147));  // to the source's end
  held(kPage, "the header's page only");
  note("close " + to_string(made->Close()));
  note("rename " + to_string(p.Rename("/bbs/huge.$$$", "/bbs/huge.dir")));
  note(ReadInPieces(p, "/bbs/huge.dir"));
  // The source written, through the open file and by its name, then removed.
  note("write " + to_string(WriteBytes(*old, 300'000, "WRITTEN THROUGH THE BACKUP")));
  note(Write(p, "/bbs/huge.bak", OpenMode::kReadWrite, 70'000, "AND BY ITS NAME"));
  note(ReadInPieces(p, "/bbs/huge.dir"));
  note("remove " + to_string(p.Remove("/bbs/huge.bak")));
  note("close " + to_string(old->Close()));
  old.reset();
  note(ReadInPieces(p, "/bbs/huge.dir"));
  held(kPage, "the removed backup's pages gone");
  // A copy of the copy: its page copied, its references taken over; into a file opened for
  // appending, at its end.
  std::unique_ptr<FileHandle> again;
  std::unique_ptr<FileHandle> from;
  note("open " + to_string(p.Open("/bbs/again.dir", OpenMode::kAppend, again)) + " " +
       to_string(p.Open("/bbs/huge.dir", OpenMode::kRead, from)));
  if (!again || !from) return log;
  note("write " + to_string(WriteBytes(*again, 0, "A")));
  note(Copy(*again, *from, 100, kHuge - 200, 0));
  note("close " + to_string(again->Close()) + " " + to_string(from->Close()));
  held(2 * kPage, "the first page of each new file");
  note(ReadInPieces(p, "/bbs/again.dir"));
  // The copied range written across a page's edge, cut inside a page, grown again.
  note(Write(p, "/bbs/huge.dir", OpenMode::kReadWrite, 3 * kPage - 5, "ACROSS"));
  std::unique_ptr<FileHandle> cut;
  if (p.Open("/bbs/huge.dir", OpenMode::kReadWrite, cut) == kOk) {
    note("truncate " + to_string(cut->Truncate(400'000)) + " " + to_string(cut->Truncate(600'000)));
    cut->Close();
  }
  note(ReadInPieces(p, "/bbs/huge.dir"));
  note(ReadInPieces(p, "/bbs/again.dir"));
  held(4 * kPage, "and the two pages written since");
  return log;
}

// The update's copy of the old records costs the dry run no memory: a range copied from a file
// below is held as a reference to it, not as bytes, and reads as the source did whatever then
// happens to the source or to the copy, as on the file system the layer stands for.
TEST(CopyOnWritePlatformTest, ACopyFromAFileBelowHoldsNoBytesAndReadsAsItsSourceDid) {
  std::string huge(kHuge, '\0');
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<char>(i * 7 + i / 4093);
  MemoryPlatform real;
  AddFiles(real);
  real.AddFile("/bbs/huge.dir", huge);
  const std::vector<std::string> expected = CopyScript(real, [](std::uint64_t, const char*) {});
  ASSERT_EQ(expected.size(), 22u);
  EXPECT_EQ(expected[3], "copy 0 " + to_string(kHuge - 147));

  MemoryPlatform below;
  AddFiles(below);
  below.AddFile("/bbs/huge.dir", huge);
  CopyOnWritePlatform layer(below);
  const std::vector<std::string> got =
      CopyScript(layer, [&layer](std::uint64_t most, const char* when) {
        EXPECT_LE(layer.HeldBytes(), most) << when;
      });
  EXPECT_EQ(got, expected);
  EXPECT_EQ(below.Contents("/bbs/huge.dir"), huge);
  EXPECT_FALSE(below.Exists("/bbs/huge.bak"));
  std::vector<std::string> changes;
  for (const CopyOnWritePlatform::Change& change : layer.Changes()) {
    changes.push_back(change.path + (change.removed ? " removed" : ""));
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"/bbs/again.dir", "/bbs/huge.dir"}));
}

// Through the DOS layer, whose open files wrap the platform's: the record file's copy of an old
// list into the new one still reaches the layer's own copy.
TEST(CopyOnWritePlatformTest, TheRecordFilesCopyOfAListThroughTheDosLayerHoldsNoBytes) {
  std::string list;
  for (int k = 0; k < 7000; ++k) list += std::string(147, static_cast<char>('a' + k % 26));
  MemoryPlatform below;
  below.AddFile("/bbs/big.dir", list);
  CopyOnWritePlatform layer(below);
  dos::DosFiles files(layer);
  const auto old = dos::OpenRecords(files, "/BBS/BIG.DIR", 147);
  std::vector<std::uint8_t> record(147, 'N');
  old->Read(0, record);
  const auto made = dos::CreateRecords(files, "/BBS/BIG.NEW", 147);
  made->Append(record);
  std::fill(record.begin(), record.end(), 'N');
  made->Append(record);
  EXPECT_EQ(made->AppendRest(*old, [] {}), 6999u);
  made->Close();
  old->Close();
  EXPECT_LE(layer.HeldBytes(), kPage);
  EXPECT_EQ(ReadWhole(layer, "/bbs/BIG.NEW"),
            list.substr(0, 147) + std::string(147, 'N') + list.substr(147));
}

std::string Text(Status error) { return to_string(error.number()); }

std::string LinkText(Platform& platform, const std::string& path) {
  LinkInfo link;
  const Status error = platform.ReadLink(path, link);
  return "link " + Text(error) + (link.is_link ? " -> " + link.target : "");
}

// One way the layer once answered otherwise than the file system it stands for: a script run on
// both, whose answers and whose files afterwards must be the same.
struct Divergence {
  // Also the suffix of the generated test's name, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  // Called twice per case, on the plain platform and on the layer, so it must carry no state from
  // one call to the next.
  std::function<std::vector<std::string>(Platform&)> script;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Divergence's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Divergence& divergence, std::ostream* out) { *out << divergence.name; }

class CopyOnWriteDivergenceTest : public ::testing::TestWithParam<Divergence> {};

TEST_P(CopyOnWriteDivergenceTest, AnswersAsTheFileSystemBelowWould) {
  MemoryPlatform real;
  AddFiles(real);
  const std::vector<std::string> expected = GetParam().script(real);
  MemoryPlatform below;
  AddFiles(below);
  MemoryPlatform original;
  AddFiles(original);
  CopyOnWritePlatform layer(below);
  EXPECT_EQ(GetParam().script(layer), expected);

  std::vector<std::string> paths = real.FilePaths();
  for (const std::string& path : original.FilePaths()) paths.push_back(path);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LinkText(layer, path), LinkText(real, path));
    EXPECT_EQ(ReadWhole(layer, path), ReadWhole(real, path));
    EXPECT_EQ(layer.CheckWrite(path), real.CheckWrite(path));
  }
  ASSERT_EQ(below.FilePaths(), original.FilePaths());
  for (const std::string& path : below.FilePaths()) {
    EXPECT_EQ(below.Contents(path), original.Contents(path)) << path;
    EXPECT_EQ(LinkText(below, path), LinkText(original, path));
    EXPECT_EQ(below.CheckWrite(path), original.CheckWrite(path)) << path;
  }
}

const Divergence kDivergences[] = {
    {"WriteThroughALinkLandsAtItsTarget",
     [](Platform& p) {
       return std::vector<std::string>{Write(p, "/bbs/link.txt", OpenMode::kReadWrite, 0, "K"),
                                       ReadWhole(p, "/bbs/sub/kept.txt")};
     }},
    {"NoFileIsMadeThroughALink",
     [](Platform& p) {
       // A missing.txt made in the layer alone would still be noticed afterwards, when nowhere.txt
       // is read through its link on both platforms.
       return std::vector<std::string>{Write(p, "/bbs/link.txt", OpenMode::kCreate, 0, "x"),
                                       Write(p, "/bbs/link.txt", OpenMode::kAppend, 0, "x"),
                                       Write(p, "/bbs/nowhere.txt", OpenMode::kAppend, 0, "x"),
                                       Write(p, "/bbs/nowhere.txt", OpenMode::kCreateNew, 0, "x")};
     }},
    {"ALinkThatLeadsNowhereIsRemoved",
     [](Platform& p) {
       // A test for existence that follows links would call the first two names absent. The other
       // two calls ask about a name that truly is absent and about a folder.
       return std::vector<std::string>{"remove " + Text(p.Remove("/bbs/dangling.txt")),
                                       "clear " + Text(p.ClearTemporaryName("/bbs/nowhere.txt")),
                                       "clear " + Text(p.ClearTemporaryName("/bbs/none.txt")),
                                       "clear " + Text(p.ClearTemporaryName("/bbs/sub"))};
     }},
    {"ALockFollowsLinksToTheirEnd",
     [](Platform& p) {
       std::unique_ptr<HeldLock> lock;
       return std::vector<std::string>{"lock " + Text(p.Lock("/bbs/dangling.txt", {}, lock)),
                                       "lock " + Text(p.Lock("/bbs/link.txt", {}, lock))};
     }},
    {"CheckWriteFollowsLinksToTheLayersFiles",
     [](Platform& p) {
       return std::vector<std::string>{"remove " + Text(p.Remove("/bbs/sub/kept.txt")),
                                       "check " + Text(p.CheckWrite("/bbs/link.txt"))};
     }},
    {"AFileWithTwoNamesKeepsItsPermissionsWhenRenamed",
     [](Platform& p) {
       // locked.dir is read-only and the a.dir it replaces was writable, so the last write shows
       // whose permissions the name now has.
       return std::vector<std::string>{"link " + Text(p.Link("/bbs/locked.dir", "/bbs/second.dir")),
                                       "rename " + Text(p.Rename("/bbs/second.dir", "/bbs/a.dir")),
                                       Write(p, "/bbs/a.dir", OpenMode::kReadWrite, 0, "x")};
     }},
    {"NoFileInAReadOnlyFolderIsReplaced",
     [](Platform& p) {
       return std::vector<std::string>{"rename " + Text(p.Rename("/bbs/a.dir", "/ro/kept.txt"))};
     }},
    {"NoFileGoesOverTheFolderItIsIn",
     [](Platform& p) {
       return std::vector<std::string>{"rename " + Text(p.Rename("/bbs/sub/kept.txt", "/bbs/sub"))};
     }},
    {"LinksAsLinkatAnswers",
     [](Platform& p) {
       // The second target is a dangling link: the name is taken although nothing can be opened
       // there. In the third call both the source and the target's folder are missing, so the
       // answer depends on which is looked at first.
       return std::vector<std::string>{"link " + Text(p.Link("/bbs/sub", "/bbs/folder.lnk")),
                                       "link " + Text(p.Link("/bbs/a.dir", "/bbs/dangling.txt")),
                                       "link " + Text(p.Link("/bbs/none.txt", "/none/x"))};
     }},
    {"ANewFileIsNotMadeWhereAFolderIs",
     [](Platform& p) {
       return std::vector<std::string>{Write(p, "/bbs/sub", OpenMode::kCreateNew, 0, "x")};
     }},
    {"AWriteThroughAnOpenFileWhoseNameWasTakenStaysItsOwn",
     [](Platform& p) {
       // The handle outlives its name, which then goes to a different file. The late "D" must not
       // reach that file, so the last read has to give "new".
       std::vector<std::string> log;
       std::unique_ptr<FileHandle> doomed;
       log.push_back("open " + Text(p.Open("/bbs/doomed.txt", OpenMode::kReadWrite, doomed)));
       log.push_back("remove " + Text(p.Remove("/bbs/doomed.txt")));
       log.push_back(Write(p, "/bbs/doomed.txt", OpenMode::kCreateNew, 0, "new"));
       if (doomed) {
         log.push_back("write " + Text(WriteBytes(*doomed, 0, "D")));
         doomed->Close();
       }
       log.push_back(ReadWhole(p, "/bbs/doomed.txt"));
       return log;
     }},
    {"EveryOpenFileSeesTheWritesOfAnother",
     [](Platform& p) {
       std::vector<std::string> log;
       std::unique_ptr<FileHandle> read;
       std::unique_ptr<FileHandle> regular;
       std::unique_ptr<FileHandle> renamed;
       log.push_back("open " + Text(p.Open("/bbs/a.dir", OpenMode::kRead, read)));
       log.push_back("open " +
                     Text(p.Open("/bbs/a.dir", platform::OpenMode::kReadRegular, regular)));
       log.push_back("open " + Text(p.Open("/bbs/shared.txt", OpenMode::kReadWrite, renamed)));
       log.push_back(Write(p, "/bbs/a.dir", OpenMode::kReadWrite, 1, "XY"));
       log.push_back("rename " + Text(p.Rename("/bbs/shared.txt", "/bbs/moved.txt")));
       for (std::unique_ptr<FileHandle>* file : {&read, &regular}) {
         std::uint8_t bytes[8] = {};
         std::size_t got = 0;
         if (*file)
           log.push_back("read " + Text((*file)->ReadAt(0, bytes, got)) + " " +
                         std::string(reinterpret_cast<const char*>(bytes), got));
       }
       if (renamed) {
         log.push_back("write " + Text(WriteBytes(*renamed, 0, "S")));
         renamed->Close();
       }
       log.push_back(ReadWhole(p, "/bbs/moved.txt"));
       return log;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyOnWriteDivergenceTest, ::testing::ValuesIn(kDivergences),
                         [](const ::testing::TestParamInfo<Divergence>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zandrel::platform
