// The rule for the names the program writes (a directory file, its backup, TEMP.OUT, the run
// log): a write goes where the symbolic links that stand at the name lead, and the links stay.
// A link is followed when it belongs to the user the program runs as or to root, and refused
// with kAccessDenied otherwise, as the kernel's protected links in shared folders: a link
// planted by someone else must not choose what the program overwrites. Every write, the check
// whether two names are one file, and the folder a lock holds follow this one rule.
#pragma once

#include <cstdint>

#include "dos/path_walk.h"
#include "dos/resolved_name.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

// Follows the links at `name` by the rule above, each link's destination found without regard
// to letter case; `name` is then the name where they end, resolved as for a new file there (a
// link that leads nowhere ends where the file would be made). On a failure `name.native` is as
// far as the walk came.
// `user`: the user the program runs as.
Status FollowWrittenLinks(Platform& platform, PathWalker& walker, std::uint32_t user,
                          ResolvedName& name);

}  // namespace zandrel::dos
