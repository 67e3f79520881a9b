#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/terminal.h"

namespace zandrel::platform {
namespace {

// A FIFO, socket or device: no file the program reads records from or writes.
bool IsSpecial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

bool IsFolderPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds the last component of `path`.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether two paths name one entry of one folder.
bool SameName(const std::string& a, const std::string& b) {
  const auto name_of = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.substr(path.rfind('/') + 1);
  };
  struct stat folder_a;
  struct stat folder_b;
  return name_of(a) == name_of(b) && ::stat(ParentOf(a).c_str(), &folder_a) == 0 &&
         ::stat(ParentOf(b).c_str(), &folder_b) == 0 && folder_a.st_dev == folder_b.st_dev &&
         folder_a.st_ino == folder_b.st_ino;
}

DosDate LocalDate(std::time_t seconds) {
  struct tm local;
  if (::localtime_r(&seconds, &local) == nullptr) {
    return seconds < 0 ? DosDate{1980, 1, 1} : DosDate{2107, 12, 31};
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return {1980, 1, 1};
  if (year > 2107) return {2107, 12, 31};
  return {year, local.tm_mon + 1, local.tm_mday};
}

// The folder that holds the file at `path`, links at the name followed to their end (also one
// that leads nowhere: its target is where the file would be written).
std::string HoldingFolder(std::string path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : ParentOf(path) + '/' + target;
  }
  return ParentOf(path);
}

// An flock on an open descriptor; closing it releases the lock.
class PosixLock : public HeldLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  int fd_;
};

// The signal that cuts a blocking flock short. Its handler does nothing and is installed
// without SA_RESTART, so that the flock returns with EINTR.
constexpr int kWaitSignal = SIGALRM;

void OnWaitSignal(int) {}

struct timespec DeadlineAfter(std::chrono::milliseconds wait) {
  struct timespec at;
  ::clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += static_cast<std::time_t>(wait.count() / 1000);
  at.tv_nsec += static_cast<long>(wait.count() % 1000) * 1'000'000;
  if (at.tv_nsec >= 1'000'000'000) {
    ++at.tv_sec;
    at.tv_nsec -= 1'000'000'000;
  }
  return at;
}

bool Passed(const struct timespec& deadline) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec != deadline.tv_sec ? now.tv_sec > deadline.tv_sec
                                       : now.tv_nsec >= deadline.tv_nsec;
}

// Blocks in `step` (a call that a signal cuts short with EINTR: 0 when done, else its errno)
// until it is done, `deadline` passes or the break key is pressed. 0 when done, EWOULDBLOCK
// when the time ran out or the break key was pressed, else the errno of what failed. A timer
// aimed at this thread fires at the deadline and every millisecond after it, so that an expiry
// that comes just before the step blocks is followed by one that finds it blocked; the break
// handler fires it at once.
template <typename Step>
int BlockUntil(const struct timespec& deadline, Step step) {
  struct sigaction action = {};
  action.sa_handler = OnWaitSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction saved_action;
  ::sigaction(kWaitSignal, &action, &saved_action);
  sigset_t wait_signal;
  sigemptyset(&wait_signal);
  sigaddset(&wait_signal, kWaitSignal);
  sigset_t saved_mask;
  ::pthread_sigmask(SIG_UNBLOCK, &wait_signal, &saved_mask);  // a parent may have blocked it

  struct sigevent event = {};
  event.sigev_signo = kWaitSignal;
#if defined(sigev_notify_thread_id)
  event.sigev_notify = SIGEV_THREAD_ID;  // this thread, not any of the process
  event.sigev_notify_thread_id = ::gettid();
#elif defined(SIGEV_THREAD_ID)
  event.sigev_notify = SIGEV_THREAD_ID;
  event._sigev_un._tid = ::gettid();  // glibc names the member only so
#else
  event.sigev_notify = SIGEV_SIGNAL;  // the program's one thread is the one that waits
#endif
  timer_t timer;
  int error = 0;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    error = errno;
  } else {
    const struct itimerspec at_deadline = {{0, 1'000'000}, deadline};
    if (::timer_settime(timer, TIMER_ABSTIME, &at_deadline, nullptr) != 0) error = errno;
    WakeOnBreak(&timer);
    while (error == 0) {
      if (BreakRequested() || Passed(deadline)) {
        error = EWOULDBLOCK;
      } else if (const int step_error = step(); step_error == 0) {
        break;
      } else if (step_error != EINTR) {
        error = step_error;
      }
    }
    WakeOnBreak(nullptr);
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(kWaitSignal, &saved_action, nullptr);
  return error;
}

// Whether the name `path` leads to the open file `fd` (links followed, as the open followed
// them): a rename may have put another file there since it was opened.
bool NameLeadsTo(const std::string& path, int fd) {
  struct stat named;
  struct stat opened;
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

struct tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  struct tm local = {};
  ::localtime_r(&now, &local);
  return local;
}

class PosixFile : public FileHandle {
 public:
  // `size_at_open`: the size the opening's own check saw, so that the first GetSize, which
  // follows at once, costs no second fstat.
  PosixFile(int fd, std::string path, bool append, std::uint64_t size_at_open)
      : fd_(fd), path_(std::move(path)), append_(append), known_size_(size_at_open) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ErrorNumber ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    while (got < out.size()) {
      const ssize_t n =
          ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(errno, IoDirection::kReading);
      }
      if (n == 0) break;  // the end of the file
      got += static_cast<std::size_t>(n);
    }
    return kOk;
  }

  // Positional reads of one descriptor, which share nothing.
  bool ReadsConcurrently() const override { return true; }

  ErrorNumber WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                      std::size_t& written) override {
    known_size_.reset();
    written = 0;
    while (written < in.size()) {
      // Appending: one write, at the end as it is now (the offset means nothing).
      const ssize_t n = append_ ? ::write(fd_, in.data() + written, in.size() - written)
                                : ::pwrite(fd_, in.data() + written, in.size() - written,
                                           static_cast<off_t>(offset + written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(errno, IoDirection::kWriting);
      }
      if (n == 0) return kDiskFull;  // nothing more fits
      written += static_cast<std::size_t>(n);
    }
    if (!append_) StartWriteback(offset + in.size());
    return kOk;
  }

  ErrorNumber GetSize(std::uint64_t& size) override {
    if (known_size_) {
      size = *known_size_;
      known_size_.reset();
      return kOk;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Failure(errno, IoDirection::kReading);
    size = static_cast<std::uint64_t>(st.st_size);
    return kOk;
  }

  ErrorNumber Truncate(std::uint64_t size) override {
    known_size_.reset();
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Failure(errno, IoDirection::kWriting);
    }
    return kOk;
  }

  ErrorNumber Sync() override {
    while (::fsync(fd_) != 0) {
      if (errno == EINVAL) return kOk;  // a file that cannot be synced holds nothing to keep
      if (errno != EINTR) return Failure(errno, IoDirection::kWriting);
    }
    return kOk;
  }

  ErrorNumber Close() override {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone even when close reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) return Failure(errno, IoDirection::kWriting);
    return kOk;
  }

 private:
  ErrorNumber Failure(int error, IoDirection direction) const {
    return FailureFromErrno(error, direction, path_);
  }

  // A big file written front to back (a new directory file) is handed to the disk in slices
  // while it is written, so that the flush before it replaces the old file waits for the last
  // slice only, not for all of it.
  void StartWriteback(std::uint64_t written_to) {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr std::uint64_t kSlice = std::uint64_t{1} << 20;
    if (written_to < handed_to_ + kSlice) return;
    // Only a start: a failure here shows again, and counts, at the flush.
    ::sync_file_range(fd_, static_cast<off_t>(handed_to_),
                      static_cast<off_t>(written_to - handed_to_), SYNC_FILE_RANGE_WRITE);
    handed_to_ = written_to;
#else
    (void)written_to;
#endif
  }

  int fd_;
  std::string path_;
  bool append_;
  std::optional<std::uint64_t> known_size_;  // until the first GetSize, write or truncate
  std::uint64_t handed_to_ = 0;              // where the writeback started so far ends
};

// The latest failure that came from the system: what it was answered with, and its errno.
// Per thread, as errno is; asked for right after the failure it describes.
struct SystemFailure {
  ErrorNumber number = kOk;
  int error = 0;
};
thread_local SystemFailure latest_failure;

ErrorNumber NumberOfErrno(int error, IoDirection direction, const std::string& path);

}  // namespace

ErrorNumber FailureFromErrno(int error, IoDirection direction, const std::string& path) {
  const ErrorNumber number = NumberOfErrno(error, direction, path);
  latest_failure = {number, error};
  return number;
}

// Failure 5 for a name that is a FIFO, socket or device, in the words of the failure number.
ErrorNumber SpecialFileFailure() {
  latest_failure = {kAccessDenied, 0};
  return kAccessDenied;
}

namespace {

ErrorNumber NumberOfErrno(int error, IoDirection direction, const std::string& path) {
  if (direction == IoDirection::kLinking) {
    switch (error) {
      case EPERM:  // also a file system without hard links
      case EOPNOTSUPP:
      case EXDEV:
      case EMLINK:
      case ENOSYS:
        return kCannotLink;
      default:
        break;
    }
  }
  const bool writing = direction != IoDirection::kReading;
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      return path.empty() || IsFolderPath(ParentOf(path)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return writing ? kDiskFull : kGeneralFailure;
    case EROFS:
      return kWriteProtected;
    case EIO:
      return writing ? kWriteFault : kReadFault;
    default:
      return kGeneralFailure;
  }
}

}  // namespace

std::string PosixPlatform::FailureReason(ErrorNumber error) {
  if (error == latest_failure.number && latest_failure.error != 0) {
    return std::strerror(latest_failure.error);
  }
  return FailureNumberText(error);
}

std::string LocalTimestamp() {
  const struct tm local = LocalNow();
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string_view stamp(text, length);
  if (stamp.size() < 5) return std::string(stamp);
  // +0100 becomes +01:00
  return std::string(stamp.substr(0, stamp.size() - 2)) + ":" +
         std::string(stamp.substr(stamp.size() - 2));
}

PosixPlatform::PosixPlatform(std::string argv0) : argv0_(std::move(argv0)) {}

// Names only: reading every entry of a big folder costs one system call each.
ErrorNumber PosixPlatform::ListFolder(const std::string& folder, std::vector<NativeEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // The folder itself is what is missing.
    if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
    return FailureFromErrno(errno, IoDirection::kReading, folder);
  }
  for (;;) {
    errno = 0;
    const struct dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    NativeEntry entry;
    entry.name = name;
    entry.complete = false;
    out.push_back(std::move(entry));
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    out.clear();
    return FailureFromErrno(read_error, IoDirection::kReading, folder);
  }
  return kOk;
}

ErrorNumber PosixPlatform::ReadEntry(const std::string& folder, NativeEntry& entry) {
  const std::string path = folder.ends_with('/') ? folder + entry.name : folder + '/' + entry.name;
  struct stat st;
  // Links are followed; one that leads nowhere names no file that could be opened.
  if (::stat(path.c_str(), &st) != 0) return FailureFromErrno(errno, IoDirection::kReading, path);
  entry.is_folder = S_ISDIR(st.st_mode);
  entry.size = 0;
  if (!entry.is_folder && st.st_size > 0) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    entry.size = static_cast<std::uintmax_t>(st.st_size) > kMax
                     ? kMax
                     : static_cast<std::uint32_t>(st.st_size);
  }
  entry.date = LocalDate(st.st_mtime);
  entry.complete = true;
  return kOk;
}

ErrorNumber PosixPlatform::Open(const std::string& path, OpenMode mode,
                                std::unique_ptr<FileHandle>& out) {
  out.reset();
  struct stat before;
  // A new file's name: whatever stands there, the open itself refuses it (O_EXCL) unopened.
  if (mode != OpenMode::kCreateNew && ::stat(path.c_str(), &before) == 0) {
    // A FIFO, socket or device is never opened: an open or a read could wait for good.
    if (IsSpecial(before)) return SpecialFileFailure();
    // A file without any write bit is read-only, also for root, and must not be emptied.
    if (mode != OpenMode::kRead && (S_ISDIR(before.st_mode) || (before.st_mode & 0222) == 0)) {
      return kAccessDenied;
    }
  }
  // Should a FIFO take the name meanwhile, the open does not wait for it.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      // The name was resolved above this layer: a link found here now was planted meanwhile.
      flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenMode::kAppend:
      flags |= O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;  // resolved above, as kCreate
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return FailureFromErrno(
        errno, (flags & O_CREAT) != 0 ? IoDirection::kWriting : IoDirection::kReading, path);
  }
  struct stat st;
  const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0 || IsSpecial(st)) {
    ::close(fd);
    return error != 0 ? FailureFromErrno(error, IoDirection::kReading, path) : SpecialFileFailure();
  }
  out = std::make_unique<PosixFile>(fd, path, mode == OpenMode::kAppend,
                                    static_cast<std::uint64_t>(st.st_size));
  return kOk;
}

ErrorNumber PosixPlatform::OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out) {
  out.reset();
  // Not followed, and a FIFO does not wait for a writer: what is opened is then looked at.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_RDONLY;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return kNotRegular;  // the name is a symbolic link
    return FailureFromErrno(errno, IoDirection::kReading, path);
  }
  struct stat st;
  ErrorNumber error = kOk;
  if (::fstat(fd, &st) != 0) {
    error = FailureFromErrno(errno, IoDirection::kReading, path);
  } else if (S_ISDIR(st.st_mode)) {
    error = kAccessDenied;
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegular;
  }
  if (error != kOk) {
    ::close(fd);
    return error;
  }
  out = std::make_unique<PosixFile>(fd, path, false, static_cast<std::uint64_t>(st.st_size));
  return kOk;
}

ErrorNumber PosixPlatform::ReadLink(const std::string& path, LinkInfo& out) {
  out = LinkInfo{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return kOk;
    return FailureFromErrno(errno, IoDirection::kReading, path);
  }
  if (!S_ISLNK(st.st_mode)) return kOk;
  std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return FailureFromErrno(errno, IoDirection::kReading, path);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // the link grew since lstat
  }
  out.is_link = true;
  out.target = std::move(target);
  out.owner = st.st_uid;
  return kOk;
}

std::uint32_t PosixPlatform::UserId() { return ::geteuid(); }

ErrorNumber PosixPlatform::Rename(const std::string& from, const std::string& to) {
  struct stat target;
  const bool target_exists = ::stat(to.c_str(), &target) == 0;
  if (target_exists && IsSpecial(target)) return SpecialFileFailure();
  if (target_exists && S_ISREG(target.st_mode)) {
    if ((target.st_mode & 0222) == 0) return kAccessDenied;
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) {
      return FailureFromErrno(errno, IoDirection::kWriting, from);
    }
    // Two names of one file, which rename(2) would leave both: the target's stays. One name
    // given twice stays as it is.
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      return SameName(from, to) ? kOk : Remove(from);
    }
    // The mode and owner belong to the file under each of its names: one that has others keeps
    // them.
    if (source.st_nlink == 1) {
      if (::chmod(from.c_str(), target.st_mode & 07777) != 0) {
        return FailureFromErrno(errno, IoDirection::kWriting, from);
      }
      // Only root may give a file away; the permissions above are what matters to others.
      (void)::chown(from.c_str(), target.st_uid, target.st_gid);
    }
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return kOk;
  const int error = errno;
  if (error == ENOENT && !IsFolderPath(ParentOf(to))) return kPathNotFound;
  return FailureFromErrno(error, IoDirection::kWriting, from);
}

ErrorNumber PosixPlatform::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return kOk;
  return FailureFromErrno(errno, IoDirection::kWriting, path);
}

ErrorNumber PosixPlatform::CheckWrite(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailureFromErrno(errno, IoDirection::kReading, path);
  const bool folder = S_ISDIR(st.st_mode);
  if (IsSpecial(st)) return SpecialFileFailure();                 // as Open gives
  if (!folder && (st.st_mode & 0222) == 0) return kAccessDenied;  // read-only, also for root
  // As the effective user, which is who would write.
  if (::faccessat(AT_FDCWD, path.c_str(), folder ? W_OK | X_OK : W_OK, AT_EACCESS) == 0 ||
      errno == EROFS) {
    return kOk;
  }
  return FailureFromErrno(errno, IoDirection::kWriting, path);
}

ErrorNumber PosixPlatform::Link(const std::string& existing, const std::string& name) {
  // No AT_SYMLINK_FOLLOW: a link at `existing` is given the second name, not its target.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return kOk;
  const int error = errno;
  if (error == ENOENT && !IsFolderPath(ParentOf(name))) return kPathNotFound;
  return FailureFromErrno(error, IoDirection::kLinking, existing);
}

ErrorNumber PosixPlatform::SyncFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR
               ? kPathNotFound
               : FailureFromErrno(errno, IoDirection::kReading, folder);
  }
  int error = 0;
  while (::fsync(fd) != 0) {
    // A folder that cannot be synced (EINVAL) is one whose file system keeps no names to lose.
    if (errno != EINTR) {
      error = errno == EINVAL ? 0 : errno;
      break;
    }
  }
  ::close(fd);
  return FailureFromErrno(error, IoDirection::kWriting, folder);
}

ErrorNumber PosixPlatform::Lock(const std::string& path, LockScope scope,
                                std::chrono::milliseconds wait, std::unique_ptr<HeldLock>& out) {
  out.reset();
  const std::string target = scope == LockScope::kHoldingFolder ? HoldingFolder(path) : path;
  // Read only, and never waiting for the other end of a FIFO.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (scope == LockScope::kHoldingFolder ? O_DIRECTORY : 0);
  const struct timespec deadline = DeadlineAfter(wait);
  // A file system whose names and open files disagree on their inode numbers must not keep the
  // loop below going: after this many the lock is taken as granted.
  constexpr int kMostReplacements = 16;
  for (int replaced = 0;; ++replaced) {
    int fd;
    do {
      fd = ::open(target.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // A folder that is not there is a path not found, as its files' would be.
      if (scope == LockScope::kHoldingFolder && (errno == ENOENT || errno == ENOTDIR)) {
        return kPathNotFound;
      }
      return FailureFromErrno(errno, IoDirection::kReading, target);
    }

    int error;
    do {
      error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == EWOULDBLOCK && wait.count() > 0) {
      error = BlockUntil(deadline, [fd] { return ::flock(fd, LOCK_EX) == 0 ? 0 : errno; });
    }
    if (error == 0 && (replaced == kMostReplacements || NameLeadsTo(target, fd))) {
      out = std::make_unique<PosixLock>(fd);
      return kOk;
    }
    ::close(fd);
    // Granted on a file that the name no longer leads to (replaced while the lock was waited
    // for): the one there now is locked instead, within what is left of the wait.
    if (error == 0) continue;
    if (error == EWOULDBLOCK) return kSharingViolation;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) return kNoLocks;
    return FailureFromErrno(error, IoDirection::kReading, target);
  }
}

ProcessName PosixPlatform::ThisProcess() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return {static_cast<std::uint64_t>(::getpid()), host};
}

bool PosixPlatform::ProcessGone(std::uint64_t id) {
  // An id that is no process's is not known to be gone: 0 and -1 would name groups.
  if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

bool PosixPlatform::Pause(std::chrono::milliseconds time) {
  BlockUntil(DeadlineAfter(time), [] {
    ::pause();  // until the timer's signal or another
    return EINTR;
  });
  return !BreakRequested();
}

ErrorNumber PosixPlatform::HoldingFolderKey(const std::string& path, FolderKey& out) {
  const std::string folder = HoldingFolder(path);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
    return FailureFromErrno(errno, IoDirection::kReading, folder);
  }
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return kOk;
}

std::string PosixPlatform::CurrentFolder() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return ".";  // gone: paths relative to it keep failing as they should
    buffer.resize(buffer.size() * 2);
  }
}

std::string PosixPlatform::ProgramPath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (char* real = ::realpath(argv0_.c_str(), nullptr)) {
    std::string result = real;
    std::free(real);
    return result;
  }
  return argv0_;
}

TimeOfDay PosixPlatform::Clock() {
  const struct tm local = LocalNow();
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

CalendarDate PosixPlatform::Today() {
  const struct tm local = LocalNow();
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

}  // namespace zandrel::platform
