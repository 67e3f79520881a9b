#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dos/dos_files.h"
#include "dos/replacement_file.h"
#include "inbound/ticket_check.h"
#include "platform/terminal.h"
#include "support/dos_calls.h"
#include "support/real_files.h"
#include "support/status_printer.h"

namespace zandrel::platform {
namespace {

using zandrel::testing::to_string;

namespace fs = std::filesystem;

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path().string();
  }

  std::string At(const std::string& name) const { return root_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    testing::WriteFile(At(name), bytes);
  }
  std::string Read(const std::string& name) const { return testing::ReadFile(At(name)); }
  // Sets a file's modification time to noon of a local date.
  void SetDate(const std::string& name, int year, int month, int day) const {
    ASSERT_TRUE(testing::SetModificationDate(At(name), year, month, day));
  }

  testing::TemporaryFolder folder_{"zandrel_posix_"};
  PosixPlatform platform_;
  std::string root_;
};

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(PosixPlatformTest, ListsNamesAndReadsEachEntryOnRequest) {
  Write("ReadMe.TXT", "hello");
  Write("lower.dat", "");
  Write("UPPER.DIR", std::string(147, 'r'));
  fs::create_directory(At("Area1"));
  Write("Area1/inside.zip", "not listed with the folder above");
  fs::create_symlink("ReadMe.TXT", At("Link.txt"));
  fs::create_symlink("nowhere", At("dangling"));

  std::vector<NativeEntry> entries;
  ASSERT_EQ(platform_.ListFolder(root_, entries), kOk);
  std::vector<std::tuple<std::string, bool, std::uint32_t>> got;
  for (auto& e : entries) {
    // A link that leads nowhere cannot be read: it names no file that could be opened.
    const Status read = platform_.ReadEntry(root_, e);
    EXPECT_EQ(read == kOk, e.name != "dangling") << e.name;
    if (read == kOk) got.emplace_back(e.name, e.is_folder, e.size);
  }
  std::sort(got.begin(), got.end());
  const std::vector<std::tuple<std::string, bool, std::uint32_t>> expected = {
      {"Area1", true, 0},        {"Link.txt", false, 5},  {"ReadMe.TXT", false, 5},
      {"UPPER.DIR", false, 147}, {"lower.dat", false, 0},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(entries.size(), expected.size() + 1);

  EXPECT_EQ(platform_.ListFolder(At("missing"), entries), kPathNotFound);
  EXPECT_EQ(platform_.ListFolder(At("lower.dat"), entries), kPathNotFound);
}

TEST_F(PosixPlatformTest, DatesAreLocalAndClamped) {
  const struct {
    int year, month, day;
    DosDate expected;
  } kCases[] = {
      {1995, 6, 15, {1995, 6, 15}}, {1980, 1, 1, {1980, 1, 1}},     {1979, 12, 31, {1980, 1, 1}},
      {1970, 1, 2, {1980, 1, 1}},   {2107, 12, 31, {2107, 12, 31}}, {2108, 1, 1, {2107, 12, 31}},
      {2200, 7, 4, {2107, 12, 31}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    Write("FILE.ZIP", "x");
    SetDate("FILE.ZIP", c.year, c.month, c.day);
    std::vector<NativeEntry> entries;
    ASSERT_EQ(platform_.ListFolder(root_, entries), kOk);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(platform_.ReadEntry(root_, entries[0]), kOk);
    EXPECT_EQ(entries[0].date.year, c.expected.year);
    EXPECT_EQ(entries[0].date.month, c.expected.month);
    EXPECT_EQ(entries[0].date.day, c.expected.day);
  }
}

TEST_F(PosixPlatformTest, OpenFailuresGiveDosNumbers) {
  Write("file.txt", "content");
  Write("READONLY.DIR", "keep me");
  chmod(At("READONLY.DIR").c_str(), 0444);
  fs::create_directory(At("Folder"));
  const struct {
    std::string name;
    OpenMode mode;
    Status expected;
  } kCases[] = {
      {"missing.txt", OpenMode::kRead, kFileNotFound},
      {"missing.txt", OpenMode::kReadWrite, kFileNotFound},
      {"nofolder/x.txt", OpenMode::kRead, kPathNotFound},
      {"nofolder/x.txt", OpenMode::kCreate, kPathNotFound},
      {"file.txt/x.txt", OpenMode::kRead, kPathNotFound},
      {"Folder", OpenMode::kRead, kAccessDenied},
      {"Folder", OpenMode::kReadWrite, kAccessDenied},
      {"Folder", OpenMode::kCreate, kAccessDenied},
      // Read-only is no write bit at all, refused even to root (the tests may run as root).
      {"READONLY.DIR", OpenMode::kReadWrite, kAccessDenied},
      {"READONLY.DIR", OpenMode::kCreate, kAccessDenied},
      {"READONLY.DIR", OpenMode::kRead, kOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + " mode " + to_string(static_cast<int>(c.mode)));
    std::unique_ptr<FileHandle> file;
    EXPECT_EQ(platform_.Open(At(c.name), c.mode, file), c.expected);
    EXPECT_EQ(file != nullptr, c.expected == kOk);
  }
  EXPECT_EQ(Read("READONLY.DIR"), "keep me");
}

// Only a regular file opens, checked on what was opened: a link is not followed, a FIFO does
// not wait for a writer, a device or folder is refused.
TEST_F(PosixPlatformTest, OpenRegularOpensOnlyRegularFiles) {
  Write("file.txt", "content");
  Write("READONLY.ZIP", "keep me");
  chmod(At("READONLY.ZIP").c_str(), 0444);
  fs::create_directory(At("Folder"));
  fs::create_symlink(At("file.txt"), At("link.txt"));
  fs::create_symlink("/dev/null", At("device.zip"));
  ASSERT_EQ(mkfifo(At("fifo.zip").c_str(), 0600), 0);
  const struct {
    std::string path;
    Status expected;
  } kCases[] = {
      {"file.txt", kOk},
      {"READONLY.ZIP", kOk},
      {"link.txt", kNotRegular},
      {"device.zip", kNotRegular},
      {"fifo.zip", kNotRegular},
      {"Folder", kAccessDenied},
      {"missing.zip", kFileNotFound},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<FileHandle> file;
    EXPECT_EQ(platform_.Open(At(c.path), platform::OpenMode::kReadRegular, file), c.expected);
    EXPECT_EQ(file != nullptr, c.expected == kOk);
  }
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(platform_.Open("/dev/null", platform::OpenMode::kReadRegular, file), kNotRegular);
}

TEST_F(PosixPlatformTest, ReadLinkTellsTargetAndOwner) {
  Write("file.txt", "content");
  fs::create_symlink("file.txt", At("link.txt"));
  LinkInfo link;
  ASSERT_EQ(platform_.ReadLink(At("link.txt"), link), kOk);
  EXPECT_TRUE(link.is_link);
  EXPECT_EQ(link.target, "file.txt");
  EXPECT_EQ(link.owner, platform_.UserId());
  EXPECT_EQ(platform_.UserId(), geteuid());
  for (const char* name : {"file.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(platform_.ReadLink(At(name), link), kOk);
    EXPECT_FALSE(link.is_link);
  }
  // A planted link at a name to be created is never followed.
  fs::create_symlink(At("file.txt"), At("planted.tmp"));
  std::unique_ptr<FileHandle> created;
  EXPECT_NE(platform_.Open(At("planted.tmp"), OpenMode::kCreate, created), kOk);
  EXPECT_EQ(Read("file.txt"), "content");
}

TEST_F(PosixPlatformTest, CreateWriteReadTruncate) {
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(platform_.Open(At("New.Dat"), OpenMode::kCreate, file), kOk);
  const std::string big(1 << 20, 'b');  // larger than any one system call is bound to take
  std::size_t written = 0;
  ASSERT_EQ(file->WriteAt(0, Bytes("hello"), written), kOk);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(file->WriteAt(10, Bytes(big), written), kOk);
  EXPECT_EQ(written, big.size());
  std::uint64_t size = 0;
  ASSERT_EQ(file->GetSize(size), kOk);
  EXPECT_EQ(size, 10u + big.size());

  std::vector<std::uint8_t> out(size + 100);
  std::size_t got = 0;
  ASSERT_EQ(file->ReadAt(0, out, got), kOk);
  EXPECT_EQ(got, size);
  EXPECT_EQ(std::string(out.begin(), out.begin() + got), std::string("hello\0\0\0\0\0", 10) + big);
  ASSERT_EQ(file->ReadAt(size, out, got), kOk);
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(file->Truncate(3), kOk);
  ASSERT_EQ(file->GetSize(size), kOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(file->Sync(), kOk);
  EXPECT_EQ(file->Close(), kOk);
  EXPECT_EQ(Read("New.Dat"), "hel");

  ASSERT_EQ(platform_.Open(At("New.Dat"), OpenMode::kReadWrite, file), kOk);
  ASSERT_EQ(file->WriteAt(1, Bytes("E"), written), kOk);
  file.reset();  // closes
  EXPECT_EQ(Read("New.Dat"), "hEl");
  ASSERT_EQ(platform_.Open(At("New.Dat"), OpenMode::kCreate, file), kOk);
  file.reset();
  EXPECT_EQ(Read("New.Dat"), "");
}

// A file-size limit of `bytes` for this process while it lives, SIGXFSZ ignored: a file that may
// grow no further, as on a full disk.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ok = ::getrlimit(RLIMIT_FSIZE, &saved) == 0 && ::sigaction(SIGXFSZ, &ignore, &action) == 0;
    struct rlimit limit = saved;
    limit.rlim_cur = bytes;
    ok = ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &action, nullptr);
  }
  struct rlimit saved = {};
  struct sigaction action = {};
  bool ok = false;
};

// A file that may grow no further (here a file-size limit; a full disk alike) takes what fits
// of a write and refuses the rest with failure 101: the count says how much went out.
// Each failure carries the words of its own cause, whatever failed before it with the same
// number.
TEST_F(PosixPlatformTest, EachFailureCarriesItsOwnWordsAndPath) {
  fs::create_directory(At("folder"));
  Write("locked.dir", "keep");
  chmod(At("locked.dir").c_str(), 0444);
  struct Case {
    const char* what;
    std::string path;
    OpenMode mode;
    ErrorNumber number;
    const char* words;
  };
  const Case cases[] = {
      {"a folder read as a file", At("folder"), OpenMode::kRead, kAccessDenied, "Is a directory"},
      {"a read-only file opened to be written", At("locked.dir"), OpenMode::kReadWrite,
       kAccessDenied, "Permission denied"},
      {"a folder opened to be written", At("folder"), OpenMode::kReadWrite, kAccessDenied,
       "Is a directory"},
      {"a missing file", At("missing.tic"), OpenMode::kRead, kFileNotFound,
       "No such file or directory"},
      {"a file in a missing folder", At("none/x.tic"), OpenMode::kRead, kPathNotFound,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FileHandle> file;
    const Status error = platform_.Open(c.path, c.mode, file);
    EXPECT_EQ(error, c.number);
    EXPECT_EQ(error.words(), c.words);
    EXPECT_EQ(error.path(), c.path);
  }
}

TEST_F(PosixPlatformTest, WriteCutShortSaysHowMuchWentOut) {
  for (const OpenMode mode : {OpenMode::kCreate, OpenMode::kAppend}) {
    SCOPED_TRACE(mode == OpenMode::kAppend ? "appending" : "at an offset");
    fs::remove(At("limited.log"));
    std::unique_ptr<FileHandle> file;
    ASSERT_EQ(platform_.Open(At("limited.log"), mode, file), kOk);
    std::size_t written = 0;
    {
      const FileSizeLimit limit(8);
      ASSERT_TRUE(limit.ok);
      ASSERT_EQ(file->WriteAt(0, Bytes("abc"), written), kOk);
      EXPECT_EQ(file->WriteAt(3, Bytes("defghijk"), written), kDiskFull);
      EXPECT_EQ(written, 5u);
      // The system's words for the refusal (EFBIG), not the failure number's.
      const Status beyond = file->WriteAt(8, Bytes("l"), written);
      EXPECT_EQ(beyond, kDiskFull);
      EXPECT_EQ(beyond.words(), "File too large");
      EXPECT_EQ(beyond.path(), At("limited.log"));
      EXPECT_EQ(written, 0u);
    }
    file.reset();
    EXPECT_EQ(Read("limited.log"), "abcdefgh");
  }
}

// A folder on another file system than the temporary folder's, where there is one: a copy
// reaches across file systems too.
fs::path OtherFileSystem(const fs::path& than) {
  struct stat ours;
  struct stat shm;
  if (::stat(than.c_str(), &ours) != 0 || ::stat("/dev/shm", &shm) != 0) return {};
  if (ours.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) return {};
  return "/dev/shm";
}

// A file of another platform, which the POSIX file copies from through a buffer.
class BytesFile : public FileHandle {
 public:
  explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = offset < bytes_.size() ? std::min<std::size_t>(out.size(), bytes_.size() - offset) : 0;
    std::copy_n(bytes_.begin() +
                    static_cast<std::ptrdiff_t>(std::min(offset, std::uint64_t{bytes_.size()})),
                got, out.begin());
    return kOk;
  }
  Status WriteAt(std::uint64_t, std::span<const std::uint8_t>, std::size_t& written) override {
    written = 0;
    return kAccessDenied;
  }
  Status GetSize(std::uint64_t& size) override {
    size = bytes_.size();
    return kOk;
  }
  Status Truncate(std::uint64_t) override { return kAccessDenied; }
  Status Sync() override { return kOk; }
  Status Close() override { return kOk; }

 private:
  std::string bytes_;
};

// A range copied in one call gives the bytes a read and a write would: across the buffer's and
// the pages' edges, up to the source's end when it comes first, at the end of a file opened for
// appending, from a file of another platform, and to a file on another file system.
TEST_F(PosixPlatformTest, CopyFromGivesTheSourcesBytes) {
  std::string source(700'001, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 13 + i / 509);
  Write("old.dir", source);
  const fs::path other = OtherFileSystem(root_);
  struct Case {
    const char* name;
    fs::path to;
    OpenMode mode;
    bool from_bytes = false;  // from a file of another platform
  };
  std::vector<Case> cases = {
      {"in one file system", At("new.dir"), OpenMode::kCreate},
      {"appending", At("new.log"), OpenMode::kAppend},
      {"from a file of another platform", At("other.dir"), OpenMode::kCreate, true},
  };
  if (!other.empty())
    cases.push_back({"to another file system", other / "zandrel-copy.dir", OpenMode::kCreate});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.to);
    std::unique_ptr<FileHandle> from;
    std::unique_ptr<FileHandle> to;
    ASSERT_EQ(platform_.Open(At("old.dir"), OpenMode::kRead, from), kOk);
    if (c.from_bytes) from = std::make_unique<BytesFile>(source);
    ASSERT_EQ(platform_.Open(c.to.string(), c.mode, to), kOk);
    std::size_t written = 0;
    ASSERT_EQ(to->WriteAt(0, Bytes("head"), written), kOk);
    std::uint64_t copied = 0;
    EXPECT_EQ(to->CopyFrom(*from, 1000, 400'000, 4, copied), kOk);
    EXPECT_EQ(copied, 400'000u);
    EXPECT_EQ(to->CopyFrom(*from, 600'000, 200'000, 400'004, copied), kOk);
    EXPECT_EQ(copied, 100'001u);  // the source's end
    EXPECT_EQ(to->CopyFrom(*from, 700'001, 10, 500'005, copied), kOk);
    EXPECT_EQ(copied, 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(to->GetSize(size), kOk);
    EXPECT_EQ(size, 500'005u);
    EXPECT_EQ(to->Sync(), kOk);
    to.reset();
    EXPECT_TRUE(testing::ReadFile(c.to) ==
                "head" + source.substr(1000, 400'000) + source.substr(600'000));
    if (c.to.parent_path() != root_) fs::remove(c.to);
  }
}

// A copy that meets a file that may grow no further takes what fits, and says how much, as a
// write does; on another file system too, through the buffer.
TEST_F(PosixPlatformTest, CopyCutShortSaysHowMuchWentOut) {
  Write("old.dir", "0123456789abcdefghij");
  const fs::path other = OtherFileSystem(root_);
  std::vector<fs::path> targets = {At("limited.dir")};
  if (!other.empty()) targets.push_back(other / "zandrel-limited.dir");
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    fs::remove(target);
    std::unique_ptr<FileHandle> from;
    std::unique_ptr<FileHandle> to;
    ASSERT_EQ(platform_.Open(At("old.dir"), OpenMode::kRead, from), kOk);
    ASSERT_EQ(platform_.Open(target.string(), OpenMode::kCreate, to), kOk);
    std::uint64_t copied = 0;
    {
      const FileSizeLimit limit(8);
      ASSERT_TRUE(limit.ok);
      ASSERT_EQ(to->CopyFrom(*from, 0, 3, 0, copied), kOk);
      EXPECT_EQ(to->CopyFrom(*from, 3, 10, 3, copied), kDiskFull);
      EXPECT_EQ(copied, 5u);
      EXPECT_EQ(to->CopyFrom(*from, 8, 1, 8, copied), kDiskFull);
      EXPECT_EQ(copied, 0u);
    }
    to.reset();
    EXPECT_EQ(testing::ReadFile(target), "01234567");
    if (target.parent_path() != root_) fs::remove(target);
  }
}

TEST_F(PosixPlatformTest, RenameReplacesAndRemoveDeletes) {
  Write("UTILS.$$$", "new");
  Write("UTILS.DIR", "old");
  ASSERT_EQ(platform_.Rename(At("UTILS.$$$"), At("UTILS.DIR")), kOk);
  EXPECT_EQ(Read("UTILS.DIR"), "new");
  EXPECT_FALSE(fs::exists(At("UTILS.$$$")));

  EXPECT_EQ(platform_.Rename(At("UTILS.$$$"), At("UTILS.DIR")), kFileNotFound);
  EXPECT_EQ(platform_.Rename(At("UTILS.DIR"), At("nofolder/UTILS.DIR")), kPathNotFound);
  EXPECT_EQ(platform_.Rename(At("nofolder/A"), At("B")), kPathNotFound);

  // A name renamed to itself stays, also where the file has another name.
  ASSERT_EQ(platform_.Rename(At("UTILS.DIR"), At("UTILS.DIR")), kOk);
  ASSERT_EQ(platform_.Link(At("UTILS.DIR"), At("UTILS.BAK")), kOk);
  ASSERT_EQ(platform_.Rename(At("UTILS.DIR"), At("./UTILS.DIR")), kOk);
  EXPECT_EQ(Read("UTILS.DIR"), "new");
  ASSERT_EQ(platform_.Remove(At("UTILS.BAK")), kOk);

  ASSERT_EQ(platform_.Remove(At("UTILS.DIR")), kOk);
  EXPECT_FALSE(fs::exists(At("UTILS.DIR")));
  EXPECT_EQ(platform_.Remove(At("UTILS.DIR")), kFileNotFound);
  EXPECT_EQ(platform_.Remove(At("nofolder/UTILS.DIR")), kPathNotFound);
}

TEST_F(PosixPlatformTest, ReplacedFileKeepsItsPermissions) {
  // A directory file shared with a BBS running as another user must stay group-writable.
  Write("UTILS.$$$", "new");
  Write("UTILS.DIR", "old");
  fs::permissions(At("UTILS.DIR"), fs::perms(0664));
  fs::permissions(At("UTILS.$$$"), fs::perms(0600));
  ASSERT_EQ(platform_.Rename(At("UTILS.$$$"), At("UTILS.DIR")), kOk);
  EXPECT_EQ(fs::status(At("UTILS.DIR")).permissions() & fs::perms::all, fs::perms(0664));
  EXPECT_EQ(Read("UTILS.DIR"), "new");
}

// Readable by every user: the file's own bits for others, and every folder on its real path
// letting them through, whatever link leads there.
TEST_F(PosixPlatformTest, ReadableByEveryoneFollowsTheFileAndItsFolders) {
  // Where the temporary folder lies, the folders above it may shut others out already.
  bool open_above = true;
  for (fs::path at = fs::path(root_).parent_path(); !at.empty(); at = at.parent_path()) {
    open_above =
        open_above && (fs::status(at).permissions() & fs::perms::others_exec) != fs::perms::none;
    if (at == at.root_path()) break;
  }
  fs::create_directory(At("etc"));
  Write("etc/zandrel.cfg", "IN /in\r\n");
  fs::create_symlink(At("etc/zandrel.cfg"), At("link.cfg"));
  const struct {
    fs::perms root, folder, file;
    bool readable;
  } cases[] = {
      {fs::perms(0755), fs::perms(0755), fs::perms(0644), open_above},
      {fs::perms(0755), fs::perms(0755), fs::perms(0640), false},
      {fs::perms(0755), fs::perms(0750), fs::perms(0644), false},
      {fs::perms(0700), fs::perms(0755), fs::perms(0644), false},
      {fs::perms(0755), fs::perms(0751), fs::perms(0604), open_above},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.folder));
    fs::permissions(root_, c.root);
    fs::permissions(At("etc"), c.folder);
    fs::permissions(At("etc/zandrel.cfg"), c.file);
    for (const char* name : {"etc/zandrel.cfg", "link.cfg"}) {
      bool readable = !c.readable;
      EXPECT_EQ(platform_.ReadableByEveryone(At(name), readable), kOk) << name;
      EXPECT_EQ(readable, c.readable) << name;
    }
  }
  fs::permissions(root_, fs::perms(0700));
  fs::permissions(At("etc"), fs::perms(0755));
  bool readable = true;
  EXPECT_EQ(platform_.ReadableByEveryone(At("etc/none.cfg"), readable), kFileNotFound);
  EXPECT_FALSE(readable);
}

TEST_F(PosixPlatformTest, LinkGivesTheFileASecondName) {
  Write("UTILS.DIR", "old");
  ASSERT_EQ(platform_.Link(At("UTILS.DIR"), At("UTILS.BAK")), kOk);
  struct stat dir, bak;
  ASSERT_EQ(::stat(At("UTILS.DIR").c_str(), &dir), 0);
  ASSERT_EQ(::stat(At("UTILS.BAK").c_str(), &bak), 0);
  EXPECT_EQ(dir.st_ino, bak.st_ino);
  EXPECT_EQ(dir.st_nlink, 2u);

  // A symbolic link is given the second name itself.
  fs::create_symlink("UTILS.DIR", At("Link.DIR"));
  ASSERT_EQ(platform_.Link(At("Link.DIR"), At("Link2.DIR")), kOk);
  EXPECT_TRUE(fs::is_symlink(At("Link2.DIR")));

  EXPECT_EQ(platform_.Link(At("UTILS.DIR"), At("UTILS.BAK")), kGeneralFailure);  // taken
  EXPECT_EQ(platform_.Link(At("missing"), At("x")), kFileNotFound);
  EXPECT_EQ(platform_.Link(At("UTILS.DIR"), At("nofolder/x")), kPathNotFound);
  EXPECT_EQ(Read("UTILS.BAK"), "old");

  EXPECT_EQ(platform_.SyncFolder(root_), kOk);
  EXPECT_EQ(platform_.SyncFolder(At("nofolder")), kPathNotFound);
  EXPECT_EQ(platform_.SyncFolder(At("UTILS.DIR")), kPathNotFound);
}

// A second name renamed over another file: the mode stays the file's, which its other name
// shares; renamed over a name of its own file, it goes, where rename(2) would leave both.
TEST_F(PosixPlatformTest, RenamedLinkKeepsItsModeAndGoesOverItsOwnFile) {
  Write("UTILS.DIR", "old");
  Write("UTILS.BAK", "older");
  fs::permissions(At("UTILS.DIR"), fs::perms(0664));
  fs::permissions(At("UTILS.BAK"), fs::perms(0600));
  ASSERT_EQ(platform_.Link(At("UTILS.DIR"), At("UTILS.BA$")), kOk);
  ASSERT_EQ(platform_.Rename(At("UTILS.BA$"), At("UTILS.BAK")), kOk);
  EXPECT_EQ(Read("UTILS.BAK"), "old");
  EXPECT_EQ(fs::status(At("UTILS.DIR")).permissions() & fs::perms::all, fs::perms(0664));
  EXPECT_EQ(fs::hard_link_count(At("UTILS.DIR")), 2u);

  ASSERT_EQ(platform_.Link(At("UTILS.DIR"), At("UTILS.BA$")), kOk);
  ASSERT_EQ(platform_.Rename(At("UTILS.BA$"), At("UTILS.BAK")), kOk);
  EXPECT_FALSE(fs::exists(At("UTILS.BA$")));
  EXPECT_EQ(fs::hard_link_count(At("UTILS.DIR")), 2u);
  EXPECT_TRUE(fs::equivalent(At("UTILS.DIR"), At("UTILS.BAK")));
}

// A symbolic link renamed over a file is moved as it is: the replaced file's mode goes to no
// file, neither to the one the link leads to nor, for a link that leads nowhere, as a failure.
TEST_F(PosixPlatformTest, RenamedSymbolicLinkGivesNoFileTheReplacedMode) {
  Write("UTILS.DIR", "old");
  Write("TEMP.OUT", "older");
  fs::permissions(At("UTILS.DIR"), fs::perms(0664));
  fs::permissions(At("TEMP.OUT"), fs::perms(0600));
  fs::create_symlink("UTILS.DIR", At("TEMP.$$$"));
  ASSERT_EQ(platform_.Rename(At("TEMP.$$$"), At("TEMP.OUT")), kOk);
  EXPECT_TRUE(fs::is_symlink(At("TEMP.OUT")));
  EXPECT_EQ(fs::status(At("UTILS.DIR")).permissions() & fs::perms::all, fs::perms(0664));

  Write("TEMP.BAK", "oldest");
  fs::create_symlink("missing", At("TEMP.$$$"));
  ASSERT_EQ(platform_.Rename(At("TEMP.$$$"), At("TEMP.BAK")), kOk);
  EXPECT_TRUE(fs::is_symlink(At("TEMP.BAK")));
}

// A file opened for reading refuses writes as a read-only file does, and is left as it was.
TEST_F(PosixPlatformTest, FileOpenedForReadingRefusesWritesAndTruncation) {
  Write("UTILS.DIR", "old");
  for (const OpenMode mode : {OpenMode::kRead, OpenMode::kReadRegular}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::unique_ptr<FileHandle> file;
    ASSERT_EQ(platform_.Open(At("UTILS.DIR"), mode, file), kOk);
    const std::uint8_t byte = 'x';
    std::size_t written = 1;
    EXPECT_EQ(file->WriteAt(0, {&byte, 1}, written), kAccessDenied);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(file->Truncate(0), kAccessDenied);
    EXPECT_EQ(file->Close(), kOk);
    EXPECT_EQ(Read("UTILS.DIR"), "old");
  }
}

TEST_F(PosixPlatformTest, ReadOnlyFileIsNotReplaced) {
  Write("TEMP.$$$", "new");
  Write("TEMP.OUT", "old");
  fs::permissions(At("TEMP.OUT"), fs::perms(0444));
  EXPECT_EQ(platform_.Rename(At("TEMP.$$$"), At("TEMP.OUT")), kAccessDenied);
  EXPECT_EQ(Read("TEMP.OUT"), "old");
}

// Appending handles write at the end as it is at each write: two writers keep each other's
// lines. A new file is made only where nothing stands at the name, a link included.
TEST_F(PosixPlatformTest, AppendAndCreateNewModes) {
  Write("shared.log", "earlier\r\n");
  std::unique_ptr<FileHandle> first;
  std::unique_ptr<FileHandle> second;
  ASSERT_EQ(platform_.Open(At("shared.log"), OpenMode::kAppend, first), kOk);
  ASSERT_EQ(platform_.Open(At("shared.log"), OpenMode::kAppend, second), kOk);
  std::size_t written = 0;
  ASSERT_EQ(first->WriteAt(0, Bytes("a1\r\n"), written), kOk);
  ASSERT_EQ(second->WriteAt(0, Bytes("b1\r\n"), written), kOk);
  ASSERT_EQ(first->WriteAt(4, Bytes("a2\r\n"), written), kOk);
  first.reset();
  second.reset();
  EXPECT_EQ(Read("shared.log"), "earlier\r\na1\r\nb1\r\na2\r\n");
  ASSERT_EQ(platform_.Open(At("new.log"), OpenMode::kAppend, first), kOk);
  first.reset();
  EXPECT_TRUE(fs::exists(At("new.log")));

  Write("victim", "kept");
  fs::create_symlink("victim", At("planted.$$$"));
  fs::create_symlink("nowhere", At("dangling.$$$"));
  ASSERT_EQ(mkfifo(At("fifo.$$$").c_str(), 0600), 0);
  fs::create_directory(At("folder.$$$"));
  for (const char* name : {"shared.log", "planted.$$$", "dangling.$$$", "fifo.$$$", "folder.$$$"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform_.Open(At(name), OpenMode::kCreateNew, first), kGeneralFailure);
  }
  EXPECT_EQ(Read("victim"), "kept");
  EXPECT_FALSE(fs::exists(At("nowhere")));
  ASSERT_EQ(platform_.Open(At("fresh.$$$"), OpenMode::kCreateNew, first), kOk);
  ASSERT_EQ(first->WriteAt(0, Bytes("x"), written), kOk);
  first.reset();
  EXPECT_EQ(Read("fresh.$$$"), "x");
}

// TEMP.OUT's way: a link left at the temporary name is removed, not written through, and the
// replaced file keeps its permissions.
TEST_F(PosixPlatformTest, ReplacementFileOverRealFiles) {
  Write("TEMP.OUT", "old");
  fs::permissions(At("TEMP.OUT"), fs::perms(0640));
  Write("victim", "kept");
  fs::create_symlink("victim", At("TEMP.$$$"));
  dos::DosFiles files(platform_);
  {
    dos::ReplacementFile temp(files, Named(files, root_ + "/TEMP.$$$", root_ + "/TEMP.$$$"));
    auto out = temp.CreateText();
    out->WriteLine("new");
    out->Close();
    temp.PutInPlaceOf(Named(files, root_ + "/TEMP.OUT"));
  }
  EXPECT_EQ(Read("TEMP.OUT"), "new\r\n");
  EXPECT_EQ(fs::status(At("TEMP.OUT")).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(Read("victim"), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(At("TEMP.$$$"))));
}

// Two locks on one file or folder exclude each other, in one process too; a wait that outlasts
// the holder takes the lock, one that does not gives kSharingViolation. The folder of a linked
// file is the folder of the link's target.
TEST_F(PosixPlatformTest, LocksExcludeEachOtherAndWaitForTheirHolder) {
  using namespace std::chrono_literals;
  Write("zandrel.cfg", "IN x\r\n");
  fs::create_directory(At("files"));
  Write("files/utils.dir", "");
  fs::create_symlink("files/utils.dir", At("utils.dir"));

  std::unique_ptr<HeldLock> held;
  ASSERT_EQ(platform_.Lock(At("zandrel.cfg"), 0ms, held), kOk);
  ASSERT_NE(held, nullptr) << "the temporary folder's file system offers no locks";
  std::unique_ptr<HeldLock> other;
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 0ms, other), kSharingViolation);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 100ms, other), kSharingViolation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(other, nullptr);

  std::thread holder([&] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 60s, other), kOk);
  EXPECT_NE(other, nullptr);
  holder.join();

  // A folder's lock, as the DOS layer takes it for the folder that holds what it writes: that
  // of a link's target, not the link's.
  dos::DosFiles files(platform_);
  const dos::ResolvedName link = files.ResolveOrFail(At("utils.dir"));
  ASSERT_EQ(files.Lock(link, dos::LockScope::kHoldingFolder, 0ms, held), kOk);
  std::unique_ptr<HeldLock> folder;
  EXPECT_EQ(platform_.Lock(At("files"), 0ms, folder), kSharingViolation);
  EXPECT_EQ(platform_.Lock(root_, 0ms, folder), kOk);
  held.reset();
  folder.reset();
  EXPECT_EQ(platform_.Lock(At("files"), 0ms, folder), kOk);

  EXPECT_EQ(platform_.Lock(At("missing.cfg"), 0ms, held), kFileNotFound);
  EXPECT_EQ(platform_.Lock(At("nofolder"), 0ms, held), kFileNotFound);
}

// A lock against every program is an flock and a record lock of the whole file, on one open
// file: a write lock, which every other record lock refuses, or where the file cannot be
// opened for writing a read lock, which every writer's refuses. Both end with it.
TEST_F(PosixPlatformTest, ALockAgainstEveryProgramIsAnFlockAndAWholeFileRecordLock) {
  using namespace std::chrono_literals;
  const struct Case {
    const char* name;
    bool read_only;
  } cases[] = {{"writable", false}, {"read-only", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = At(std::string(c.name) + ".dir");
    Write(std::string(c.name) + ".dir", std::string(147, 'r'));
    if (c.read_only) fs::permissions(path, fs::perms::owner_read);
    // Root opens a read-only file for writing all the same.
    const short expected = !c.read_only || ::geteuid() == 0 ? F_WRLCK : F_RDLCK;

    std::unique_ptr<HeldLock> held;
    ASSERT_EQ(platform_.Lock(path, 0ms, held, LockKind::kEveryProgram), kOk);
    ASSERT_NE(held, nullptr) << "the temporary folder's file system offers no locks";
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, expected);
    EXPECT_EQ(probe.l_start, 0);
    EXPECT_EQ(probe.l_len, 0);
    std::unique_ptr<HeldLock> own_runs;
    EXPECT_EQ(platform_.Lock(path, 0ms, own_runs), kSharingViolation);
    std::unique_ptr<HeldLock> second;
    EXPECT_EQ(platform_.Lock(path, 50ms, second, LockKind::kEveryProgram), kSharingViolation);

    held.reset();
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(platform_.Lock(path, 0ms, second, LockKind::kEveryProgram), kOk);
  }
}

// A lock granted on a file that a rename has meanwhile replaced at its name moves to the file
// now there: another lock of the name is refused, as the name's file is the one locked.
TEST_F(PosixPlatformTest, ALockGrantedAfterARenameHoldsTheFileAtTheNameNow) {
  using namespace std::chrono_literals;
  Write("zandrel.cfg", "IN old\r\n");
  Write("zandrel.new", "IN new\r\n");
  std::unique_ptr<HeldLock> held;
  ASSERT_EQ(platform_.Lock(At("zandrel.cfg"), 0ms, held), kOk);
  ASSERT_NE(held, nullptr) << "the temporary folder's file system offers no locks";
  std::thread replacer([&] {
    std::this_thread::sleep_for(50ms);
    fs::rename(At("zandrel.new"), At("zandrel.cfg"));
    held.reset();
  });
  std::unique_ptr<HeldLock> waited;
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 60s, waited), kOk);
  replacer.join();
  std::unique_ptr<HeldLock> other;
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 0ms, other), kSharingViolation);
  waited.reset();
  EXPECT_EQ(platform_.Lock(At("zandrel.cfg"), 0ms, other), kOk);
}

// A lock let go of lets another holder in, and is taken again on the file it was granted on,
// whatever stands at the name by then; taking it again waits for the holder as Lock does, and
// a break key pressed before does not end that wait. In a child, as the break flag must stay
// clear for every other test.
TEST_F(PosixPlatformTest, ALockLetGoOfIsTakenAgainOnItsOwnFile) {
  using namespace std::chrono_literals;
  Write("zandrel.log", "old\r\n");
  Write("zandrel.new", "new\r\n");
  std::unique_ptr<HeldLock> held;
  ASSERT_EQ(platform_.Lock(At("zandrel.log"), 0ms, held), kOk);
  ASSERT_NE(held, nullptr) << "the temporary folder's file system offers no locks";
  std::unique_ptr<HeldLock> other;
  EXPECT_EQ(platform_.Lock(At("zandrel.log"), 0ms, other), kSharingViolation);
  held->Release();
  ASSERT_EQ(platform_.Lock(At("zandrel.log"), 0ms, other), kOk);
  EXPECT_EQ(held->Retake(0ms), kSharingViolation);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(held->Retake(100ms), kSharingViolation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  std::thread holder([&] {
    std::this_thread::sleep_for(50ms);
    other.reset();
  });
  EXPECT_EQ(held->Retake(60s), kOk);
  holder.join();
  EXPECT_EQ(platform_.Lock(At("zandrel.log"), 0ms, other), kSharingViolation);

  // A log rotated meanwhile: the name's new file is another's to lock.
  held->Release();
  fs::rename(At("zandrel.new"), At("zandrel.log"));
  ASSERT_EQ(platform_.Lock(At("zandrel.log"), 0ms, other), kOk);
  EXPECT_EQ(held->Retake(0ms), kOk);
  other.reset();
  held.reset();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallBreakHandler();
    std::unique_ptr<HeldLock> first;
    std::unique_ptr<HeldLock> second;
    if (platform_.Lock(At("zandrel.log"), 0ms, first) != kOk || !first) _exit(2);
    first->Release();
    bool ok = platform_.Lock(At("zandrel.log"), 0ms, second) == kOk;
    ::kill(::getpid(), SIGINT);
    ok = ok && BreakRequested();
    const auto begun = std::chrono::steady_clock::now();
    std::thread letting_go([&] {
      std::this_thread::sleep_for(50ms);
      second.reset();
    });
    ok = ok && first->Retake(60s) == kOk;
    letting_go.join();
    _exit(ok && std::chrono::steady_clock::now() - begun >= 50ms ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the break key killed the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A name's lock outlasts a save: the file at the name replaced by a rename, as an editor saves
// it, is still under it, for another lock of the name in this process as in another. It meets
// neither the lock of the file nor that of its folder, held here or taken meanwhile, nor the
// lock of another name there; a link's name is the name it leads to. A read-only folder's
// names are locked too, and nothing is written there.
TEST_F(PosixPlatformTest, ANamesLockOutlastsTheReplacementOfItsFile) {
  using namespace std::chrono_literals;
  fs::create_directory(At("etc"));
  testing::WriteFile(At("etc/zandrel.cfg"), "IN old\r\n");
  testing::WriteFile(At("etc/other.cfg"), "IN other\r\n");
  fs::create_symlink("etc/zandrel.cfg", At("zandrel.cfg"));
  const std::string named = At("etc/zandrel.cfg");

  std::unique_ptr<HeldLock> folder;
  ASSERT_EQ(platform_.Lock(At("etc"), 0ms, folder), kOk);
  std::unique_ptr<HeldLock> held;
  ASSERT_EQ(platform_.LockName(named, 0ms, held), kOk);
  ASSERT_NE(held, nullptr) << "the temporary folder's file system locks no names";
  std::unique_ptr<HeldLock> file;
  EXPECT_EQ(platform_.Lock(named, 0ms, file), kOk);

  testing::WriteFile(At("etc/zandrel.new"), "IN new\r\n");
  fs::rename(At("etc/zandrel.new"), named);
  const auto refused_elsewhere = [&](const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
      PosixPlatform other_process;
      std::unique_ptr<HeldLock> lock;
      _exit(other_process.LockName(path, 0ms, lock) == kSharingViolation ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  };
  std::unique_ptr<HeldLock> other;
  for (const std::string& path : {named, At("zandrel.cfg")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform_.LockName(path, 0ms, other), kSharingViolation);
    EXPECT_TRUE(refused_elsewhere(path));
  }
  EXPECT_EQ(platform_.LockName(At("etc/other.cfg"), 0ms, other), kOk);
  other.reset();
  // The file now at the name has a lock of its own, which the name's does not take.
  EXPECT_EQ(platform_.Lock(named, 0ms, other), kOk);
  other.reset();
  held.reset();
  EXPECT_EQ(platform_.LockName(named, 0ms, other), kOk);
  other.reset();
  folder.reset();
  file.reset();

  ASSERT_EQ(::chmod(At("etc").c_str(), 0555), 0);
  const fs::file_time_type changed = fs::last_write_time(At("etc"));
  ASSERT_EQ(platform_.LockName(named, 0ms, held), kOk);
  EXPECT_EQ(platform_.LockName(named, 0ms, other), kSharingViolation);
  held.reset();
  EXPECT_EQ(fs::last_write_time(At("etc")), changed);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(At("etc"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.cfg", "zandrel.cfg"}));
  ::chmod(At("etc").c_str(), 0755);

  EXPECT_EQ(platform_.LockName(At("missing.cfg"), 0ms, held), kFileNotFound);
  EXPECT_EQ(held, nullptr);
}

// A wait for a name's lock ends when its holder lets go, or gives kSharingViolation once its
// time has run out.
TEST_F(PosixPlatformTest, ANamesLockIsWaitedFor) {
  using namespace std::chrono_literals;
  Write("zandrel.cfg", "IN x\r\n");
  std::unique_ptr<HeldLock> held;
  ASSERT_EQ(platform_.LockName(At("zandrel.cfg"), 0ms, held), kOk);
  std::unique_ptr<HeldLock> other;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform_.LockName(At("zandrel.cfg"), 100ms, other), kSharingViolation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(other, nullptr);
  std::thread holder([&] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  EXPECT_EQ(platform_.LockName(At("zandrel.cfg"), 60s, other), kOk);
  EXPECT_NE(other, nullptr);
  holder.join();
}

// What a lock file says of its holder: this process on this host; a process that has ended
// is gone, before its parent has reaped it too (a zombie, which still takes signals); a
// running one (ours, init) is not, nor an id that names no process.
TEST_F(PosixPlatformTest, NamesThisProcessAndTellsAGoneOne) {
  const ProcessName self = platform_.ThisProcess();
  EXPECT_EQ(self.id, static_cast<std::uint64_t>(::getpid()));
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(self.host, host);
  EXPECT_FALSE(platform_.ProcessGone(self.id));
  EXPECT_FALSE(platform_.ProcessGone(1));  // another user's, when not run as root
  EXPECT_FALSE(platform_.ProcessGone(0));
  EXPECT_FALSE(platform_.ProcessGone(std::uint64_t{1} << 40));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  siginfo_t ended = {};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(kill(child, 0), 0);  // not reaped yet
  EXPECT_TRUE(platform_.ProcessGone(static_cast<std::uint64_t>(child)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(platform_.ProcessGone(static_cast<std::uint64_t>(child)));
}

// A pause lasts its time; the break key ends it at once, pressed during it or before it. In a
// child, as below.
TEST_F(PosixPlatformTest, APauseLastsItsTimeAndTheBreakKeyEndsIt) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(platform_.Pause(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallBreakHandler();
    const auto begun = std::chrono::steady_clock::now();
    std::thread presser([] {
      std::this_thread::sleep_for(50ms);
      ::kill(::getpid(), SIGINT);
    });
    bool ok = !platform_.Pause(60s);
    presser.join();
    ok = ok && !platform_.Pause(60s);
    _exit(ok && std::chrono::steady_clock::now() - begun < 30s ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the break key killed the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The break key ends a wait at once: pressed during it (the signal may reach any thread of
// the process) or before it. In a child, so that the flag stays clear for every other test.
TEST_F(PosixPlatformTest, TheBreakKeyEndsALockWaitAtOnce) {
  using namespace std::chrono_literals;
  Write("zandrel.cfg", "IN x\r\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallBreakHandler();
    std::unique_ptr<HeldLock> held;
    std::unique_ptr<HeldLock> other;
    bool ok = platform_.Lock(At("zandrel.cfg"), 0ms, held) == kOk;
    const auto start = std::chrono::steady_clock::now();
    std::thread presser([] {
      std::this_thread::sleep_for(50ms);
      ::kill(::getpid(), SIGINT);
    });
    ok = ok && platform_.Lock(At("zandrel.cfg"), 60s, other) == kSharingViolation;
    presser.join();
    ok = ok && BreakRequested() &&
         platform_.Lock(At("zandrel.cfg"), 60s, other) == kSharingViolation;
    // A name's wait too.
    std::unique_ptr<HeldLock> name;
    ok = ok && platform_.LockName(At("zandrel.cfg"), 0ms, name) == kOk &&
         platform_.LockName(At("zandrel.cfg"), 60s, other) == kSharingViolation;
    // Long before either wait could have run out.
    _exit(ok && other == nullptr && std::chrono::steady_clock::now() - start < 30s ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the break key killed the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixPlatformTest, ErrnoMapsToFailureNumbers) {
  fs::create_directory(At("Folder"));
  const struct {
    int error;
    IoDirection direction;
    std::string path;
    Status expected;
  } kCases[] = {
      {ENOENT, IoDirection::kReading, At("Folder/missing"), kFileNotFound},
      {ENOENT, IoDirection::kReading, At("nofolder/missing"), kPathNotFound},
      {ENOTDIR, IoDirection::kReading, At("Folder/x"), kPathNotFound},
      {EMFILE, IoDirection::kReading, "", kTooManyOpenFiles},
      {ENFILE, IoDirection::kReading, "", kTooManyOpenFiles},
      {EACCES, IoDirection::kReading, "", kAccessDenied},
      {EPERM, IoDirection::kWriting, "", kAccessDenied},
      {EISDIR, IoDirection::kReading, "", kAccessDenied},
      {ETXTBSY, IoDirection::kWriting, "", kAccessDenied},
      {ENOSPC, IoDirection::kWriting, "", kDiskFull},
      {EDQUOT, IoDirection::kWriting, "", kDiskFull},
      {EFBIG, IoDirection::kWriting, "", kDiskFull},
      {EROFS, IoDirection::kWriting, "", kWriteProtected},
      {EIO, IoDirection::kReading, "", kReadFault},
      {EIO, IoDirection::kWriting, "", kWriteFault},
      {EINVAL, IoDirection::kReading, "", kGeneralFailure},
      {EXDEV, IoDirection::kWriting, "", kGeneralFailure},
      // A file system that cannot link: the caller copies instead.
      {EPERM, IoDirection::kLinking, "", kCannotLink},
      {EOPNOTSUPP, IoDirection::kLinking, "", kCannotLink},
      {EXDEV, IoDirection::kLinking, "", kCannotLink},
      {EMLINK, IoDirection::kLinking, "", kCannotLink},
      {ENOSYS, IoDirection::kLinking, "", kCannotLink},
      {EEXIST, IoDirection::kLinking, "", kGeneralFailure},
      {ENOSPC, IoDirection::kLinking, "", kDiskFull},
      {EACCES, IoDirection::kLinking, "", kAccessDenied},
      {EIO, IoDirection::kLinking, "", kWriteFault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "errno " << c.error << " " << c.path);
    EXPECT_EQ(FailureFromErrno(c.error, c.direction, c.path), c.expected);
  }
}

TEST_F(PosixPlatformTest, CurrentFolderAndProgramPathAreAbsolute) {
  EXPECT_EQ(platform_.CurrentFolder(), fs::current_path().string());
  const std::string program = platform_.ProgramPath();
  EXPECT_EQ(program, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(fs::path(program).filename(), "zandrel_tests");
}

// The DOS rules over the real file system: upper-cased paths with backslashes find the real
// spellings, a created file gets the user's spelling, read-only holds for root as well.
// A big received file is read in two runs side by side, about halves: the first begins the
// file, the second goes on where it ends, each in order; their CRC-32s join to the file's.
TEST_F(PosixPlatformTest, BigFileIsReadInTwoRunsSideBySide) {
  std::string bytes(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  Write("big.zip", bytes);
  dos::DosFiles files(platform_);
  const std::unique_ptr<dos::RecordFile> file = OpenRegularRecords(files, At("big.zip"), 128);
  std::array<std::string, 2> runs;
  file->ReadBlocks(runs.size(), [&](std::size_t part, std::span<const std::uint8_t> block) {
    runs[part].append(reinterpret_cast<const char*>(block.data()), block.size());
  });
  EXPECT_GE(runs[0].size(), bytes.size() / 2);
  EXPECT_LE(runs[0].size(), bytes.size() * 3 / 4);
  EXPECT_TRUE(runs[0] + runs[1] == bytes);
  EXPECT_EQ(FileCrc32(*file), Crc32(Bytes(bytes)));
}

TEST_F(PosixPlatformTest, DosFilesOverTheRealFileSystem) {
  fs::create_directories(At("Fido/Inbound"));
  fs::create_directory(At("Files"));
  Write("Fido/Inbound/Utils01.tic", "Area UTILS\r\nFile NEWUTIL.ZIP\x1A junk");
  Write("Fido/Inbound/newutil.zip", std::string(1000, 'z'));
  fs::create_symlink("nowhere", At("Fido/Inbound/NEWUTIL.ZIP"));  // passed over
  Write("Files/utils.dir", "old");
  Write("Files/Locked.Dir", "keep");
  chmod(At("Files/Locked.Dir").c_str(), 0444);
  // The folder as a configuration line names it, and as NormaliseLine upper-cases it.
  std::string spelled_root, dos_root;
  for (const char c : root_) {
    spelled_root += c == '/' ? '\\' : c;
    dos_root += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  dos::DosFiles files(platform_);
  auto failure_of = [](auto&& body) {
    try {
      body();
    } catch (const RunFailed& failure) {
      return failure.failure_number;
    }
    return kOk;
  };

  const auto found = files.FindFiles(dos_root + "\\FIDO\\INBOUND\\*.*");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name(), "newutil.zip");
  EXPECT_EQ(found[0].size, 1000u);
  EXPECT_EQ(found[1].name(), "Utils01.tic");

  const auto received = files.LookUpName(dos_root + "\\FIDO\\INBOUND\\", "NEWUTIL.ZIP");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->name(), "newutil.zip");
  EXPECT_EQ(received->size, 1000u);

  auto ticket = OpenText(files, dos_root + "/fido\\INBOUND/UTILS01.TIC");
  EXPECT_EQ(ticket->ReadLine(), "Area UTILS");
  EXPECT_EQ(ticket->ReadLine(), "File NEWUTIL.ZIP");
  EXPECT_TRUE(ticket->AtEnd());
  ticket->Close();

  auto out = CreateText(files, dos_root + "\\FILES\\TEMP.OUT", spelled_root + "\\Files\\Temp.Out");
  out->WriteLine("line");
  out->Close();
  EXPECT_EQ(Read("Files/Temp.Out"), "line\r\n");

  auto records = CreateRecords(files, dos_root + "\\FILES\\UTILS.$$$", 3);
  records->Append(Bytes("abc"));
  records->Append(Bytes("def"));
  records->Sync();
  records->Close();
  ReplaceFile(files, dos_root + "\\FILES\\UTILS.$$$", dos_root + "\\FILES\\UTILS.DIR");
  EXPECT_EQ(Read("Files/utils.dir"), "abcdef");
  EXPECT_EQ(OpenRecords(files, dos_root + "\\FILES\\UTILS.DIR", 3)->RecordCount(), 2u);

  EXPECT_EQ(failure_of([&] { OpenRecords(files, dos_root + "\\FILES\\LOCKED.DIR", 3); }),
            kAccessDenied);
  EXPECT_EQ(Read("Files/Locked.Dir"), "keep");
  EXPECT_EQ(failure_of([&] { OpenText(files, dos_root + "\\FIDO\\INBOUND\\MISSING.TIC"); }),
            kFileNotFound);
  EXPECT_EQ(failure_of([&] { OpenText(files, dos_root + "\\NOFOLDER\\UTILS01.TIC"); }),
            kPathNotFound);
}

}  // namespace
}  // namespace zandrel::platform
