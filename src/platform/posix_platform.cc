// The POSIX platform's process, clock and folders of its own.
#include "platform/posix_platform.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/posix_internal.h"

namespace zandrel::platform {

using posix::LocalNow;

std::string LocalTimestamp() {
  const struct tm local = LocalNow();
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string_view stamp(text, length);
  // strftime gives 0 when the text does not fit, leaving an empty stamp; this return keeps size()
  // - 2 below from wrapping around.
  if (stamp.size() < 5) return std::string(stamp);
  // +0100 becomes +01:00
  return std::string(stamp.substr(0, stamp.size() - 2)) + ":" +
         std::string(stamp.substr(stamp.size() - 2));
}

PosixPlatform::PosixPlatform(std::string argv0) : argv0_(std::move(argv0)) {}

// The effective user, whose rights decide what the process may open or write.
std::uint32_t PosixPlatform::UserId() { return ::geteuid(); }

std::string PosixPlatform::CurrentFolder() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Cut at the terminator getcwd wrote, or the padding zeros would stay part of the path.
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
    // readlink neither ends the text with a zero nor reports a cut one: a count that fills the
    // buffer may be a truncated path, so it is read again into twice the room.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  // A relative argv0_ is resolved against the folder current at this call, and PATH is not
  // searched.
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
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 become 2026 and 12. In tm_wday, Sunday
  // is 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

}  // namespace zandrel::platform
