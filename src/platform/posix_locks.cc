// Locks of the POSIX platform: flock with a deadline that a timer and the break key cut
// short, let go of and taken again on its open file; a file's lock against every program, an
// flock and a whole-file record lock together; and the processes that lock files name, ended
// or not.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"
#include "platform/terminal.h"

namespace zandrel::platform {

namespace posix {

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

}  // namespace posix

namespace {

using posix::DeadlineAfter;

// The signal that cuts a blocking flock short. Its handler does nothing and is installed
// without SA_RESTART, so that the flock returns with EINTR.
constexpr int kWaitSignal = SIGALRM;

void OnWaitSignal(int) {}

bool Passed(const struct timespec& deadline) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec != deadline.tv_sec ? now.tv_sec > deadline.tv_sec
                                       : now.tv_nsec >= deadline.tv_nsec;
}

// Blocks in `step` (a call that a signal cuts short with EINTR: 0 when done, else its errno)
// until it is done, `deadline` passes or, when `break_ends_wait`, the break key is pressed. 0
// when done, EWOULDBLOCK when the time ran out or the break key was pressed, else the errno of
// what failed. A timer aimed at this thread fires at the deadline and every millisecond after
// it, so that an expiry that comes just before the step blocks is followed by one that finds
// it blocked; the break handler fires it at once.
template <typename Step>
int BlockUntil(const struct timespec& deadline, Step step, bool break_ends_wait = true) {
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
    if (break_ends_wait) WakeOnBreak(&timer);
    while (error == 0) {
      if ((break_ends_wait && BreakRequested()) || Passed(deadline)) {
        error = EWOULDBLOCK;
      } else if (const int step_error = step(); step_error == 0) {
        break;
      } else if (step_error != EINTR) {
        error = step_error;
      }
    }
    if (break_ends_wait) WakeOnBreak(nullptr);
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(kWaitSignal, &saved_action, nullptr);
  return error;
}

// Whether the name `path` leads to the open file `fd` (links followed, as the open followed
// them): a rename may have put another file there since it was opened.
bool NameLeadsTo(const std::string& path, const struct stat& opened) {
  struct stat named;
  return ::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

bool NameLeadsTo(const std::string& path, int fd) {
  struct stat opened;
  return ::fstat(fd, &opened) == 0 && NameLeadsTo(path, opened);
}

// The failure of an flock that did not take the lock within its wait.
Status LockFailure(int error, const std::string& path) {
  if (error == EWOULDBLOCK) return Status(kSharingViolation).About(path);
  if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) return kNoLocks;
  return FailureFromErrno(error, IoDirection::kReading, path);
}

// An flock on an open descriptor; closing it releases the lock.
class PosixLock : public HeldLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

  void Release() override { ::flock(fd_, LOCK_UN); }

  Status Retake(std::chrono::milliseconds wait) override {
    int error;
    do {
      error = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == EWOULDBLOCK && wait.count() > 0) {
      const int fd = fd_;
      error = BlockUntil(
          DeadlineAfter(wait), [fd] { return ::flock(fd, LOCK_EX) == 0 ? 0 : errno; },
          /*break_ends_wait=*/false);
    }
    return error == 0 ? kOk : LockFailure(error, {});
  }

 private:
  int fd_;
};

// An flock and a record lock of one open file, taken against every program; closing it
// releases both. Never let go of for a while: Release keeps it.
class EveryProgramLock : public HeldLock {
 public:
  explicit EveryProgramLock(int fd) : fd_(fd) {}
  ~EveryProgramLock() override { ::close(fd_); }
  EveryProgramLock(const EveryProgramLock&) = delete;
  EveryProgramLock& operator=(const EveryProgramLock&) = delete;

 private:
  int fd_;
};

bool IsNoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

int TryFlock(int fd) {
  int error;
  do {
    error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

// Opens a list (or TEMP.OUT) for the lock that other programs' locks cannot share: for reading
// and writing where that can be, as a write lock needs it, else for reading (a read-only file
// still keeps every writer out: it is only read). Never waits for the other end of a FIFO,
// which is no regular file and is opened for reading only. `opened` is what the open
// reached. -1 with errno on a failure.
int OpenForEveryProgramLock(const std::string& path, bool& writable, struct stat& opened) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  writable = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (writable) return fd;
  if (fd >= 0) ::close(fd);
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && ::fstat(fd, &opened) != 0) opened = {};
  return fd;
}

#if defined(F_OFD_SETLK)
// The record lock of the whole file on the open description `fd` (F_OFD_SETLK, or
// F_OFD_SETLKW when `waits`): 0 or the errno, EWOULDBLOCK where another holds it.
int SetWholeFileLock(int fd, short type, bool waits) {
  struct flock whole = {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  int error;
  do {
    error = ::fcntl(fd, waits ? F_OFD_SETLKW : F_OFD_SETLK, &whole) == 0 ? 0 : errno;
  } while (error == EINTR && !waits);  // a wait that a signal cuts short is its caller's
  return error == EACCES || error == EAGAIN ? EWOULDBLOCK : error;
}
#endif

// Takes both the flock and the record lock of the whole file on `fd` (a write lock, or a read
// lock where it is not `writable`), waiting until `deadline` when `waits`. One held is let go
// of while the other is waited for, so that a program that takes them the other way round
// never waits for this one. A lock the file system cannot take is done without; neither: ENOLCK.
int LockAgainstEveryProgram(int fd, bool writable, bool waits, const struct timespec& deadline) {
#if defined(F_OFD_SETLK)
  const short type = writable ? F_WRLCK : F_RDLCK;
#endif
  for (;;) {
    int error = TryFlock(fd);
    if (error == EWOULDBLOCK && waits) {
      error = BlockUntil(deadline, [fd] { return ::flock(fd, LOCK_EX) == 0 ? 0 : errno; });
    }
    if (error != 0 && !IsNoLocks(error)) return error;
    const bool flocked = error == 0;
#if defined(F_OFD_SETLK)
    error = SetWholeFileLock(fd, type, false);
    if (error == EWOULDBLOCK) {
      if (flocked) ::flock(fd, LOCK_UN);
      if (!waits) return EWOULDBLOCK;
      error = BlockUntil(deadline, [fd, type] { return SetWholeFileLock(fd, type, true); });
      if (error != 0) return error;
      // The record lock held, the flock is taken only if it is free at once; else the record
      // lock is let go of, and the flock waited for.
      if (!flocked) return 0;
      error = TryFlock(fd);
      if (error == 0 || IsNoLocks(error)) return 0;
      if (error != EWOULDBLOCK) return error;
      struct flock whole = {};
      whole.l_type = F_UNLCK;
      whole.l_whence = SEEK_SET;
      (void)::fcntl(fd, F_OFD_SETLK, &whole);
      continue;
    }
    if (error == 0) return 0;
    if (!IsNoLocks(error)) return error;
#endif
    return flocked ? 0 : ENOLCK;
  }
}

// Whether the process `id`, which takes signals, has ended all the same (a zombie, or dead
// and about to be reaped): the state in /proc/ID/stat, the letter after the command's name in
// parentheses (which may hold any character, ')' too). Where that cannot be read (no /proc,
// a process hidden from this user) it has not.
bool HasEnded(pid_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/stat";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char text[1024];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  const std::string_view stat(text, static_cast<std::size_t>(got));
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

Status PosixPlatform::Lock(const std::string& target, std::chrono::milliseconds wait,
                           std::unique_ptr<HeldLock>& out, LockKind kind) {
  out.reset();
  // Read only, and never waiting for the other end of a FIFO.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const struct timespec deadline = DeadlineAfter(wait);
  // A file system whose names and open files disagree on their inode numbers must not keep the
  // loop below going: after this many the lock is taken as granted.
  constexpr int kMostReplacements = 16;
  for (int replaced = 0;; ++replaced) {
    const bool every_program = kind == LockKind::kEveryProgram;
    int fd;
    bool writable = false;
    struct stat opened = {};
    if (every_program) {
      fd = OpenForEveryProgramLock(target, writable, opened);
    } else {
      do {
        fd = ::open(target.c_str(), flags);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      return FailureFromErrno(errno, IoDirection::kReading, target);
    }

    int error;
    if (every_program) {
      error = LockAgainstEveryProgram(fd, writable, wait.count() > 0, deadline);
    } else {
      error = TryFlock(fd);
      if (error == EWOULDBLOCK && wait.count() > 0) {
        error = BlockUntil(deadline, [fd] { return ::flock(fd, LOCK_EX) == 0 ? 0 : errno; });
      }
    }
    const auto leads_to_it = [&] {
      return every_program ? NameLeadsTo(target, opened) : NameLeadsTo(target, fd);
    };
    if (error == 0 && (replaced == kMostReplacements || leads_to_it())) {
      if (every_program) {
        out = std::make_unique<EveryProgramLock>(fd);
      } else {
        out = std::make_unique<PosixLock>(fd);
      }
      return kOk;
    }
    ::close(fd);
    // Granted on a file that the name no longer leads to (replaced while the lock was waited
    // for): the one there now is locked instead, within what is left of the wait.
    if (error == 0) continue;
    return LockFailure(error, target);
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
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return true;
  // A process that has ended but that its parent has not reaped yet (a zombie) still takes
  // signals; its state says it has ended.
  return HasEnded(static_cast<pid_t>(id));
}

bool PosixPlatform::Pause(std::chrono::milliseconds time) {
  BlockUntil(DeadlineAfter(time), [] {
    ::pause();  // until the timer's signal or another
    return EINTR;
  });
  return !BreakRequested();
}

}  // namespace zandrel::platform
