// The one way symbolic links are followed, for every layer that follows them: the system's
// own (the copy-on-write layer and the in-memory platform model it) and the rule for the names
// the program writes (the DOS file layer).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::platform {

// As the kernel's own limit on links met one after the other.
inline constexpr int kMaxLinks = 40;

// Where the link at `link` whose target is `target` leads: the target when absolute, else the
// target beside the link; "." and ".." taken lexically.
std::string LinkDestination(const std::string& link, const std::string& target);

struct LinkWalk {
  // What stands at a name, not followed (Platform::ReadLink's answer). A name that is no link
  // ends the walk.
  std::function<Status(const std::string& path, LinkInfo& out)> read;
  // Turns a link's destination into the name looked at next (the DOS layer finds it without
  // regard to letter case); none: the destination as it is.
  std::function<Status(std::string& path)> next = {};
  // A link is followed only when it belongs to this user or to root: a link planted by someone
  // else in a shared folder must not choose what is written. None: every link is followed.
  std::optional<std::uint32_t> owner = {};
};

// Follows the links that stand at `path` one after the other, leaving `path` at the name where
// they end (also where the walk fails: as far as it came). kAccessDenied for a link that the
// owner rule refuses, an empty link, or more than kMaxLinks in a row; else the failure of
// `read` or `next`.
Status FollowLinks(std::string& path, const LinkWalk& walk);

}  // namespace zandrel::platform
