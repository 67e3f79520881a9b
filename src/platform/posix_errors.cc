// errno turned into failure numbers and the system's words, in one place.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace zandrel::platform {
namespace {

// Maps an errno to the program's failure number by what was being done, and for ENOENT also by
// whether the parent folder exists. FailureFromErrno adds the path and the system's text to that
// number, while the posix helpers look at paths and bring file times into the range 1980 to 2107.
// The error travels as a value because the folder check calls stat, which may overwrite errno.
ErrorNumber NumberOfErrno(int error, IoDirection direction, const std::string& path) {
  // Comes before the general switch, where EPERM would mean access denied. Other linking errors
  // fall through to it.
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
  // Linking counts as writing here, so ENOSPC while linking gives kDiskFull.
  const bool writing = direction != IoDirection::kReading;
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      // For a missing "a/b/c.txt" the parent is "a/b": if that is a folder only the file is
      // missing, else the path is. An empty path skips the look.
      return path.empty() || posix::IsFolderPath(posix::ParentOf(path)) ? kFileNotFound
                                                                        : kPathNotFound;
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

Status FailureFromErrno(int error, IoDirection direction, const std::string& path) {
  const ErrorNumber number = NumberOfErrno(error, direction, path);
  // These two go back as the bare number, without path or system text.
  if (number == kOk || number == kCannotLink) return number;
  return Status(number, path, std::strerror(error));
}

namespace posix {

bool IsFolderPath(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as one; a failing stat gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds the last component of `path`.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With trailing slashes gone, "a/b//" gives "a", "name" gives "." and "/x" gives "/".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status SpecialFileFailure(const std::string& path) {
  return Status(kAccessDenied, path, FailureNumberText(kAccessDenied));
}

DosDate LocalDate(std::time_t seconds) {
  struct tm local;
  if (::localtime_r(&seconds, &local) == nullptr) {
    // No local time could be made, so the sign picks the nearer end of the range.
    return seconds < 0 ? DosDate{1980, 1, 1} : DosDate{2107, 12, 31};
  }
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
  const int year = local.tm_year + 1900;
  if (year < 1980) return {1980, 1, 1};
  if (year > 2107) return {2107, 12, 31};
  return {year, local.tm_mon + 1, local.tm_mday};
}

struct tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  // Zeroed so that the fields are defined even if the conversion fails.
  struct tm local = {};
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace posix
}  // namespace zandrel::platform
