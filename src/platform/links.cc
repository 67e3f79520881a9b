// Following symbolic links: the destination of one link, and the walk along several.
#include "platform/links.h"

#include <filesystem>

namespace zandrel::platform {

// Resolves links one at a time: FollowLinks reads what stands at the path, vets the link and moves
// on to LinkDestination's result until a name is no link.
std::string LinkDestination(const std::string& link, const std::string& target) {
  if (!target.empty() && target.front() == '/') {
    return std::filesystem::path(target).lexically_normal().string();
  }
  const std::size_t slash = link.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : link.substr(0, slash + 1);
  // Link /a/b with target ../c gives /a/../c, then /c.
  return std::filesystem::path(folder + target).lexically_normal().string();
}

Status FollowLinks(std::string& path, const LinkWalk& walk) {
  for (int hops = 0;; ++hops) {
    LinkInfo link;
    if (Status error = walk.read(path, link)) return error;
    if (!link.is_link) return kOk;
    if (walk.owner && link.owner != *walk.owner && link.owner != 0) return kAccessDenied;
    // The 40th link is still followed; a 41st is refused.
    if (hops == kMaxLinks || link.target.empty()) return kAccessDenied;
    std::string next = LinkDestination(path, link.target);
    Status error = walk.next ? walk.next(next) : Status();
    // Stored before the error check, so a failing `next` still leaves the path it reached.
    path = std::move(next);
    if (error) return error;
  }
}

}  // namespace zandrel::platform
