/*
 * Checks the in-memory file system that tests run against: which status its calls answer with,
 * what its files hold afterwards, and how failures and power cuts are injected into it. Tests
 * build their own MemoryPlatform, so operation and write counts start afresh and no state passes
 * from one test to the next. Setup calls such as AddFile and SetReadOnly prepare the tree, then
 * Open hands out FileHandles that act on the same tree, and Contents, FilePaths and the counters
 * show the result. The order of calls matters wherever a failure is chosen by number, because the
 * number refers to the operations or writes done since the platform was made.
 */
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace zandrel::testing {
namespace {

using platform::FileHandle;
using platform::OpenMode;
using platform::Status;

// Reads from offset 0 into a 64-byte buffer, so longer content comes back cut to its first 64
// bytes. A file shorter than the buffer is expected to answer kOk with its real length in `got`.
// EXPECT is used because ASSERT can only return from a void function; on a failure that leaves
// `got` at 0 the result is an empty string.
std::string ReadAll(FileHandle& file) {
  std::uint8_t buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(file.ReadAt(0, buffer, got), platform::kOk);
  return std::string(reinterpret_cast<const char*>(buffer), got);
}

// Views the text without copying it and without its terminating null, so "er" gives two bytes. The
// text must outlive the span, which the string literals passed here do, and strlen ends it at the
// first null byte.
std::span<const std::uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

TEST(MemoryPlatformTest, OpenFailsAsTheFileSystemWould) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "x");
  fs.AddFile("/bbs/locked.dir", "x");
  fs.SetReadOnly("/bbs/locked.dir");
  struct Case {
    const char* path;
    OpenMode mode;
    Status error;
  };
  const Case cases[] = {
      {"/bbs/utils.dir", OpenMode::kReadWrite, platform::kOk},
      {"/bbs/UTILS.DIR", OpenMode::kRead, platform::kFileNotFound},  // names keep their case
      {"/none/utils.dir", OpenMode::kRead, platform::kPathNotFound},
      {"/none/utils.dir", OpenMode::kCreate, platform::kPathNotFound},
      {"/bbs/utils.dir/x", OpenMode::kRead, platform::kPathNotFound},
      {"/bbs", OpenMode::kRead, platform::kAccessDenied},
      {"/bbs", OpenMode::kCreate, platform::kAccessDenied},
      {"/bbs/locked.dir", OpenMode::kRead, platform::kOk},
      {"/bbs/locked.dir", OpenMode::kReadWrite, platform::kAccessDenied},
      {"/bbs/locked.dir", OpenMode::kCreate, platform::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Declared inside the loop so that each case starts with a null handle; the check below then
    // tells whether this Open set it, not an earlier one.
    std::unique_ptr<FileHandle> file;
    EXPECT_EQ(fs.Open(c.path, c.mode, file), c.error);
    EXPECT_EQ(file != nullptr, c.error == platform::kOk);
  }
  std::vector<platform::NativeEntry> entries;
  EXPECT_EQ(fs.ListFolder("/none", entries), platform::kPathNotFound);
  EXPECT_EQ(fs.ListFolder("/bbs/utils.dir", entries), platform::kPathNotFound);
  // The refused kCreate on this file must not have emptied it first.
  EXPECT_EQ(fs.Contents("/bbs/locked.dir"), "x");
}

TEST(MemoryPlatformTest, OpenHandleOutlivesRenameOverIt) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "old");
  fs.AddFile("/bbs/utils.tmp", "new");
  std::unique_ptr<FileHandle> old_file;
  ASSERT_EQ(fs.Open("/bbs/utils.dir", OpenMode::kRead, old_file), platform::kOk);
  std::unique_ptr<FileHandle> new_file;
  ASSERT_EQ(fs.Open("/bbs/utils.tmp", OpenMode::kReadWrite, new_file), platform::kOk);
  ASSERT_EQ(fs.Rename("/bbs/utils.tmp", "/bbs/utils.dir"), platform::kOk);
  EXPECT_EQ(ReadAll(*old_file), "old");
  std::size_t written = 0;
  // Offset 3 is the end of "new", so the two bytes extend it to "newer".
  EXPECT_EQ(new_file->WriteAt(3, Bytes("er"), written), platform::kOk);  // still the same file
  EXPECT_EQ(fs.Contents("/bbs/utils.dir"), "newer");
  EXPECT_EQ(fs.FilePaths(), std::vector<std::string>{"/bbs/utils.dir"});
  EXPECT_EQ(old_file->WriteAt(0, Bytes("x"), written), platform::kAccessDenied);  // to read
}

// A read of no bytes, into no buffer at all, reads nothing and touches no memory (under the
// sanitizers a copy to a null buffer fails the run).
TEST(MemoryPlatformTest, ReadOfNoBytesIntoAnEmptyBufferReadsNothing) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "records");
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(fs.Open("/bbs/utils.dir", OpenMode::kRead, file), platform::kOk);
  // The content is 7 bytes long, so these offsets are its start, its middle, its exact end and a
  // place beyond it. Reading past the end is not an error either.
  for (const std::uint64_t offset : {0u, 3u, 7u, 100u}) {
    SCOPED_TRACE(offset);
    // Starts at 1 so that the check for 0 passes only if ReadAt really sets it.
    std::size_t got = 1;
    EXPECT_EQ(file->ReadAt(offset, std::span<std::uint8_t>(), got), platform::kOk);
    EXPECT_EQ(got, 0u);
  }
}

TEST(MemoryPlatformTest, FailsExactlyTheChosenOperation) {
  MemoryPlatform fs;
  fs.AddFile("/a.txt", "abc");
  fs.SetCurrentFolder("/");
  std::unique_ptr<FileHandle> file;
  // The relative name is resolved against the current folder, which is why OpenedPaths lists
  // "/a.txt" at the end. AddFile and SetCurrentFolder are not counted, so this Open is the first
  // operation.
  ASSERT_EQ(fs.Open("a.txt", OpenMode::kReadWrite, file), platform::kOk);  // operation 1
  // The number counts from the platform's start, not from this call. With the Open as 1, the
  // second GetSize is number 3; it fails, is counted all the same, and the one after it succeeds
  // again.
  fs.FailOperation(3, platform::kReadFault);
  std::uint64_t size = 0;
  EXPECT_EQ(file->GetSize(size), platform::kOk);         // 2
  EXPECT_EQ(file->GetSize(size), platform::kReadFault);  // 3
  EXPECT_EQ(file->GetSize(size), platform::kOk);         // 4
  EXPECT_EQ(fs.OperationCount(), 4u);

  // Unlike a failure chosen by number, this one stays until ClearFailures. It stops Truncate as
  // well as WriteAt but leaves reading alone, so ReadAll can show that neither call changed the
  // bytes.
  fs.FailWrites(platform::kDiskFull);
  std::size_t written = 0;
  EXPECT_EQ(file->WriteAt(0, Bytes("x"), written), platform::kDiskFull);
  EXPECT_EQ(file->Truncate(0), platform::kDiskFull);
  EXPECT_EQ(ReadAll(*file), "abc");
  fs.ClearFailures();

  fs.FailPath("/a.txt", platform::kWriteProtected);  // reaches the open file too
  EXPECT_EQ(file->Sync(), platform::kWriteProtected);
  // The failing path is the target here, and its status is the answer even though "/b.txt" was
  // never added. A path failure therefore covers both names of a rename.
  EXPECT_EQ(fs.Rename("/b.txt", "/a.txt"), platform::kWriteProtected);
  EXPECT_EQ(fs.Remove("/a.txt"), platform::kWriteProtected);
  EXPECT_EQ(fs.OpenedPaths(), std::vector<std::string>{"/a.txt"});
}

// The chosen write takes part of its bytes and fails, as a full disk does; the writes before
// and after it are whole.
TEST(MemoryPlatformTest, ShortensExactlyTheChosenWrite) {
  using Shape = MemoryPlatform::ShortWrite;
  // 65536 + 10 = 65546 bytes. kBlockShort leaves 65536 bytes unwritten, so 10 of these are taken,
  // while a write smaller than that takes none.
  const std::string big((64 << 10) + 10, 'b');
  struct Case {
    const char* name;
    Shape shape;
    std::string bytes;
    // How many bytes the shortened write reports and leaves in the file. It stays below the size
    // asked for: kOneByte takes 1 byte of "line\r\n" but 0 of "x", and kHalf takes 3 of 6.
    std::size_t taken;
  };
  const Case cases[] = {
      {"one byte", Shape::kOneByte, "line\r\n", 1},
      {"one byte of one", Shape::kOneByte, "x", 0},
      {"half", Shape::kHalf, "line\r\n", 3},
      {"a block short of a small write", Shape::kBlockShort, "line\r\n", 0},
      {"a block short", Shape::kBlockShort, big, 10},
  };
  // The offsets passed below are always the current end of the file, so appending and writing in
  // place must give the same content: "old\r\n" ends at 5, and "1\r\n" moves the end to 8.
  for (const bool append : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ""));
      MemoryPlatform fs;
      fs.AddFile("/a.log", "old\r\n");
      std::unique_ptr<FileHandle> file;
      ASSERT_EQ(fs.Open("/a.log", append ? OpenMode::kAppend : OpenMode::kReadWrite, file),
                platform::kOk);
      // Writes are numbered from 1, and the platform is new for each case, so 2 is the second
      // WriteAt below.
      fs.ShortenWrite(2, c.shape, platform::kWriteFault);
      const std::span<const std::uint8_t> bytes(
          reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
      // No write here can report 99, so a call that leaves `written` untouched is noticed.
      std::size_t written = 99;
      EXPECT_EQ(file->WriteAt(5, Bytes("1\r\n"), written), platform::kOk);
      EXPECT_EQ(written, 3u);
      EXPECT_EQ(file->WriteAt(8, bytes, written), platform::kWriteFault);
      EXPECT_EQ(written, c.taken);
      EXPECT_EQ(fs.Contents("/a.log"), "old\r\n1\r\n" + c.bytes.substr(0, c.taken));
      // Continues right after the part that was taken, at offset 11 in the "half" case, to show
      // that the next write is whole again.
      EXPECT_EQ(file->WriteAt(8 + c.taken, Bytes("3"), written), platform::kOk);
      EXPECT_EQ(written, 1u);
      EXPECT_EQ(fs.Contents("/a.log"), "old\r\n1\r\n" + c.bytes.substr(0, c.taken) + "3");
      // The shortened write counts as one too, even where it took no bytes.
      EXPECT_EQ(fs.WriteCount(), 3u);
    }
  }
}

// A file that hands every call to another one, as the DOS layer's and the tests' wrappers do.
class Wrapper : public FileHandle {
 public:
  // Borrows the file, which must outlive the wrapper. Close is passed on to it, but destroying the
  // wrapper leaves it open.
  explicit Wrapper(FileHandle& file) : file_(file) {}
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    return file_.ReadAt(offset, out, got);
  }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override {
    return file_.WriteAt(offset, in, written);
  }
  // Hands the source on as it came, so the inner file may be given a source that is itself a
  // Wrapper. Wrapped() is what lets a receiver get from there to the file beneath.
  Status CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length, std::uint64_t at,
                  std::uint64_t& copied) override {
    return file_.CopyFrom(source, from, length, at, copied);
  }
  FileHandle* Wrapped() override { return &file_; }
  Status GetSize(std::uint64_t& size) override { return file_.GetSize(size); }
  Status Truncate(std::uint64_t size) override { return file_.Truncate(size); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }

 private:
  FileHandle& file_;
};

// A copy between two files, a wrapper's too, is one operation and one write, and fails as a
// write does: at the chosen operation, cut short at the chosen write, on a failing path (the
// source's too), into a file opened for reading.
TEST(MemoryPlatformTest, ACopyIsOneOperationAndOneWriteThatFailsAsAWriteDoes) {
  using Shape = MemoryPlatform::ShortWrite;
  struct Case {
    const char* name;
    // Empty for the cases that need no failure, hence the test before it is called. It takes the
    // platform as an argument because each case makes its own.
    std::function<void(MemoryPlatform&)> inject;
    OpenMode mode;
    Status error;
    std::uint64_t copied;
    std::uint64_t writes;  // counted
  };
  // A copy stopped by the chosen operation, a failing path or a handle opened for reading counts
  // no write, while one cut short counts one. Half of the 8 bytes is 4, and ShortenWrite called
  // without a status makes the copy answer kDiskFull.
  const Case cases[] = {
      {"whole", nullptr, OpenMode::kReadWrite, platform::kOk, 8, 1},
      {"the chosen operation",
       [](MemoryPlatform& fs) { fs.FailOperation(fs.OperationCount() + 1, platform::kWriteFault); },
       OpenMode::kReadWrite, platform::kWriteFault, 0, 0},
      {"cut short", [](MemoryPlatform& fs) { fs.ShortenWrite(fs.WriteCount() + 1, Shape::kHalf); },
       OpenMode::kReadWrite, platform::kDiskFull, 4, 1},
      {"the source's path", [](MemoryPlatform& fs) { fs.FailPath("/a.dir", platform::kReadFault); },
       OpenMode::kReadWrite, platform::kReadFault, 0, 0},
      {"into a file opened for reading", nullptr, OpenMode::kRead, platform::kAccessDenied, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform fs;
    fs.AddFile("/a.dir", "0123456789");
    fs.AddFile("/b.dir", "head");
    std::unique_ptr<FileHandle> from;
    std::unique_ptr<FileHandle> to;
    ASSERT_EQ(fs.Open("/a.dir", OpenMode::kRead, from), platform::kOk);
    ASSERT_EQ(fs.Open("/b.dir", c.mode, to), platform::kOk);
    Wrapper wrapped_from(*from);
    Wrapper wrapped_to(*to);
    // Runs after both files are open: only then does OperationCount() + 1 name the copy, and a
    // failing path cannot stop the Open of "/a.dir" instead.
    if (c.inject) c.inject(fs);
    // Both counts are taken just before the copy, so the differences below leave out the two
    // Opens.
    const std::uint64_t operations = fs.OperationCount();
    const std::uint64_t writes = fs.WriteCount();
    // Even a copy refused outright must set this to 0.
    std::uint64_t copied = 99;
    // Asks for 100 bytes from offset 2 of a 10-byte source, so the copy ends at the source's end
    // after 8 bytes, "23456789", and still answers kOk when nothing is injected. They go to offset
    // 4, right behind "head".
    EXPECT_EQ(wrapped_to.CopyFrom(wrapped_from, 2, 100, 4, copied), c.error);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(fs.OperationCount() - operations, 1u);
    EXPECT_EQ(fs.WriteCount() - writes, c.writes);
    EXPECT_EQ(fs.Contents("/b.dir"), "head" + std::string("23456789").substr(0, c.copied));
  }
}

TEST(MemoryPlatformTest, HardLinksAreTwoNamesOfOneFile) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "old");
  fs.AddFile("/bbs/utils.bak", "older");
  // The existing name comes first and the new one second.
  ASSERT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.b$$"), platform::kOk);
  EXPECT_TRUE(fs.SameFile("/bbs/utils.dir", "/bbs/utils.b$$"));
  EXPECT_EQ(fs.LinkCount("/bbs/utils.dir"), 2u);
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(fs.Open("/bbs/utils.b$$", OpenMode::kReadWrite, file), platform::kOk);
  std::size_t written = 0;
  // Written through one name at offset 3, the end of "old", and then read back through the other.
  ASSERT_EQ(file->WriteAt(3, Bytes("!"), written), platform::kOk);
  EXPECT_EQ(fs.Contents("/bbs/utils.dir"), "old!");

  // A name that is taken, a file or folder that is not there.
  EXPECT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.bak"), platform::kGeneralFailure);
  EXPECT_EQ(fs.Link("/bbs/none.dir", "/bbs/x"), platform::kFileNotFound);
  EXPECT_EQ(fs.Link("/bbs/utils.dir", "/none/x"), platform::kPathNotFound);
  EXPECT_EQ(fs.Link("/bbs", "/x"), platform::kCannotLink);  // EPERM: a folder has one name

  // Renamed over another file, a link replaces it; over a name of its own file, it goes.
  ASSERT_EQ(fs.Rename("/bbs/utils.b$$", "/bbs/utils.bak"), platform::kOk);
  // The file that held "older" has lost its only name, and utils.dir and utils.bak now share one
  // file.
  EXPECT_TRUE(fs.SameFile("/bbs/utils.dir", "/bbs/utils.bak"));
  ASSERT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.b$$"), platform::kOk);
  EXPECT_EQ(fs.LinkCount("/bbs/utils.dir"), 3u);
  // Both names belong to the same file, a case in which a bare POSIX rename succeeds and leaves
  // both in place. Here the old name has to disappear, which brings the link count from 3 down to
  // 2.
  ASSERT_EQ(fs.Rename("/bbs/utils.b$$", "/bbs/utils.bak"), platform::kOk);
  EXPECT_EQ(fs.FilePaths(), (std::vector<std::string>{"/bbs/utils.bak", "/bbs/utils.dir"}));
  EXPECT_EQ(fs.LinkCount("/bbs/utils.dir"), 2u);

  // A read-only file is not replaced, by a link either.
  fs.AddFile("/bbs/locked", "x");
  fs.SetReadOnly("/bbs/locked");
  EXPECT_EQ(fs.Rename("/bbs/utils.bak", "/bbs/locked"), platform::kAccessDenied);
  EXPECT_EQ(fs.Contents("/bbs/locked"), "x");

  // Removing takes away one name only; the bytes stay reachable through utils.bak, whose link
  // count falls to 1.
  ASSERT_EQ(fs.Remove("/bbs/utils.dir"), platform::kOk);
  EXPECT_EQ(fs.Contents("/bbs/utils.bak"), "old!");
  EXPECT_EQ(fs.LinkCount("/bbs/utils.bak"), 1u);

  // From here Link answers with the given status, which lets a test act as a file system without
  // hard links. A refused link must leave no new name behind.
  fs.FailLinks(platform::kCannotLink);
  EXPECT_EQ(fs.Link("/bbs/utils.bak", "/bbs/again"), platform::kCannotLink);
  EXPECT_FALSE(fs.Exists("/bbs/again"));
}

// As a folder without write permission: its files are written, but no name in it changes.
TEST(MemoryPlatformTest, ReadOnlyFolderTakesNoNewNameAndLosesNone) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "old");
  fs.AddFile("/free/x", "x");
  // Marks the folder alone. The file in it can still be opened for writing, whereas creating,
  // linking, renaming and removing change the folder's names and are refused.
  fs.SetReadOnly("/bbs");
  std::unique_ptr<platform::FileHandle> file;
  EXPECT_EQ(fs.CheckWrite("/bbs"), platform::kAccessDenied);
  EXPECT_EQ(fs.CheckWrite("/bbs/utils.dir"), platform::kOk);
  EXPECT_EQ(fs.Open("/bbs/utils.dir", OpenMode::kReadWrite, file), platform::kOk);
  EXPECT_EQ(fs.Open("/bbs/new.dir", OpenMode::kCreate, file), platform::kAccessDenied);
  EXPECT_EQ(fs.Link("/bbs/utils.dir", "/bbs/utils.bak"), platform::kAccessDenied);
  // A rename changes the names of both folders, so it is refused whether the read-only one is the
  // target, as here, or the source, as in the next line.
  EXPECT_EQ(fs.Rename("/free/x", "/bbs/x"), platform::kAccessDenied);
  EXPECT_EQ(fs.Rename("/bbs/utils.dir", "/free/utils.dir"), platform::kAccessDenied);
  EXPECT_EQ(fs.Remove("/bbs/utils.dir"), platform::kAccessDenied);
  EXPECT_EQ(fs.FilePaths(), (std::vector<std::string>{"/bbs/utils.dir", "/free/x"}));
  // Moved to another folder, a folder has its ".." rewritten, which asks its own write
  // permission; renamed in its folder, it is not asked.
  EXPECT_EQ(fs.Rename("/bbs", "/free/bbs"), platform::kAccessDenied);
  // The paths of the files below the folder change with it, as the list shows.
  ASSERT_EQ(fs.Rename("/bbs", "/dirs"), platform::kOk);
  EXPECT_EQ(fs.FilePaths(), (std::vector<std::string>{"/dirs/utils.dir", "/free/x"}));
  // Passing false lifts the mark again.
  fs.SetReadOnly("/dirs", false);
  EXPECT_EQ(fs.CheckWrite("/dirs"), platform::kOk);
}

// The answers of the POSIX platform where links, FIFOs and folders stand at a name, as it
// checks what a name leads to first and then numbers the errno of the system call.
TEST(MemoryPlatformTest, AnswersAsThePosixPlatform) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/file", "x");
  fs.AddFile("/bbs/locked", "x");
  fs.SetReadOnly("/bbs/locked");
  fs.AddSpecial("/bbs/fifo");
  fs.AddFile("/bbs/sub/kept", "x");
  // The first argument is the link's own path, the second its target. A relative target is looked
  // up from the folder that holds the link, so "file" leads to "/bbs/file"; loop and loop2 lead to
  // each other and never to a file.
  fs.AddLink("/bbs/link", "file");
  fs.AddLink("/bbs/dangling", "/none/x");
  fs.AddLink("/bbs/loop", "loop2");
  fs.AddLink("/bbs/loop2", "loop");
  fs.AddLink("/bbs/to_locked", "locked");
  fs.AddLink("/bbs/to_fifo", "fifo");
  fs.AddLink("/bbs/to_sub", "sub");
  fs.AddFile("/ro/kept", "x");
  fs.SetReadOnly("/ro");
  // These three helpers return a closure, so the call is made when the table is run and not while
  // it is built. The path and mode are captured by value because the helper's parameters are gone
  // by then; `fs` is captured by reference so that the closures share the one tree.
  const auto open = [&](const char* path, OpenMode mode) {
    return [&fs, path, mode] {
      std::unique_ptr<FileHandle> file;
      return fs.Open(path, mode, file);
    };
  };
  const auto entry = [&](const char* name) {
    return [&fs, name] {
      // ReadEntry takes the name to look up from the entry that it fills in.
      platform::NativeEntry read;
      read.name = name;
      return fs.ReadEntry("/bbs", read);
    };
  };
  const auto lock = [&](const char* path) {
    return [&fs, path] {
      // Local to the closure, so a lock that was granted by mistake would not be held into the
      // next cases.
      std::unique_ptr<platform::HeldLock> held;
      return fs.Lock(path, {}, held);
    };
  };
  struct Case {
    const char* what;
    std::function<Status()> run;
    Status error;
  };
  // Every case expects a refusal, so the tree should stay the same from one to the next. Several
  // fix which check comes first: a missing source answers kAccessDenied when the target is
  // read-only, but kPathNotFound when the target's folder is missing.
  const Case cases[] = {
      {"read a FIFO", open("/bbs/to_fifo", OpenMode::kRead), platform::kAccessDenied},
      {"make anew where a FIFO is", open("/bbs/fifo", OpenMode::kCreateNew),
       platform::kGeneralFailure},
      {"make anew where a folder is", open("/bbs/sub", OpenMode::kCreateNew),
       platform::kGeneralFailure},
      {"append through a link", open("/bbs/link", OpenMode::kAppend), platform::kGeneralFailure},
      {"append at a dangling link", open("/bbs/dangling", OpenMode::kAppend),
       platform::kGeneralFailure},
      {"create through a link to a read-only file", open("/bbs/to_locked", OpenMode::kCreate),
       platform::kAccessDenied},
      {"create through a link to a folder", open("/bbs/to_sub", OpenMode::kCreate),
       platform::kAccessDenied},
      {"write through a dangling link", open("/bbs/dangling", OpenMode::kReadWrite),
       platform::kFileNotFound},
      {"read through a loop", open("/bbs/loop", OpenMode::kRead), platform::kGeneralFailure},
      {"read a dangling link's entry", entry("dangling"), platform::kFileNotFound},
      {"read a loop's entry", entry("loop"), platform::kGeneralFailure},
      {"check a FIFO", [&] { return fs.CheckWrite("/bbs/fifo"); }, platform::kAccessDenied},
      {"lock a dangling link", lock("/bbs/dangling"), platform::kFileNotFound},
      {"lock a missing folder", lock("/none"), platform::kFileNotFound},
      {"rename into a read-only folder", [&] { return fs.Rename("/bbs/file", "/ro/new"); },
       platform::kAccessDenied},
      {"rename a missing name onto a read-only file",
       [&] { return fs.Rename("/bbs/none", "/bbs/locked"); }, platform::kAccessDenied},
      {"rename a missing name into a missing folder",
       [&] { return fs.Rename("/bbs/none", "/none/x"); }, platform::kPathNotFound},
      {"rename onto the folder it is in", [&] { return fs.Rename("/bbs/sub/kept", "/bbs/sub"); },
       platform::kGeneralFailure},
      {"rename onto a FIFO", [&] { return fs.Rename("/bbs/file", "/bbs/fifo"); },
       platform::kAccessDenied},
      {"link a folder", [&] { return fs.Link("/bbs/sub", "/bbs/sub2"); }, platform::kCannotLink},
      {"link a missing name into a missing folder", [&] { return fs.Link("/bbs/none", "/none/x"); },
       platform::kPathNotFound},
      {"link onto a dangling link", [&] { return fs.Link("/bbs/file", "/bbs/dangling"); },
       platform::kGeneralFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.error) << c.what;

  // A lock is on what the link leads to; a renamed file takes the replaced one's permissions,
  // unless it has another name.
  std::unique_ptr<platform::HeldLock> held;
  ASSERT_EQ(fs.Lock("/bbs/link", {}, held), platform::kOk);
  EXPECT_TRUE(fs.IsLocked("/bbs/file"));
  // Releases the lock before the file system is changed further.
  held.reset();
  fs.AddFile("/bbs/other", "x");
  // Gives the read-only file a second name. When locked2 then replaces "other", the file is still
  // known as "locked" too, so it keeps its own permissions and CheckWrite refuses it.
  ASSERT_EQ(fs.Link("/bbs/locked", "/bbs/locked2"), platform::kOk);
  ASSERT_EQ(fs.Rename("/bbs/locked2", "/bbs/other"), platform::kOk);
  EXPECT_EQ(fs.CheckWrite("/bbs/other"), platform::kAccessDenied);
  // Leaves "locked" as the file's only name. The new "other" is writable, so the rename that
  // follows passes that permission on and CheckWrite answers kOk. Being read-only does not prevent
  // the removal, since the folder can be written.
  ASSERT_EQ(fs.Remove("/bbs/other"), platform::kOk);
  fs.AddFile("/bbs/other", "x");
  ASSERT_EQ(fs.Rename("/bbs/locked", "/bbs/other"), platform::kOk);
  EXPECT_EQ(fs.CheckWrite("/bbs/other"), platform::kOk);

  // Every name is listed, one that leads nowhere by its name only.
  std::vector<platform::NativeEntry> entries;
  ASSERT_EQ(fs.ListFolder("/bbs", entries), platform::kOk);
  const auto dangling = std::find_if(entries.begin(), entries.end(),
                                     [](const auto& listed) { return listed.name == "dangling"; });
  ASSERT_NE(dangling, entries.end());
  EXPECT_FALSE(dangling->complete);
}

// Bytes and names become durable separately: Sync on a handle keeps a file's bytes, and SyncFolder
// keeps the names in one folder. What AddFile put there counts as durable from the start. Each
// change below is made durable in one way, both or neither, and the cut shows which of them
// remain.
TEST(MemoryPlatformTest, PowerLossKeepsOnlyWhatWasMadeDurable) {
  MemoryPlatform fs;
  fs.AddFile("/bbs/utils.dir", "old");
  fs.AddFile("/bbs/gone.txt", "kept");
  fs.AddFile("/other/a.txt", "a");
  std::unique_ptr<FileHandle> synced;
  std::unique_ptr<FileHandle> unsynced;
  ASSERT_EQ(fs.Open("/bbs/utils.$$$", OpenMode::kCreate, synced), platform::kOk);
  std::size_t written = 0;
  ASSERT_EQ(synced->WriteAt(0, Bytes("new"), written), platform::kOk);
  ASSERT_EQ(synced->Sync(), platform::kOk);
  // Would make the content "new and more", but the Sync came before it, so only "new" survives.
  ASSERT_EQ(synced->WriteAt(3, Bytes(" and more"), written), platform::kOk);  // after the sync
  ASSERT_EQ(fs.Open("/bbs/other.$$$", OpenMode::kCreate, unsynced), platform::kOk);
  ASSERT_EQ(unsynced->WriteAt(0, Bytes("lost"), written), platform::kOk);
  ASSERT_EQ(fs.Rename("/bbs/utils.$$$", "/bbs/utils.dir"), platform::kOk);
  ASSERT_EQ(fs.Remove("/bbs/gone.txt"), platform::kOk);
  ASSERT_EQ(fs.Link("/other/a.txt", "/other/b.txt"), platform::kOk);
  // Keeps the names as they are at this moment: utils.dir leads to the new file, gone.txt is gone,
  // and other.$$$ exists. The bytes of other.$$$ were never synced, so it comes back empty, and
  // the rename to later.txt below is undone. The link "/other/b.txt" is lost because it is in
  // another folder.
  ASSERT_EQ(fs.SyncFolder("/bbs"), platform::kOk);
  ASSERT_EQ(fs.Rename("/bbs/other.$$$", "/bbs/later.txt"), platform::kOk);  // after it

  fs.CutPower();
  EXPECT_TRUE(fs.PowerIsCut());
  // The folder's names as synced, each file's bytes as synced; /other was never synced.
  EXPECT_EQ(fs.FilePaths(),
            (std::vector<std::string>{"/bbs/other.$$$", "/bbs/utils.dir", "/other/a.txt"}));
  EXPECT_EQ(fs.Contents("/bbs/utils.dir"), "new");
  EXPECT_EQ(fs.Contents("/bbs/other.$$$"), "");
  EXPECT_EQ(fs.Contents("/other/a.txt"), "a");
  // The machine is off: nothing more happens.
  EXPECT_EQ(synced->WriteAt(0, Bytes("x"), written), platform::kGeneralFailure);
  EXPECT_EQ(fs.Remove("/bbs/utils.dir"), platform::kGeneralFailure);
  // Operations are refused after the cut, but Contents, FilePaths and PowerIsCut still answer, so
  // a test can look at what was left.
  EXPECT_EQ(fs.Contents("/bbs/utils.dir"), "new");
}

TEST(MemoryPlatformTest, PowerIsCutOnceTheChosenOperationIsDone) {
  MemoryPlatform fs;
  fs.AddFile("/a.txt", "a");
  // Operation 2 still completes before the power goes. As it is the SyncFolder, the name "/b.txt"
  // made by operation 1 is already durable and survives.
  fs.CutPowerAfter(2);
  EXPECT_EQ(fs.Link("/a.txt", "/b.txt"), platform::kOk);      // 1
  EXPECT_EQ(fs.SyncFolder("/"), platform::kOk);               // 2, and then the cut
  EXPECT_EQ(fs.Remove("/a.txt"), platform::kGeneralFailure);  // the machine is off
  EXPECT_TRUE(fs.PowerIsCut());
  EXPECT_EQ(fs.FilePaths(), (std::vector<std::string>{"/a.txt", "/b.txt"}));
  // The Remove refused after the cut is not counted, unlike an operation that fails through
  // FailOperation.
  EXPECT_EQ(fs.OperationCount(), 2u);
}

}  // namespace
}  // namespace zandrel::testing
