// Files of the POSIX platform: opened with the checks the program relies on, read and written
// at offsets, retried on EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace zandrel::platform {
namespace {

using posix::IsSpecial;
using posix::SpecialFileFailure;

class PosixFile : public FileHandle {
 public:
  // `size_at_open`: the size the opening's own check saw, so that the first GetSize, which
  // follows at once, costs no second fstat. A file opened for reading only is read up to that
  // size: the read that would only find its end is not made.
  PosixFile(int fd, std::string path, bool append, bool read_only, std::uint64_t size_at_open)
      : fd_(fd),
        path_(std::move(path)),
        append_(append),
        known_size_(size_at_open),
        read_end_(read_only ? std::optional<std::uint64_t>(size_at_open) : std::nullopt) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    while (got < out.size() && (!read_end_ || offset + got < *read_end_)) {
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

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override {
    written = 0;
    // A file opened for reading is not written (the system says EBADF, a bad descriptor).
    if (read_end_) return Status(kAccessDenied).About(path_);
    known_size_.reset();
    while (written < in.size()) {
      // Appending: one write, at the end as it is now (the offset means nothing).
      const ssize_t n = append_ ? ::write(fd_, in.data() + written, in.size() - written)
                                : ::pwrite(fd_, in.data() + written, in.size() - written,
                                           static_cast<off_t>(offset + written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(errno, IoDirection::kWriting);
      }
      if (n == 0) return Status(kDiskFull).About(path_);  // nothing more fits
      written += static_cast<std::size_t>(n);
    }
    if (!append_) StartWriteback(offset + in.size());
    return kOk;
  }

  Status GetSize(std::uint64_t& size) override {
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

  Status Truncate(std::uint64_t size) override {
    if (read_end_) return Status(kAccessDenied).About(path_);  // as WriteAt
    known_size_.reset();
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Failure(errno, IoDirection::kWriting);
    }
    return kOk;
  }

  Status Sync() override {
    while (::fsync(fd_) != 0) {
      if (errno == EINVAL) return kOk;  // a file that cannot be synced holds nothing to keep
      if (errno != EINTR) return Failure(errno, IoDirection::kWriting);
    }
    return kOk;
  }

  Status Close() override {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone even when close reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) return Failure(errno, IoDirection::kWriting);
    return kOk;
  }

 private:
  Status Failure(int error, IoDirection direction) const {
    return FailureFromErrno(error, direction, path_);
  }

  // A big file written front to back (a new directory file) is handed to the disk in slices
  // while it is written, so that the flush before it replaces the old file waits for the last
  // slice only, not for all of it.
  void StartWriteback(std::uint64_t written_to) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (written_to < handed_to_ + kSlice) return;
    // Only a start: a failure here shows again, and counts, at the flush.
    ::sync_file_range(fd_, static_cast<off_t>(handed_to_),
                      static_cast<off_t>(written_to - handed_to_), SYNC_FILE_RANGE_WRITE);
    handed_to_ = written_to;
#else
    (void)written_to;
#endif
  }

  // What is handed to the disk at a time.
  static constexpr std::uint64_t kSlice = std::uint64_t{1} << 20;

  int fd_;
  std::string path_;
  bool append_;
  std::optional<std::uint64_t> known_size_;      // until the first GetSize, write or truncate
  const std::optional<std::uint64_t> read_end_;  // where a file opened for reading ends
  std::uint64_t handed_to_ = 0;                  // where the writeback started so far ends
};

}  // namespace

namespace {

// Opens a name that must be a regular file, not through a link and not waiting on a FIFO: what
// is opened is then looked at.
Status OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out) {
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
  Status error;
  if (::fstat(fd, &st) != 0) {
    error = FailureFromErrno(errno, IoDirection::kReading, path);
  } else if (S_ISDIR(st.st_mode)) {
    error = FolderFailure(path);
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegular;
  }
  if (error) {
    ::close(fd);
    return error;
  }
  out = std::make_unique<PosixFile>(fd, path, false, true, static_cast<std::uint64_t>(st.st_size));
  return kOk;
}

}  // namespace

Status PosixPlatform::Open(const std::string& path, OpenMode mode,
                           std::unique_ptr<FileHandle>& out) {
  out.reset();
  if (mode == OpenMode::kReadRegular) return OpenRegular(path, out);
  struct stat before;
  // A new file's name: whatever stands there, the open itself refuses it (O_EXCL) unopened.
  if (mode != OpenMode::kCreateNew && ::stat(path.c_str(), &before) == 0) {
    // A FIFO, socket or device is never opened: an open or a read could wait for good.
    if (IsSpecial(before)) return SpecialFileFailure(path);
    // A file without any write bit is read-only, also for root, and must not be emptied.
    if (mode != OpenMode::kRead && S_ISDIR(before.st_mode)) return FolderFailure(path);
    if (mode != OpenMode::kRead && (before.st_mode & 0222) == 0)
      return Status(kAccessDenied).About(path);
  }
  // Should a FIFO take the name meanwhile, the open does not wait for it.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadRegular:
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
    return error != 0 ? FailureFromErrno(error, IoDirection::kReading, path)
                      : SpecialFileFailure(path);
  }
  out = std::make_unique<PosixFile>(fd, path, mode == OpenMode::kAppend, mode == OpenMode::kRead,
                                    static_cast<std::uint64_t>(st.st_size));
  return kOk;
}

}  // namespace zandrel::platform
