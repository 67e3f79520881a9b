// What the POSIX platform's files share: the failures it makes, a few looks at names, and the
// end of a wait.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>

#include "platform/failure.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace zandrel::platform::posix {

// A FIFO, socket or device: no file the program reads records from or writes.
inline bool IsSpecial(const struct stat& st) {
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}
bool IsFolderPath(const std::string& path);
// The folder that holds the last component of `path`.
std::string ParentOf(std::string path);
// Failure 5 for a name that is a FIFO, socket or device, in the words of the failure number.
Status SpecialFileFailure(const std::string& path);
// A file's local modification date, clamped to what a directory search can say.
DosDate LocalDate(std::time_t seconds);
struct tm LocalNow();
// The monotonic clock's time `wait` from now, where a wait for a lock ends.
struct timespec DeadlineAfter(std::chrono::milliseconds wait);

}  // namespace zandrel::platform::posix
