// The platform of a dry run: a layer over the real platform that reads through to it until a
// path is written, and keeps everything written (new bytes, renames, removals, links) in
// memory.
// The run above sees its own writes as a real run would; nothing below is ever changed, and
// no lock is taken. The layer holds each written file once, and of a file written in part
// only the parts written: the rest is still read below. A copy of a range (FileHandle::
// CopyFrom) whose bytes lie below is held as a reference to the file below and its range, not
// as bytes: a new directory file of 65,535 records costs the pages of its header and new
// records only.
// The files below are taken as they stand: the layer reads them, by their names, when their
// bytes are asked for, as the run reads any file it does not write. A file below that another
// process changes meanwhile shows its new bytes in every file of the layer that reads it (one
// that became shorter, zeros); it is never taken into memory to keep the old ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_wrapper.h"

namespace zandrel::platform {

class CopyOnWritePlatform : public PlatformWrapper {
 public:
  explicit CopyOnWritePlatform(Platform& base);
  ~CopyOnWritePlatform() override;

  // A file the run changed. Its new content is what the layer reads at `path`.
  struct Change {
    std::string path;  // native, absolute
    bool removed = false;
  };
  // Every file whose content or existence now differs from the platform below, in path order.
  std::vector<Change> Changes();
  // The platform below, which the layer never changes.
  Platform& below() { return target(); }
  // The bytes that the layer holds in memory for the files at its names and those open: what a
  // dry run costs beyond the run itself.
  std::uint64_t HeldBytes() const;

  Status ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override;
  Status ReadEntry(const std::string& folder, NativeEntry& entry) override;
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) override;
  // The layer makes no links: a name it holds or removed is none.
  Status ReadLink(const std::string& path, LinkInfo& out) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  // Whatever the listing showed: the layer takes the name as its own.
  Status ClearTemporaryName(const std::string& path, bool listed = true) override;
  Status CheckWrite(const std::string& path) override;
  // Takes no lock and never waits: nothing is written that another run could see, so no lock
  // file is made either (kOk and no lock, also where the file system below has no locks). Fails
  // only where a real lock would, on a name that is not there.
  Status Lock(const std::string& path, std::chrono::milliseconds wait,
              std::unique_ptr<HeldLock>& out, LockKind kind = LockKind::kOwnRuns) override;
  // Locks no name either, for the same reason: kOk and no lock.
  Status LockName(const std::string& path, std::chrono::milliseconds wait,
                  std::unique_ptr<HeldLock>& out) override;
  Status FolderKeyOf(const std::string& folder, FolderKey& out) override;
  // The second name shares the first one's file in memory, as a hard link shares its inode.
  Status Link(const std::string& existing, const std::string& name) override;
  // Nothing is written, so nothing is to be made durable.
  Status SyncFolder(const std::string& folder) override;

  // A file held by the layer. Public for the layer's open files only.
  struct Inode;

 private:
  // What the platform below has at `path`: an error when nothing, else whether a folder.
  Status Probe(const std::string& path, bool& is_folder);
  // A name the layer holds opened as a file of its own; any other as the platform below has it.
  Status OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out);
  // The file at `path` in the layer's view, links followed; nullptr with `error` set when there
  // is none.
  std::shared_ptr<Inode> Lookup(const std::string& path, Status& error);
  // The one inode of the file `below` while the layer holds it at no name: every open file of
  // it reads what a write through any of them wrote.
  std::shared_ptr<Inode> ViewOf(const std::string& below);
  Status WriteError(Inode& inode);
  // Whether a file can be made at `path` (its folder exists and takes new files).
  Status CheckCreate(const std::string& path);
  std::shared_ptr<Inode> NewInode();
  // Where the links at `path` lead, as the system follows them: through links below, up to a
  // name the layer holds (none of which is a link) or that is no link below.
  std::string LinkEnd(const std::string& path);
  // Where `path` leads when its links end at a name that the layer holds; else `path` itself,
  // which the platform below follows as the system would.
  std::string Followed(const std::string& path);
  // Whether a symbolic link stands at `path` below, where the layer holds nothing.
  bool IsLinkBelow(const std::string& path);
  // Whether a folder stands at `path` in the layer's view.
  bool IsFolder(const std::string& path);
  // How many names the layer's view gives the file: one for a file below that it holds none
  // of.
  std::size_t NamesOf(const Inode* inode) const;

  // The layer's entry at `path`: nullptr when it holds none there, else the file it holds
  // (itself nullptr where it removed one).
  std::shared_ptr<Inode>* Held(const std::string& path);
  // The entry at `path`, made when the layer holds none there yet.
  std::shared_ptr<Inode>& Hold(const std::string& path);

  // Names of one folder: the file the layer holds there, or nullptr where it removed one.
  using Names = std::map<std::string, std::shared_ptr<Inode>, std::less<>>;

  // By native folder, so that a listing costs what its own folder holds.
  std::map<std::string, Names, std::less<>> folders_;
  // The temporary names the run cleared: the layer's own, never a change of what lies below.
  std::set<std::string, std::less<>> own_names_;
  // By the path below; those no longer in use are dropped from time to time.
  std::map<std::string, std::weak_ptr<Inode>, std::less<>> views_;
  std::size_t prune_views_at_ = 64;
};

}  // namespace zandrel::platform
