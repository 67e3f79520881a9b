// The user that --check becomes before it looks at any file.
#include "driver/check_user.h"

#include "driver/check.h"
#include "platform/user_ids.h"

namespace zandrel {

// Picks the user from `as` or, for root alone, from the configuration file's owner, then switches
// the process; at most one of `shown` and `error` is filled.
CheckUser BecomeCheckedUser(platform::Platform& probe, const std::optional<std::string>& as,
                            const std::vector<std::string>& args) {
  CheckUser result;
  const bool root = platform::EffectiveUserId() == 0;
  std::optional<platform::UserIds> user;
  std::string why;
  if (as) {
    user = platform::FindUser(*as);
    if (!user) {
      result.error = "no such user: " + *as;
      return result;
    }
    why = ", as --as names";
  } else if (root) {
    if (const std::optional<std::string> found = FindCheckedConfiguration(probe, args)) {
      user = platform::OwnerOf(*found);
      why = ", the configuration file's owner";
    }
  }
  // With no user chosen, as when root finds no configuration, both texts stay empty.
  if (!user || user->uid == platform::EffectiveUserId()) return result;
  // Without root only --as can have chosen a user, so `as` holds a value here.
  if (!root) {
    result.error = "--as " + *as + " needs root: only root can check as another user";
    return result;
  }
  if (const platform::Status error = platform::BecomeUser(*user)) {
    result.error = "cannot become " + platform::UserText(*user) + ": " + error.words();
    return result;
  }
  // Filled only once the switch has succeeded.
  result.shown = platform::UserText(*user) + why;
  return result;
}

}  // namespace zandrel
