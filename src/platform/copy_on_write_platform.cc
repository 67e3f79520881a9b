// The dry run's layer: reads go through to the platform below until a name is written; what is
// written is held here, in pages, and what is copied from files below as references to them.
#include "platform/copy_on_write_platform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/copy_on_write_inode.h"
#include "platform/links.h"

namespace zandrel::platform {

using layer::DateOf;
using layer::Inode;
using layer::Join;
using layer::NameOf;
using layer::ParentOf;

CopyOnWritePlatform::CopyOnWritePlatform(Platform& base) : PlatformWrapper(base) {}
CopyOnWritePlatform::~CopyOnWritePlatform() = default;

std::shared_ptr<Inode>* CopyOnWritePlatform::Held(const std::string& path) {
  const auto folder = folders_.find(ParentOf(path));
  if (folder == folders_.end()) return nullptr;
  const auto name = folder->second.find(NameOf(path));
  return name == folder->second.end() ? nullptr : &name->second;
}

std::shared_ptr<Inode>& CopyOnWritePlatform::Hold(const std::string& path) {
  return folders_[ParentOf(path)][NameOf(path)];
}

std::shared_ptr<Inode> CopyOnWritePlatform::NewInode() {
  auto inode = std::make_shared<Inode>();
  inode->written = true;
  inode->write_error = kOk;
  inode->date = DateOf(target().Today());
  return inode;
}

std::string CopyOnWritePlatform::LinkEnd(const std::string& path) {
  // As the system follows them: through links below, up to a name the layer holds (none of
  // which is a link) or that is no link below; where a link cannot be followed, the walk stops.
  std::string at = path;
  (void)FollowLinks(at, LinkWalk{[this](const std::string& name, LinkInfo& out) {
                      out = LinkInfo{};
                      return Held(name) ? Status() : target().ReadLink(name, out);
                    }});
  return at;
}

std::string CopyOnWritePlatform::Followed(const std::string& path) {
  const std::string end = LinkEnd(path);
  return Held(end) ? end : path;
}

bool CopyOnWritePlatform::IsLinkBelow(const std::string& path) {
  LinkInfo link;
  return !Held(path) && target().ReadLink(path, link) == kOk && link.is_link;
}

bool CopyOnWritePlatform::IsFolder(const std::string& path) {
  bool is_folder = false;
  // The layer holds files only, and removes no folder.
  return !Held(path) && Probe(path, is_folder) == kOk && is_folder;
}

std::size_t CopyOnWritePlatform::NamesOf(const Inode* inode) const {
  std::size_t names = 0;
  for (const auto& [folder, held] : folders_) {
    for (const auto& [name, file] : held) names += file.get() == inode ? 1 : 0;
  }
  return std::max<std::size_t>(names, 1);  // a file below has its own
}

Status CopyOnWritePlatform::Probe(const std::string& path, bool& is_folder) {
  is_folder = path == "/";
  if (is_folder) return kOk;
  NativeEntry entry;
  entry.name = NameOf(path);
  const Status error = target().ReadEntry(ParentOf(path), entry);
  is_folder = entry.is_folder;
  return error;
}

std::shared_ptr<Inode> CopyOnWritePlatform::Lookup(const std::string& path, Status& error) {
  error = kOk;
  if (const std::shared_ptr<Inode>* held = Held(Followed(path))) {
    if (!*held) error = kFileNotFound;
    return *held;
  }
  bool is_folder = false;
  if ((error = Probe(path, is_folder)) != kOk) return nullptr;
  if (is_folder) {
    error = FolderFailure(path);  // a folder opened as a file
    return nullptr;
  }
  return ViewOf(LinkEnd(path));
}

std::shared_ptr<Inode> CopyOnWritePlatform::ViewOf(const std::string& below) {
  if (views_.size() >= prune_views_at_) {
    std::erase_if(views_, [](const auto& view) { return view.second.expired(); });
    prune_views_at_ = std::max<std::size_t>(64, 2 * views_.size());
  }
  std::weak_ptr<Inode>& view = views_[below];
  std::shared_ptr<Inode> inode = view.lock();
  if (!inode) {
    inode = std::make_shared<Inode>();
    inode->below = below;
    view = inode;
  }
  return inode;
}

Status CopyOnWritePlatform::WriteError(Inode& inode) {
  if (!inode.write_error) inode.write_error = target().CheckWrite(*inode.below);
  return *inode.write_error;
}

Status CopyOnWritePlatform::CheckCreate(const std::string& path) {
  const std::string folder = ParentOf(path);
  bool is_folder = false;
  if (const Status error = Probe(folder, is_folder)) {
    return error == kFileNotFound ? kPathNotFound : error;
  }
  if (!is_folder) return kPathNotFound;
  return target().CheckWrite(folder);
}

Status CopyOnWritePlatform::ListFolder(const std::string& folder, std::vector<NativeEntry>& out) {
  if (const Status error = target().ListFolder(folder, out)) return error;
  // Read when asked about, through ReadEntry: a link below may lead to a file the layer holds.
  if (!folders_.empty()) {
    for (NativeEntry& entry : out) entry.complete = false;
  }
  const auto held = folders_.find(folder);
  if (held == folders_.end()) return kOk;
  std::erase_if(out, [&](const NativeEntry& entry) { return held->second.contains(entry.name); });
  // By name only too: one that was renamed unwritten is read below only when asked about.
  for (const auto& [name, inode] : held->second) {
    if (!inode) continue;
    NativeEntry& entry = out.emplace_back();
    entry.name = name;
    entry.complete = false;
  }
  return kOk;
}

Status CopyOnWritePlatform::ReadEntry(const std::string& folder, NativeEntry& entry) {
  const std::shared_ptr<Inode>* held = Held(Followed(Join(folder, entry.name)));
  if (!held) return target().ReadEntry(folder, entry);
  if (!*held) return kFileNotFound;
  const Inode& inode = **held;
  if (!inode.written) {
    // Renamed or linked but never written: the size and date of the file below.
    NativeEntry below;
    below.name = NameOf(*inode.below);
    if (const Status error = target().ReadEntry(ParentOf(*inode.below), below)) return error;
    entry.size = below.size;
    entry.date = below.date;
  } else {
    entry.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(inode.size, std::numeric_limits<std::uint32_t>::max()));
    entry.date = inode.date;
  }
  entry.is_folder = false;
  entry.complete = true;
  return kOk;
}

Status CopyOnWritePlatform::Open(const std::string& named, OpenMode mode,
                                 std::unique_ptr<FileHandle>& out) {
  out.reset();
  if (mode == OpenMode::kReadRegular) return OpenRegular(named, out);
  const bool create =
      mode == OpenMode::kCreate || mode == OpenMode::kCreateNew || mode == OpenMode::kAppend;
  Status error = kOk;
  // A name to be created is never reached through a link (O_NOFOLLOW): what the link leads to
  // only decides whether the failure is that of a file that cannot be written.
  if (create && IsLinkBelow(named)) {
    const std::shared_ptr<Inode> led_to = Lookup(named, error);
    if (mode != OpenMode::kCreateNew && error == kAccessDenied) return error;  // a folder
    if (mode != OpenMode::kCreateNew && led_to && WriteError(*led_to) != kOk) {
      return WriteError(*led_to);
    }
    return kGeneralFailure;
  }
  // The others open what the name's links lead to.
  const std::string end = LinkEnd(named);
  const bool held = Held(end) != nullptr;
  const std::string path = held ? end : named;
  std::unique_ptr<FileHandle> below;
  if (!held && mode == OpenMode::kRead) {
    // Read below until the file is written, through another handle.
    if ((error = target().Open(named, mode, below)) != kOk) return error;
    out =
        layer::OpenLayerFile(target(), ViewOf(end), false, false, layer::Adopt{}, std::move(below));
    return kOk;
  }
  std::shared_ptr<Inode> inode = Lookup(named, error);
  const bool appending = mode == OpenMode::kAppend;
  if (!inode) {
    if (mode == OpenMode::kCreateNew && IsFolder(path)) return kGeneralFailure;  // it exists
    if (!create || error != kFileNotFound) return error;
    if ((error = CheckCreate(path)) != kOk) return error;
    inode = NewInode();
    Hold(path) = inode;
    out = layer::OpenLayerFile(target(), std::move(inode), true, appending);
    return kOk;
  }
  if (mode == OpenMode::kCreateNew) return kGeneralFailure;  // the name exists
  if (mode != OpenMode::kRead && WriteError(*inode) != kOk) return WriteError(*inode);
  if (!held && mode != OpenMode::kCreate) {
    // The open itself must succeed as a real one would: the file below can be read.
    if ((error = target().Open(named, OpenMode::kRead, below)) != kOk) return error;
  }
  if (mode == OpenMode::kCreate) {
    inode->below.reset();
    inode->written = true;
    inode->size = 0;
    inode->below_length = 0;
    inode->pages.clear();
    inode->references.clear();
    inode->date = DateOf(target().Today());
    Hold(path) = inode;
  }
  layer::Adopt adopt;
  if (!held && (mode == OpenMode::kReadWrite || appending)) {
    // Held by the layer from the first write on, at the name its links lead to, unless the
    // name is another file's or none by then.
    adopt = [this, end = *inode->below](const std::shared_ptr<Inode>& file) {
      if (!Held(end)) Hold(end) = file;
    };
  }
  out = layer::OpenLayerFile(target(), std::move(inode), mode != OpenMode::kRead, appending,
                             std::move(adopt), std::move(below));
  return kOk;
}

// A file of the layer is a regular file; others are as the platform below has them.
Status CopyOnWritePlatform::OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out) {
  if (Held(path)) return Open(path, OpenMode::kRead, out);
  std::unique_ptr<FileHandle> below;
  if (const Status error = target().Open(path, OpenMode::kReadRegular, below)) return error;
  // Reads the layer's bytes once another handle writes the file.
  out =
      layer::OpenLayerFile(target(), ViewOf(path), false, false, layer::Adopt{}, std::move(below));
  return kOk;
}

Status CopyOnWritePlatform::ReadLink(const std::string& path, LinkInfo& out) {
  if (!Held(path)) return target().ReadLink(path, out);
  out = LinkInfo{};
  return kOk;
}

// In the order of the real platform: what `to` is, then rename(2)'s checks of the names.
Status CopyOnWritePlatform::Rename(const std::string& from, const std::string& to) {
  Status from_error = kOk;
  std::shared_ptr<Inode> inode = Lookup(from, from_error);
  Status to_error = kOk;
  const std::shared_ptr<Inode> replaced = Lookup(to, to_error);
  if (replaced) {
    // A read-only file is not replaced, as it would not be written.
    if (WriteError(*replaced) != kOk) return WriteError(*replaced);
    if (!inode) return from_error;
    if (from == to) return kOk;
    if (inode == replaced) {
      // Two names of one file: only the target's stays.
      if (const Status error = CheckCreate(from)) return error;
      Hold(from) = nullptr;
      return kOk;
    }
    // The replaced file's permissions, but a file with other names keeps its own; taken even
    // where the rename then fails.
    if (NamesOf(inode.get()) == 1 &&
        WriteError(*inode).number() != WriteError(*replaced).number()) {
      inode->write_error = WriteError(*replaced);
      if (!Held(from)) Hold(from) = inode;
    }
  }
  if (!IsFolder(ParentOf(from)) || !IsFolder(ParentOf(to))) return kPathNotFound;
  if (!inode) return from_error;
  if (from == to) return kOk;
  if (from.starts_with(to + "/")) return kGeneralFailure;    // onto its own folder: ENOTEMPTY
  if (const Status error = CheckCreate(from)) return error;  // its folder loses the name
  if (const Status error = CheckCreate(to)) return error;
  if (!replaced && to_error != kFileNotFound) return to_error;  // a folder
  Hold(to) = std::move(inode);
  Hold(from) = nullptr;
  return kOk;
}

// As unlink(2): also a symbolic link below that leads nowhere.
Status CopyOnWritePlatform::Remove(const std::string& path) {
  Status error = kOk;
  if (!Lookup(path, error) && !IsLinkBelow(path)) return error;
  if ((error = CheckCreate(path)) != kOk) return error;
  Hold(path) = nullptr;
  return kOk;
}

Status CopyOnWritePlatform::ClearTemporaryName(const std::string& path, bool /*listed*/) {
  const Status error = Remove(path);
  // The name is the layer's own from now on, also where nothing stood at it yet: what another
  // run puts there is neither seen nor changed.
  if (error == kOk || error == kFileNotFound) {
    Hold(path) = nullptr;
    own_names_.insert(path);
  }
  return error;
}

// In linkat(2)'s order: the existing name, the new one's folder, the new name, permission, and
// last whether the file can have another name (a folder cannot).
Status CopyOnWritePlatform::Link(const std::string& existing, const std::string& name) {
  Status error = kOk;
  std::shared_ptr<Inode> inode = Lookup(existing, error);
  const bool is_folder = !inode && error == kAccessDenied;
  if (!inode && !is_folder) {
    return error == kFileNotFound && !IsFolder(ParentOf(name)) ? kPathNotFound : error;
  }
  if (!IsFolder(ParentOf(name))) return kPathNotFound;
  Status taken_error = kOk;
  // Any name there, a link that leads nowhere too.
  if (Lookup(name, taken_error) || taken_error != kFileNotFound || IsLinkBelow(name)) {
    return kGeneralFailure;
  }
  if ((error = CheckCreate(name)) != kOk) return error;
  if (is_folder) return kCannotLink;
  // Both names hold the one inode from now on: a write through either shows in both.
  Hold(existing) = inode;
  Hold(name) = std::move(inode);
  return kOk;
}

Status CopyOnWritePlatform::SyncFolder(const std::string& folder) {
  bool is_folder = false;
  const Status error = Probe(folder, is_folder);
  if (error == kOk && is_folder) return kOk;
  return error == kOk || error == kFileNotFound ? kPathNotFound : error;
}

Status CopyOnWritePlatform::CheckWrite(const std::string& path) {
  const std::shared_ptr<Inode>* held = Held(Followed(path));
  if (!held) return target().CheckWrite(path);
  return *held ? WriteError(**held) : kFileNotFound;
}

Status CopyOnWritePlatform::Lock(const std::string& named, std::chrono::milliseconds /*wait*/,
                                 std::unique_ptr<HeldLock>& out, LockKind /*kind*/) {
  out.reset();
  // A real lock opens what the name leads to (a log the layer has just created at the target
  // of a dangling link is there).
  const std::string path = Followed(named);
  if (const std::shared_ptr<Inode>* held = Held(path)) return *held ? kOk : kFileNotFound;
  bool is_folder = false;
  return Probe(named, is_folder);
}

Status CopyOnWritePlatform::LockName(const std::string& /*path*/,
                                     std::chrono::milliseconds /*wait*/,
                                     std::unique_ptr<HeldLock>& out) {
  out.reset();
  return kOk;
}

Status CopyOnWritePlatform::FolderKeyOf(const std::string& folder, FolderKey& out) {
  // The layer makes no folders: every folder it could lock stands below.
  if (Held(folder)) return kPathNotFound;
  return target().FolderKeyOf(folder, out);
}

std::uint64_t CopyOnWritePlatform::HeldBytes() const {
  std::set<const Inode*> counted;
  std::uint64_t bytes = 0;
  const auto count = [&](const Inode* inode) {
    if (inode == nullptr || !counted.insert(inode).second) return;
    for (const std::vector<std::uint8_t>& page : inode->pages) bytes += page.capacity();
  };
  for (const auto& [folder, names] : folders_) {
    for (const auto& [name, inode] : names) count(inode.get());
  }
  for (const auto& [below, view] : views_) count(view.lock().get());
  return bytes;
}

std::vector<CopyOnWritePlatform::Change> CopyOnWritePlatform::Changes() {
  std::vector<Change> changes;
  for (const auto& [folder, names] : folders_) {
    for (const auto& [name, inode] : names) {
      const std::string path = Join(folder, name);
      if (!inode && own_names_.contains(path)) continue;
      // The file below at its own name, which the layer holds only because it got a second
      // name.
      if (inode && !inode->written && inode->below == path) continue;
      // A name removed that was there below; a temporary file made and removed again is none.
      bool is_folder = false;
      if (inode || Probe(path, is_folder) == kOk) changes.push_back({path, !inode});
    }
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.path < b.path; });
  return changes;
}

}  // namespace zandrel::platform
