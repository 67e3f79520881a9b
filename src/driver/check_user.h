// Whom zandrel --check meets the permissions as. Run as root, the check would find every file
// writable that the nightly run's user cannot write: it becomes that user first, the one
// --as names, else the configuration file's owner when that is another user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zandrel {

struct CheckUser {
  // The user the process became, as the check names them; empty when it stayed who it was.
  std::string shown;
  // Why the check cannot be made as asked (an unknown user, --as without root, a switch the
  // system refused); empty when it can.
  std::string error;
};

// Becomes the user that `as` (--as USER) names, or without it, when run as root, the owner of
// the configuration file that a run with `args` would read, if that is another user. Nothing
// changes for a user who is the process's own. `probe` finds the configuration.
CheckUser BecomeCheckedUser(platform::Platform& probe, const std::optional<std::string>& as,
                            const std::vector<std::string>& args);

}  // namespace zandrel
