// Users of the system by the user database, and the switch of the process to one of them for
// good: how --check meets the permissions of the user that runs the nightly run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace zandrel::platform {

struct UserIds {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // the user's own group
  std::string name;       // empty for a uid that the user database does not know
};

// The user `user` names: a name of the user database, else a uid in decimal (which the
// database need not know: its group is then the uid's own number). Nullopt for neither.
std::optional<UserIds> FindUser(std::string_view user);
// The user that owns the file or folder at the native `path`: the database's entry of its
// uid, else the uid with the file's group. Nullopt when `path` cannot be looked at.
std::optional<UserIds> OwnerOf(const std::string& path);
// The effective user id of the process.
std::uint32_t EffectiveUserId();
// Makes the process `user`, with no way back: its supplementary groups (the database's for a
// named user, none else), then its group and user ids, real, effective and saved alike, so
// that every permission the system weighs from then on is the user's. Only root may.
Status BecomeUser(const UserIds& user);
// "nobody (uid 65534)", or "uid 1234" for a uid without a name.
std::string UserText(const UserIds& user);

}  // namespace zandrel::platform
