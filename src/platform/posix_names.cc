// Names of the POSIX platform: folders listed, entries read, links read, files renamed,
// removed and linked, folders flushed.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace zandrel::platform {
namespace {

using posix::IsFolderPath;
using posix::IsSpecial;
using posix::LocalDate;
using posix::ParentOf;
using posix::SpecialFileFailure;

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

}  // namespace

// Names only: reading every entry of a big folder costs one system call each.
Status PosixPlatform::ListFolder(const std::string& folder, std::vector<NativeEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // The folder itself is what is missing.
    if (errno == ENOENT || errno == ENOTDIR) return Status(kPathNotFound).About(folder);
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

Status PosixPlatform::ReadEntry(const std::string& folder, NativeEntry& entry) {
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

Status PosixPlatform::ReadLink(const std::string& path, LinkInfo& out) {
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

Status PosixPlatform::Rename(const std::string& from, const std::string& to) {
  struct stat target;
  const bool target_exists = ::stat(to.c_str(), &target) == 0;
  if (target_exists && IsSpecial(target)) return SpecialFileFailure(to);
  if (target_exists && S_ISREG(target.st_mode)) {
    if ((target.st_mode & 0222) == 0) return Status(kAccessDenied).About(to);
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
    // them. A link moved keeps its own: chmod would reach the file it leads to.
    if (S_ISREG(source.st_mode) && source.st_nlink == 1) {
      if ((source.st_mode & 07777) != (target.st_mode & 07777) &&
          ::chmod(from.c_str(), target.st_mode & 07777) != 0) {
        return FailureFromErrno(errno, IoDirection::kWriting, from);
      }
      // Only root may give a file away; the permissions above are what matters to others.
      if (source.st_uid != target.st_uid || source.st_gid != target.st_gid) {
        (void)::chown(from.c_str(), target.st_uid, target.st_gid);
      }
    }
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return kOk;
  const int error = errno;
  if (error == ENOENT && !IsFolderPath(ParentOf(to))) return Status(kPathNotFound).About(to);
  return FailureFromErrno(error, IoDirection::kWriting, from);
}

Status PosixPlatform::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return kOk;
  return FailureFromErrno(errno, IoDirection::kWriting, path);
}

Status PosixPlatform::CheckWrite(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailureFromErrno(errno, IoDirection::kReading, path);
  const bool folder = S_ISDIR(st.st_mode);
  if (IsSpecial(st)) return SpecialFileFailure(path);  // as Open gives
  if (!folder && (st.st_mode & 0222) == 0)
    return Status(kAccessDenied).About(path);  // read-only, also for root
  // As the effective user, which is who would write.
  if (::faccessat(AT_FDCWD, path.c_str(), folder ? W_OK | X_OK : W_OK, AT_EACCESS) == 0 ||
      errno == EROFS) {
    return kOk;
  }
  return FailureFromErrno(errno, IoDirection::kWriting, path);
}

Status PosixPlatform::ReadableByEveryone(const std::string& path, bool& out) {
  out = false;
  // Allocated by realpath itself: no buffer of a size fixed here.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return FailureFromErrno(errno, IoDirection::kReading, path);
  std::string at = real.get();
  struct stat st;
  if (::stat(at.c_str(), &st) != 0) return FailureFromErrno(errno, IoDirection::kReading, path);
  if ((st.st_mode & S_IROTH) == 0) return kOk;
  while (at != "/") {
    at = ParentOf(at);
    if (::stat(at.c_str(), &st) != 0) return FailureFromErrno(errno, IoDirection::kReading, at);
    if ((st.st_mode & S_IXOTH) == 0) return kOk;
  }
  out = true;
  return kOk;
}

Status PosixPlatform::Link(const std::string& existing, const std::string& name) {
  // No AT_SYMLINK_FOLLOW: a link at `existing` is given the second name, not its target.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return kOk;
  const int error = errno;
  if (error == ENOENT && !IsFolderPath(ParentOf(name))) return Status(kPathNotFound).About(name);
  return FailureFromErrno(error, IoDirection::kLinking, existing);
}

Status PosixPlatform::SyncFolder(const std::string& folder) {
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

Status PosixPlatform::FolderKeyOf(const std::string& folder, FolderKey& out) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status(kPathNotFound).About(folder);
    return FailureFromErrno(errno, IoDirection::kReading, folder);
  }
  if (!S_ISDIR(st.st_mode)) return Status(kPathNotFound).About(folder);
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return kOk;
}

}  // namespace zandrel::platform
