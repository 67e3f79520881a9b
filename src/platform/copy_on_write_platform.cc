#include "platform/copy_on_write_platform.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

namespace zandrel::platform {

struct CopyOnWritePlatform::Inode {
  std::string bytes;
  // Set while the content is still that of this file below, not yet read: a renamed file
  // that nobody wrote, or a file opened for writing that has not been written yet.
  std::optional<std::string> base_path;
  ErrorNumber write_error = kOk;  // what opening it for writing meets: its permissions
  DosDate date;
};

namespace {

using Inode = CopyOnWritePlatform::Inode;

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return (slash == 0 || slash == std::string::npos) ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string Join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

ErrorNumber ReadAll(FileHandle& file, std::string& bytes) {
  std::uint64_t size = 0;
  if (const ErrorNumber error = file.GetSize(size)) return error;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  const ErrorNumber error =
      file.ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, got);
  bytes.resize(got);
  return error;
}

ErrorNumber ReadBase(Platform& base, const std::string& path, std::string& bytes) {
  std::unique_ptr<FileHandle> file;
  if (const ErrorNumber error = base.Open(path, OpenMode::kRead, file)) return error;
  const ErrorNumber error = ReadAll(*file, bytes);
  const ErrorNumber closed = file->Close();
  return error != kOk ? error : closed;
}

DosDate DateOf(const CalendarDate& today) { return {today.year, today.month, today.day}; }

// An open file of the layer. Reads come from the file below while the inode's content is
// still there; the first write reads it into memory, and from then on the inode is the file.
class LayerFile : public FileHandle {
 public:
  // Called at the first write with the inode; gives the inode that the layer holds at the
  // file's path from then on.
  using Adopt = std::function<std::shared_ptr<Inode>(std::shared_ptr<Inode>)>;

  // `appending`: every write lands at the end of the file, whatever its offset.
  LayerFile(Platform& base, std::shared_ptr<Inode> inode, bool writable, bool appending,
            Adopt adopt = {})
      : base_(base),
        inode_(std::move(inode)),
        writable_(writable),
        appending_(appending),
        adopt_(std::move(adopt)) {}

  ErrorNumber ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (closed_) return kGeneralFailure;
    if (inode_->base_path) {
      if (const ErrorNumber error = OpenBelow()) return error;
      return below_->ReadAt(offset, out, got);
    }
    const std::string& bytes = inode_->bytes;
    if (offset >= bytes.size()) return kOk;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes.size() - offset));
    std::memcpy(out.data(), bytes.data() + offset, got);
    return kOk;
  }

  ErrorNumber WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (const ErrorNumber error = PrepareWrite()) return error;
    std::string& bytes = inode_->bytes;
    if (appending_) offset = bytes.size();
    if (bytes.size() < offset + in.size()) bytes.resize(offset + in.size(), '\0');
    if (!in.empty()) std::memcpy(bytes.data() + offset, in.data(), in.size());
    return kOk;
  }

  ErrorNumber GetSize(std::uint64_t& size) override {
    size = 0;
    if (closed_) return kGeneralFailure;
    if (inode_->base_path) {
      if (const ErrorNumber error = OpenBelow()) return error;
      return below_->GetSize(size);
    }
    size = inode_->bytes.size();
    return kOk;
  }

  ErrorNumber Truncate(std::uint64_t size) override {
    if (const ErrorNumber error = PrepareWrite()) return error;
    inode_->bytes.resize(static_cast<std::size_t>(size), '\0');
    return kOk;
  }

  ErrorNumber Sync() override { return closed_ ? kGeneralFailure : kOk; }

  ErrorNumber Close() override {
    if (closed_) return kGeneralFailure;
    closed_ = true;
    if (below_) below_->Close();
    below_.reset();
    return kOk;
  }

 private:
  ErrorNumber OpenBelow() {
    if (below_) return kOk;
    return base_.Open(*inode_->base_path, OpenMode::kRead, below_);
  }

  // The content taken into memory, the inode held by the layer, the date of a write.
  ErrorNumber PrepareWrite() {
    if (closed_) return kGeneralFailure;
    if (!writable_) return kAccessDenied;
    if (adopt_) {
      inode_ = adopt_(inode_);
      adopt_ = nullptr;
    }
    if (inode_->base_path) {
      std::string bytes;
      const ErrorNumber error =
          below_ ? ReadAll(*below_, bytes) : ReadBase(base_, *inode_->base_path, bytes);
      if (error != kOk) return error;
      inode_->bytes = std::move(bytes);
      inode_->base_path.reset();
    }
    if (below_) below_->Close();
    below_.reset();
    inode_->date = DateOf(base_.Today());
    return kOk;
  }

  Platform& base_;
  std::shared_ptr<Inode> inode_;
  bool writable_;
  bool appending_;
  Adopt adopt_;
  std::unique_ptr<FileHandle> below_;  // the file below, while the content is still there
  bool closed_ = false;
};

}  // namespace

CopyOnWritePlatform::CopyOnWritePlatform(Platform& base) : base_(base) {}
CopyOnWritePlatform::~CopyOnWritePlatform() = default;

std::shared_ptr<Inode> CopyOnWritePlatform::NewInode() {
  auto inode = std::make_shared<Inode>();
  inode->date = DateOf(base_.Today());
  return inode;
}

std::string CopyOnWritePlatform::Followed(const std::string& path) {
  constexpr int kMaxHops = 8;
  std::string at = path;
  for (int hop = 0; hop < kMaxHops && !nodes_.contains(at); ++hop) {
    LinkInfo link;
    if (base_.ReadLink(at, link) != kOk || !link.is_link || link.target.empty()) break;
    const std::string target =
        link.target.front() == '/' ? link.target : Join(ParentOf(at), link.target);
    at = std::filesystem::path(target).lexically_normal().string();
  }
  return nodes_.contains(at) ? at : path;
}

ErrorNumber CopyOnWritePlatform::Probe(const std::string& path, bool& is_folder) {
  is_folder = path == "/";
  if (is_folder) return kOk;
  NativeEntry entry;
  entry.name = NameOf(path);
  const ErrorNumber error = base_.ReadEntry(ParentOf(path), entry);
  is_folder = entry.is_folder;
  return error;
}

std::shared_ptr<Inode> CopyOnWritePlatform::Lookup(const std::string& path, ErrorNumber& error) {
  error = kOk;
  if (const auto it = nodes_.find(path); it != nodes_.end()) {
    if (!it->second) error = kFileNotFound;
    return it->second;
  }
  bool is_folder = false;
  if ((error = Probe(path, is_folder)) != kOk) return nullptr;
  if (is_folder) {
    error = kAccessDenied;  // a folder opened as a file
    return nullptr;
  }
  // A view of the file below; the layer holds it only once something changes it.
  auto inode = std::make_shared<Inode>();
  inode->base_path = path;
  inode->write_error = base_.CheckWrite(path);
  return inode;
}

ErrorNumber CopyOnWritePlatform::CheckCreate(const std::string& path) {
  const std::string folder = ParentOf(path);
  bool is_folder = false;
  if (const ErrorNumber error = Probe(folder, is_folder)) {
    return error == kFileNotFound ? kPathNotFound : error;
  }
  if (!is_folder) return kPathNotFound;
  return base_.CheckWrite(folder);
}

ErrorNumber CopyOnWritePlatform::ListFolder(const std::string& folder,
                                            std::vector<NativeEntry>& out) {
  if (const ErrorNumber error = base_.ListFolder(folder, out)) return error;
  std::erase_if(
      out, [&](const NativeEntry& entry) { return nodes_.contains(Join(folder, entry.name)); });
  // Read when asked about, through ReadEntry: a link below may lead to a file the layer holds.
  if (!nodes_.empty()) {
    for (NativeEntry& entry : out) entry.complete = false;
  }
  for (const auto& [path, inode] : nodes_) {
    if (!inode || ParentOf(path) != folder) continue;
    NativeEntry entry;
    entry.name = NameOf(path);
    if (ReadEntry(folder, entry) == kOk) out.push_back(std::move(entry));
  }
  return kOk;
}

ErrorNumber CopyOnWritePlatform::ReadEntry(const std::string& folder, NativeEntry& entry) {
  const auto it = nodes_.find(Followed(Join(folder, entry.name)));
  if (it == nodes_.end()) return base_.ReadEntry(folder, entry);
  if (!it->second) return kFileNotFound;
  const Inode& inode = *it->second;
  if (inode.base_path) {
    // Renamed but never written: the size and date of the file below.
    NativeEntry below;
    below.name = NameOf(*inode.base_path);
    if (const ErrorNumber error = base_.ReadEntry(ParentOf(*inode.base_path), below)) return error;
    entry.size = below.size;
    entry.date = below.date;
  } else {
    entry.size = static_cast<std::uint32_t>(
        std::min<std::size_t>(inode.bytes.size(), std::numeric_limits<std::uint32_t>::max()));
    entry.date = inode.date;
  }
  entry.is_folder = false;
  entry.complete = true;
  return kOk;
}

ErrorNumber CopyOnWritePlatform::Open(const std::string& named, OpenMode mode,
                                      std::unique_ptr<FileHandle>& out) {
  out.reset();
  const std::string path = Followed(named);
  const auto held = nodes_.find(path);
  if (mode == OpenMode::kRead && held == nodes_.end()) return base_.Open(path, mode, out);

  ErrorNumber error = kOk;
  std::shared_ptr<Inode> inode = Lookup(path, error);
  const bool create =
      mode == OpenMode::kCreate || mode == OpenMode::kCreateNew || mode == OpenMode::kAppend;
  const bool appending = mode == OpenMode::kAppend;
  if (!inode) {
    if (!create || error != kFileNotFound) return error;
    if ((error = CheckCreate(path)) != kOk) return error;
    inode = NewInode();
    nodes_[path] = inode;
    out = std::make_unique<LayerFile>(base_, std::move(inode), true, appending);
    return kOk;
  }
  if (mode == OpenMode::kCreateNew) return kGeneralFailure;  // the file exists
  if (mode != OpenMode::kRead && inode->write_error != kOk) return inode->write_error;
  if (mode == OpenMode::kCreate) {
    inode->bytes.clear();
    inode->base_path.reset();
    inode->date = DateOf(base_.Today());
    nodes_[path] = inode;
  }
  LayerFile::Adopt adopt;
  if (held == nodes_.end() && (mode == OpenMode::kReadWrite || appending)) {
    // Held by the layer from the first write on; until then it is the file below.
    adopt = [this, path](std::shared_ptr<Inode> view) {
      return nodes_.try_emplace(path, std::move(view)).first->second;
    };
    // The open itself must succeed as a real one would: the file below can be read.
    std::unique_ptr<FileHandle> probe;
    if ((error = base_.Open(path, OpenMode::kRead, probe)) != kOk) return error;
    probe->Close();
  }
  out = std::make_unique<LayerFile>(base_, std::move(inode), mode != OpenMode::kRead, appending,
                                    std::move(adopt));
  return kOk;
}

ErrorNumber CopyOnWritePlatform::OpenRegular(const std::string& path, OpenMode mode,
                                             std::unique_ptr<FileHandle>& out) {
  out.reset();
  if (nodes_.contains(path)) return Open(path, mode, out);
  if (mode == OpenMode::kRead) return base_.OpenRegular(path, mode, out);
  // Opened below as a regular file for reading; writes, if any, go to the layer.
  std::unique_ptr<FileHandle> below;
  if (const ErrorNumber error = base_.OpenRegular(path, OpenMode::kRead, below)) return error;
  below->Close();
  return Open(path, mode, out);
}

ErrorNumber CopyOnWritePlatform::ReadLink(const std::string& path, LinkInfo& out) {
  if (!nodes_.contains(path)) return base_.ReadLink(path, out);
  out = LinkInfo{};
  return kOk;
}

ErrorNumber CopyOnWritePlatform::Rename(const std::string& from, const std::string& to) {
  ErrorNumber error = kOk;
  std::shared_ptr<Inode> inode = Lookup(from, error);
  if (!inode) return error;
  if (from == to) return kOk;
  if ((error = CheckCreate(from)) != kOk) return error;  // its folder loses the name
  std::shared_ptr<Inode> replaced = Lookup(to, error);
  if (replaced) {
    // A read-only file is not replaced, as it would not be written; one replaced keeps its
    // permissions.
    if (replaced->write_error != kOk) return replaced->write_error;
    inode->write_error = replaced->write_error;
  } else if (error != kFileNotFound) {
    return error;
  } else if ((error = CheckCreate(to)) != kOk) {
    return error;
  }
  nodes_[to] = std::move(inode);
  nodes_[from] = nullptr;
  return kOk;
}

ErrorNumber CopyOnWritePlatform::Remove(const std::string& path) {
  ErrorNumber error = kOk;
  if (!Lookup(path, error)) return error;
  if ((error = CheckCreate(path)) != kOk) return error;
  nodes_[path] = nullptr;
  return kOk;
}

ErrorNumber CopyOnWritePlatform::Link(const std::string& existing, const std::string& name) {
  ErrorNumber error = kOk;
  std::shared_ptr<Inode> inode = Lookup(existing, error);
  if (!inode) return error;
  std::shared_ptr<Inode> taken = Lookup(name, error);
  if (taken || error == kAccessDenied) return kGeneralFailure;  // the name exists
  if (error != kFileNotFound) return error;
  if ((error = CheckCreate(name)) != kOk) return error;
  // Both names hold the one inode from now on: a write through either shows in both.
  nodes_[existing] = inode;
  nodes_[name] = std::move(inode);
  return kOk;
}

ErrorNumber CopyOnWritePlatform::SyncFolder(const std::string& folder) {
  bool is_folder = false;
  const ErrorNumber error = Probe(folder, is_folder);
  if (error == kOk && is_folder) return kOk;
  return error == kOk || error == kFileNotFound ? kPathNotFound : error;
}

ErrorNumber CopyOnWritePlatform::CheckWrite(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return base_.CheckWrite(path);
  return it->second ? it->second->write_error : kFileNotFound;
}

ErrorNumber CopyOnWritePlatform::Lock(const std::string& path, LockScope scope,
                                      std::chrono::milliseconds /*wait*/,
                                      std::unique_ptr<HeldLock>& out) {
  out.reset();
  bool is_folder = false;
  if (scope == LockScope::kHoldingFolder) {
    const ErrorNumber error = Probe(ParentOf(path), is_folder);
    if (error == kOk && is_folder) return kOk;
    return error == kOk || error == kFileNotFound ? kPathNotFound : error;
  }
  if (const auto it = nodes_.find(path); it != nodes_.end()) {
    return it->second ? kOk : kFileNotFound;
  }
  return Probe(path, is_folder);
}

std::vector<CopyOnWritePlatform::Change> CopyOnWritePlatform::Changes() {
  std::vector<Change> changes;
  for (const auto& [path, inode] : nodes_) {
    // The file below at its own name, which the layer holds only because it got a second name.
    if (inode && inode->base_path == path) continue;
    if (inode) {
      std::string bytes = inode->bytes;
      if (inode->base_path && ReadBase(base_, *inode->base_path, bytes) != kOk) bytes.clear();
      changes.push_back({path, std::move(bytes)});
      continue;
    }
    // A name removed that was there below; a temporary file made and removed again is none.
    bool is_folder = false;
    if (Probe(path, is_folder) == kOk) changes.push_back({path, std::nullopt});
  }
  return changes;
}

std::optional<std::string> CopyOnWritePlatform::BaseContents(const std::string& path) {
  std::string bytes;
  if (ReadBase(base_, path, bytes) != kOk) return std::nullopt;
  return bytes;
}

}  // namespace zandrel::platform
