// The walk from a DOS path to the native one, component by component, in cached listings.
#include "dos/path_walk.h"

#include <algorithm>
#include <utility>

namespace zandrel::dos {
namespace {

using platform::NativeEntry;

std::string JoinNative(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

bool IsDots(std::string_view component) { return component == "." || component == ".."; }

}  // namespace

// A walk along a path, component by component, from its base (the drive's folder, the root or
// the current folder). "." and ".." are taken lexically.
struct PathWalker::Walk : FolderWalk {
  explicit Walk(PathWalker& walker_in) : walker(walker_in) {}

  Status Start(const DosPath& path) {
    if (path.drive) {
      const std::optional<std::string>& mapped = walker.drives_[*path.drive - 'A'];
      if (!mapped) return platform::kInvalidDrive;
      // The mapped folder is looked up like any path, and ".." never leaves it.
      const DosPath folder = ParseDosPath(*mapped);
      if (folder.drive) return platform::kInvalidDrive;
      StartAt(folder.absolute);
      for (const std::string& component : folder.components) Step(component);
      floor = parts.size();
    } else {
      StartAt(path.absolute);
    }
    return platform::kOk;
  }

  void StartAt(bool absolute) {
    parts = absolute ? std::vector<std::string>{} : SplitNativePath(walker.CurrentFolder());
    real = parts.size();
  }

  // Takes one component; gives its spelling in the file system when it exists, else as given.
  // `found` is its entry when it exists.
  const std::string& Step(const std::string& component, const NativeEntry** found = nullptr) {
    if (component == ".") return component;
    if (component == "..") {
      if (parts.size() > floor) parts.pop_back();
      real = std::min(real, parts.size());
      tip_is_file = false;
      return component;
    }
    if (error.ok() && real == parts.size() && !tip_is_file) {
      Status listing_error;
      FolderListing* listing =
          walker.folders_.Listing(JoinNative(parts, parts.size()), listing_error);
      if (listing == nullptr) {
        if (listing_error != platform::kPathNotFound) error = listing_error;
      } else if (const NativeEntry* entry = listing->Pick(component)) {
        parts.push_back(entry->name);
        ++real;
        tip_is_file = !entry->is_folder;
        if (found != nullptr) *found = entry;
        return parts.back();
      }
    }
    parts.push_back(component);
    return parts.back();
  }

  bool AllReal() const { return real == parts.size(); }
  std::string Native() const { return JoinNative(parts, parts.size()); }

  PathWalker& walker;
};

PathWalker::PathWalker(Platform& platform, FolderCache& folders)
    : platform_(platform), folders_(folders) {}

const std::string& PathWalker::CurrentFolder() {
  if (current_folder_.empty()) current_folder_ = platform_.CurrentFolder();
  return current_folder_;
}

void PathWalker::SetDrive(char letter, std::string native_folder) {
  const char upper = FoldChar(letter);
  if (upper < 'A' || upper > 'Z') return;
  drives_[upper - 'A'] = std::move(native_folder);
  walks_.clear();
}

Status PathWalker::WalkFolders(const DosPath& path, std::size_t count, Walk& walk) {
  if (walks_version_ != folders_.version()) {
    walks_.clear();
    walks_version_ = folders_.version();
  }
  // The folders of a path as written, with its base: paths in one folder share the walk.
  std::string key(1, path.drive.value_or('-'));
  key += path.absolute ? '/' : '.';
  for (std::size_t i = 0; i < count; ++i) {
    key += path.components[i];
    key += '\0';
  }
  if (const auto it = walks_.find(key); it != walks_.end()) {
    static_cast<FolderWalk&>(walk) = it->second;
    return walk.start_error;
  }
  walk.start_error = walk.Start(path);
  if (walk.start_error.ok()) {
    for (std::size_t i = 0; i < count; ++i) walk.Step(path.components[i]);
  }
  // Reading the listings may itself have changed the version (a written file noted).
  if (walks_version_ != folders_.version()) {
    walks_.clear();
    walks_version_ = folders_.version();
  }
  walks_.emplace(std::move(key), static_cast<const FolderWalk&>(walk));
  return walk.start_error;
}

Status PathWalker::Resolve(std::string_view path, bool for_create, std::string_view spelling,
                           ResolvedName& out) {
  out = ResolvedName{};
  Walk walk(*this);
  const DosPath parsed = ParseDosPath(path);
  const std::vector<std::string>& components = parsed.components;
  const auto fail = [&](Status error) {
    // What a failure names: the path as far as the system has it, or as written when not
    // even its base was found.
    out.native = error == platform::kInvalidDrive ? std::string(path) : walk.Native();
    return error;
  };
  std::string name;  // empty when the path ends in a separator or names only a drive
  const bool names_folder =
      !components.empty() && !parsed.ends_in_separator && IsDots(components.back());
  std::size_t folders = components.size();
  if (!components.empty() && !parsed.ends_in_separator && !names_folder) {
    name = components.back();
    --folders;
  }
  if (Status error = WalkFolders(parsed, folders, walk)) return fail(std::move(error));
  if (walk.error) return fail(walk.error);
  if (!walk.AllReal() || walk.tip_is_file) return fail(platform::kPathNotFound);
  if (names_folder) return fail(platform::kAccessDenied);
  if (name.empty()) return fail(for_create ? platform::kPathNotFound : platform::kFileNotFound);

  const NativeEntry* entry = nullptr;
  walk.Step(name, &entry);
  if (walk.error) return fail(walk.error);
  if (entry == nullptr) {
    if (!for_create) return fail(platform::kFileNotFound);
    // A new file takes the user's spelling of its name when that is the same path.
    if (!spelling.empty() && FoldUpper(spelling) == FoldUpper(path)) {
      const DosPath spelled = ParseDosPath(spelling);
      if (!spelled.components.empty() && !spelled.ends_in_separator) {
        walk.parts.back() = spelled.components.back();
      }
    }
  } else {
    out.exists = true;
    out.is_folder = entry->is_folder;
    out.size = entry->is_folder ? 0u : entry->size;
    out.date = entry->date;
  }
  out.native = walk.Native();
  return platform::kOk;
}

FolderListing* PathWalker::ListingOfFolder(const DosPath& path, Status& error,
                                           std::string* native_folder) {
  Walk walk(*this);
  error = WalkFolders(path, path.components.size() - 1, walk);
  if (error.ok()) error = walk.error;
  if (error) return nullptr;
  if (!walk.AllReal() || walk.tip_is_file) {
    error = platform::kPathNotFound;
    return nullptr;
  }
  std::string folder = walk.Native();
  FolderListing* listing = folders_.Listing(folder, error);
  if (native_folder != nullptr) *native_folder = std::move(folder);
  return listing;
}

std::optional<std::string> PathWalker::RealSpelling(std::string_view path) {
  const DosPath parsed = ParseDosPath(path);
  Walk walk(*this);
  if (walk.Start(parsed)) return std::nullopt;
  std::string out;
  std::size_t i = parsed.drive ? 2 : 0;
  out.append(path.substr(0, i));
  while (i < path.size()) {
    if (IsSeparator(path[i])) {
      out += path[i++];
      continue;
    }
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    out += walk.Step(std::string(path.substr(i, end - i)));
    if (walk.error) return std::nullopt;
    i = end;
  }
  return out;
}

std::string PathWalker::SystemPath(std::string_view path, const std::string& native) {
  const DosPath parsed = ParseDosPath(path);
  if (parsed.drive || parsed.absolute) return native;
  const std::string& here = CurrentFolder();
  const std::string prefix = here == "/" ? here : here + "/";
  return native.starts_with(prefix) ? native.substr(prefix.size()) : native;
}

}  // namespace zandrel::dos
