// The one rule by which the names the program writes follow their symbolic links.
#include "dos/link_rule.h"

#include <string>

#include "platform/links.h"

namespace zandrel::dos {

Status FollowWrittenLinks(Platform& platform, PathWalker& walker, std::uint32_t user,
                          ResolvedName& name) {
  std::string native = name.native;
  bool followed = false;
  const platform::LinkWalk walk{[&platform](const std::string& path, platform::LinkInfo& out) {
                                  return platform.ReadLink(path, out);
                                },
                                [&](std::string& path) {
                                  followed = true;
                                  ResolvedName next;
                                  // With for_create set, a destination whose last name is missing
                                  // still resolves, with exists false; a missing folder on the way
                                  // fails with kPathNotFound.
                                  Status error = walker.Resolve(path, true, {}, next);
                                  // Copied before the move below empties next, and on failure too,
                                  // since Resolve then leaves in native how far it came.
                                  path = next.native;
                                  if (error.ok()) name = std::move(next);
                                  return error;
                                },
                                user};
  Status error = platform::FollowLinks(native, walk);
  // Until a destination has been looked up, name stays as the caller resolved it.
  if (error && followed) name.native = native;
  return error;
}

}  // namespace zandrel::dos
