// The POSIX platform's lock of a name: one byte of its folder, read-locked by an open
// description of the folder, so that runs that name one file through different folders' links
// still meet on the folder the name reaches.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"
#include "platform/terminal.h"

namespace zandrel::platform {
namespace {

using posix::DeadlineAfter;

// A name's lock: a byte of its folder, held by an open descriptor of the folder of its own;
// closing it releases the lock.
class NameLock : public HeldLock {
 public:
  explicit NameLock(int fd) : fd_(fd) {}
  ~NameLock() override { ::close(fd_); }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  int fd_;
};

// What is left of a wait until `deadline`, rounded up to whole milliseconds; none once it is
// past.
std::chrono::milliseconds LeftUntil(const struct timespec& deadline) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto left = std::chrono::seconds(deadline.tv_sec - now.tv_sec) +
                    std::chrono::nanoseconds(deadline.tv_nsec - now.tv_nsec);
  return std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(left));
}

#if defined(F_OFD_SETLK)
// The byte of a folder that stands for one of its names (FNV-1a of the name), below 2^62 so
// that no range runs past the largest offset. Two names that meet on one byte only take
// turns with each other.
off_t NameByte(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<off_t>(hash >> 2);
}

// A lock of the open folder's description (not the process's: closing another descriptor of
// the folder, as a listing does, leaves it). 0 or the errno.
int SetLock(int fd, struct flock& range) {
  int error;
  do {
    error = ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

// Whether another open description of the folder holds a lock of `range`'s bytes: the write
// lock a directory can never have is asked for, which any read lock would refuse.
int OthersHold(int fd, const struct flock& range, bool& held) {
  struct flock probe = range;
  probe.l_type = F_WRLCK;
  probe.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return errno;
  held = probe.l_type != F_UNLCK;
  return 0;
}
#endif

}  // namespace

Status PosixPlatform::LockName(const std::string& path, std::chrono::milliseconds wait,
                               std::unique_ptr<HeldLock>& out) {
  out.reset();
#if defined(F_OFD_SETLK)
  // The name an open of the path reaches, every link on the way followed.
  char* const real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return FailureFromErrno(errno, IoDirection::kReading, path);
  const std::string named(real);
  std::free(real);
  const std::size_t slash = named.find_last_of('/');
  const std::string folder = slash == 0 ? std::string("/") : named.substr(0, slash);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailureFromErrno(errno, IoDirection::kReading, folder);

  struct flock byte = {};
  byte.l_whence = SEEK_SET;
  byte.l_start = NameByte(std::string_view(named).substr(slash + 1));
  byte.l_len = 1;
  const struct timespec deadline = DeadlineAfter(wait);
  for (std::uint64_t round = 0;; ++round) {
    // Read locks never refuse each other, and a folder takes no other kind: each taker sets
    // its own, then looks for another's. Of two that look at once both may see the other and
    // let go, never both go on.
    byte.l_type = F_RDLCK;
    bool held = false;
    int error = SetLock(fd, byte);
    if (error == 0) error = OthersHold(fd, byte, held);
    if (error != 0) {
      ::close(fd);
      return kNoLocks;  // no such locks here (ENOLCK, or a folder that takes none)
    }
    if (!held) {
      out = std::make_unique<NameLock>(fd);
      return kOk;
    }
    byte.l_type = F_UNLCK;
    (void)SetLock(fd, byte);
    const std::chrono::milliseconds left = LeftUntil(deadline);
    // Looked at again every little while, at times that differ from run to run, so that two
    // takers do not keep meeting.
    const std::chrono::milliseconds poll{10 + (::getpid() * 7919ull + round * 104729ull) % 21};
    if (left.count() == 0 || BreakRequested() || !Pause(std::min(poll, left))) {
      ::close(fd);
      return Status(kSharingViolation).About(path);
    }
  }
#else
  (void)path;
  (void)wait;
  return kNoLocks;
#endif
}

}  // namespace zandrel::platform
