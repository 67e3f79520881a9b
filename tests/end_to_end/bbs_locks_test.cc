// The BBS's own locks, met by runs of the built program: a second process holds the directory
// file or TEMP.OUT locked as a BBS does while it adds an upload (an flock, a process's fcntl
// write lock as DOSEMU takes for a DOS program's sharing mode, an open file description's, or
// a read lock of a program that only reads it) and writes under it. The run waits for it,
// shows so, and goes on once it is let go of, with the BBS's record kept; held past
// ZANDREL_LOCK_WAIT, the run ends with failure 32 and every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "dirfile/dir_record.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::OldDirFileBuilder;
using testing::PatternedRecord;
using testing::ReadFile;
using testing::SetModificationDate;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::WriteFile;

constexpr int kOldRecords = 20;
constexpr std::string_view kOldAnnouncement = "an earlier announcement\r\n";
constexpr std::string_view kWaiting = "Waiting for another run: ";

std::string OldDirFile() { return OldDirFileBuilder(kOldRecords, PatternedRecord).Bytes(); }

// One configuration with one area, one ticket for it, the area's list and an earlier
// TEMP.OUT.
void Prepare(const fs::path& root) {
  fs::create_directories(root / "files");
  fs::create_directories(root / "inbound");
  WriteFile(root / "zandrel.cfg",
            "IN inbound\r\nLOG zandrel.log\r\nAREA files/utils.dir UTILS Hub\r\n");
  WriteFile(root / "files" / "utils.dir", OldDirFile());
  WriteFile(root / "TEMP.OUT", kOldAnnouncement);
  WriteFile(root / "inbound" / "U1.TIC", TicketText({"Area UTILS", "Origin 2:250/1", "File U1.ZIP",
                                                     "Desc One", "Path 2:250/1"}));
  WriteFile(root / "inbound" / "u1.zip", std::string(300, 'u'));
  SetModificationDate(root / "inbound" / "u1.zip", 2001, 2, 3);
}

// How the other process holds its file.
enum class HeldWith { kFlock, kProcessWriteLock, kOpenFileWriteLock, kReadLock };

// A process that holds `path` as a BBS does: it takes its lock, says so, waits for the word to
// go on, then appends `appended` to the file (the list's header counting one record more) under
// the lock and ends, which lets go of it. Killed at the end if it still runs.
class LockHolder {
 public:
  LockHolder(const fs::path& path, HeldWith how, std::string appended, bool list) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      Hold(path.c_str(), how, appended, list, to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    go_ = to_child[1];
    told_ = from_child[0];
  }
  ~LockHolder() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (go_ >= 0) ::close(go_);
    if (told_ >= 0) ::close(told_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether it holds its lock now (it says so once).
  bool Holds() {
    char said = 0;
    return pid_ > 0 && ::read(told_, &said, 1) == 1 && said == 'L';
  }
  void GoOn() { (void)!::write(go_, "g", 1); }
  // Its exit code: 0 once it wrote and let go.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

 private:
  // In the child: nothing but system calls until it ends.
  [[noreturn]] static void Hold(const char* path, HeldWith how, const std::string& appended,
                                bool list, int go, int tell) {
    const int fd = ::open(path, how == HeldWith::kReadLock ? O_RDONLY : O_RDWR);
    if (fd < 0) ::_exit(2);
    struct flock whole = {};
    whole.l_type = how == HeldWith::kReadLock ? F_RDLCK : F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked = -1;
    switch (how) {
      case HeldWith::kFlock:
        locked = ::flock(fd, LOCK_EX);
        break;
      case HeldWith::kProcessWriteLock:
      case HeldWith::kReadLock:
        locked = ::fcntl(fd, F_SETLK, &whole);
        break;
      case HeldWith::kOpenFileWriteLock:
        locked = ::fcntl(fd, F_OFD_SETLK, &whole);
        break;
    }
    if (locked != 0) ::_exit(3);
    if (::write(tell, "L", 1) != 1) ::_exit(4);
    char word = 0;
    if (::read(go, &word, 1) != 1) ::_exit(5);
    if (!appended.empty()) {
      struct stat now;
      if (::fstat(fd, &now) != 0) ::_exit(6);
      if (::pwrite(fd, appended.data(), appended.size(), now.st_size) !=
          static_cast<ssize_t>(appended.size())) {
        ::_exit(7);
      }
      if (list) {
        const auto count = static_cast<std::uint16_t>(now.st_size / kDirRecordSize);
        const unsigned char stored[2] = {static_cast<unsigned char>(count & 0xFF),
                                         static_cast<unsigned char>(count >> 8)};
        if (::pwrite(fd, stored, 2, 95) != 2) ::_exit(8);
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int go_ = -1;
  int told_ = -1;
  bool waited_ = false;
};

struct HeldFile {
  const char* name;
  const char* path;   // in the run's folder
  const char* shown;  // after "Waiting for another run: "
  bool list;
};
constexpr HeldFile kHeldFiles[] = {
    {"directory file", "files/utils.dir", "FILES/UTILS.DIR", true},
    {"TEMP.OUT", "TEMP.OUT", "TEMP.OUT", false},
};

struct Holding {
  const char* name;
  HeldWith how;
  bool writes;
};
constexpr Holding kHoldings[] = {
    {"flock", HeldWith::kFlock, true},
    {"a process's fcntl write lock", HeldWith::kProcessWriteLock, true},
    {"an open file's fcntl write lock", HeldWith::kOpenFileWriteLock, true},
    {"an fcntl read lock", HeldWith::kReadLock, false},
};

std::vector<std::string> RecordsOf(const std::string& file) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kDirRecordSize <= file.size(); at += kDirRecordSize) {
    records.push_back(file.substr(at, kDirRecordSize));
  }
  return records;
}

std::string NameOf(const std::string& record) {
  return std::string(
      GetText(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()),
              kFileNameAt, kFileNameCapacity));
}

// The BBS's record, as it adds an upload of its own.
std::string BbsRecord() {
  std::string record(kDirRecordSize, '\0');
  record[0] = 7;
  record.replace(1, 7, "BBS.ZIP");
  return record;
}

TEST(BbsLocksTest, ARunWaitsForTheBbsAndKeepsWhatItWroteUnderItsLock) {
  for (const HeldFile& file : kHeldFiles) {
    for (const Holding& holding : kHoldings) {
      SCOPED_TRACE(std::string(file.name) + " held with " + holding.name);
      TemporaryFolder temporary("zandrel-bbs-");
      const fs::path root = temporary.path();
      Prepare(root);
      const std::string appended = !holding.writes ? ""
                                   : file.list     ? BbsRecord()
                                                   : "the BBS's line\r\n";
      LockHolder bbs(root / file.path, holding.how, appended, file.list);
      ASSERT_TRUE(bbs.Holds());
      ChildProcess run(root, {"zandrel.cfg"});
      ASSERT_TRUE(
          run.WaitForError(std::string(kWaiting) + file.shown + "\n", std::chrono::seconds(60)))
          << run.err();
      EXPECT_TRUE(run.Running());
      // Nothing changed before every file it replaces is its own.
      EXPECT_EQ(ReadFile(root / "files" / "utils.dir"), OldDirFile());
      EXPECT_FALSE(fs::exists(root / "files" / "utils.bak"));
      bbs.GoOn();
      EXPECT_EQ(bbs.Wait(), 0);
      EXPECT_EQ(run.Wait(), 0) << run.err();

      const std::vector<std::string> records = RecordsOf(ReadFile(root / "files" / "utils.dir"));
      const bool bbs_record = file.list && holding.writes;
      ASSERT_EQ(records.size(), 1 + 1 + kOldRecords + (bbs_record ? 1u : 0u));
      EXPECT_EQ(NameOf(records[1]), "U1      .ZIP");
      if (bbs_record) {
        EXPECT_TRUE(records.back() == BbsRecord());
        // The backup is the list as the BBS left it, its record and its count included.
        const std::string backup = ReadFile(root / "files" / "utils.bak");
        EXPECT_TRUE(backup.substr(kDirRecordSize) ==
                    OldDirFile().substr(kDirRecordSize) + BbsRecord());
      }
      EXPECT_EQ(run.err().find("Correcting"), std::string::npos) << run.err();
      const std::string announcement = ReadFile(root / "TEMP.OUT");
      EXPECT_TRUE(announcement.starts_with("\r\nZANDREL File Announcement")) << announcement;
      EXPECT_NE(announcement.find("File : U1      .ZIP"), std::string::npos) << announcement;
    }
  }
}

TEST(BbsLocksTest, ALockHeldPastTheWaitEndsTheRunWith32AndChangesNoFile) {
  for (const HeldFile& file : kHeldFiles) {
    for (const Holding& holding : kHoldings) {
      SCOPED_TRACE(std::string(file.name) + " held with " + holding.name);
      TemporaryFolder temporary("zandrel-bbs-");
      const fs::path root = temporary.path();
      Prepare(root);
      LockHolder bbs(root / file.path, holding.how, "", file.list);
      ASSERT_TRUE(bbs.Holds());
      testing::Tree before = testing::Snapshot(root);
      ChildProcess run(root, {"zandrel.cfg"}, {"ZANDREL_LOCK_WAIT=1"});
      EXPECT_EQ(run.Wait(), 32);
      EXPECT_TRUE(std::regex_match(
          run.out(), std::regex("Runtime error 032 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
          << run.out();
      EXPECT_NE(run.err().find(std::string(kWaiting) + file.shown + "\n"), std::string::npos)
          << run.err();
      testing::Tree after = testing::Snapshot(root);
      const std::string log = ReadFile(root / "zandrel.log");
      EXPECT_NE(log.find("\r\n* Runtime error 032 at "), std::string::npos) << log;
      EXPECT_EQ(log.find("+ Adding"), std::string::npos) << log;
      after.erase("zandrel.log");
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace zandrel
