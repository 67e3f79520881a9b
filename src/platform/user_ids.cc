// The user database's entries, a file's owner, and the switch of every id of the process.
#include "platform/user_ids.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace zandrel::platform {
namespace {

// The database's entry of `name`, or of `uid` when `name` is null.
std::optional<UserIds> Entry(const char* name, uid_t uid) {
  // Holds the strings that `entry` points into. It starts at 1024 bytes and doubles on ERANGE
  // (2048, 4096 and so on) up to 1 MiB; an entry too long even for that counts as not found.
  std::vector<char> buffer(1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (true) {
    const int error = name != nullptr
                          ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                          : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return UserIds{found->pw_uid, found->pw_gid, found->pw_name};
}

// Reads errno, so it has to run straight after the call that failed, before another call can
// change it.
Status Failed() { return Status(kAccessDenied, {}, std::strerror(errno)); }

}  // namespace

std::optional<UserIds> FindUser(std::string_view user) {
  if (user.empty()) return std::nullopt;
  // The name comes first: a user whose name is all digits is found by that name, not by the
  // number.
  if (std::optional<UserIds> named = Entry(std::string(user).c_str(), 0)) return named;
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(user.data(), user.data() + user.size(), uid);
  // The number must take up the whole text: "12a" stops before the end, while "-1" and
  // "4294967296" give an error.
  if (error != std::errc() || end != user.data() + user.size()) return std::nullopt;
  if (std::optional<UserIds> known = Entry(nullptr, uid)) return known;
  return UserIds{uid, uid, {}};
}

std::optional<UserIds> OwnerOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (std::optional<UserIds> known = Entry(nullptr, st.st_uid)) return known;
  return UserIds{st.st_uid, st.st_gid, {}};
}

std::uint32_t EffectiveUserId() { return ::geteuid(); }

Status BecomeUser(const UserIds& user) {
  // Groups first, then the gid, then the uid: once the uid is no longer root's, the process has
  // lost the right to change the other two.
  const int groups =
      user.name.empty() ? ::setgroups(0, nullptr) : ::initgroups(user.name.c_str(), user.gid);
  if (groups != 0) return Failed();
  if (::setresgid(user.gid, user.gid, user.gid) != 0) return Failed();
  if (::setresuid(user.uid, user.uid, user.uid) != 0) return Failed();
  // For good: a process that can become root again would be checking as root.
  if (user.uid != 0 && ::setuid(0) == 0) {
    // The setuid call succeeded and left no error of its own, so Failed is given one to put into
    // words.
    errno = EPERM;
    return Failed();
  }
  return kOk;
}

std::string UserText(const UserIds& user) {
  const std::string uid = "uid " + std::to_string(user.uid);
  return user.name.empty() ? uid : user.name + " (" + uid + ")";
}

}  // namespace zandrel::platform
