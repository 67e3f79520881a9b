// The platform of a dry run: a layer over the real platform that reads through to it until a
// path is written, and keeps everything written (new bytes, renames, removals, links) in
// memory.
// The run above sees its own writes as a real run would; nothing below is ever changed, and
// no lock is taken. The layer holds each written file once, and of a file written in part
// only the parts written: the rest is still read below.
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

namespace zandrel::platform {

class CopyOnWritePlatform : public Platform {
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
  Platform& below() { return base_; }

  ErrorNumber ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override;
  ErrorNumber ReadEntry(const std::string& folder, NativeEntry& entry) override;
  ErrorNumber Open(const std::string& path, OpenMode mode,
                   std::unique_ptr<FileHandle>& out) override;
  // A file of the layer is a regular file; others are as the platform below has them.
  ErrorNumber OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out) override;
  // The layer makes no links: a name it holds or removed is none.
  ErrorNumber ReadLink(const std::string& path, LinkInfo& out) override;
  ErrorNumber Rename(const std::string& from, const std::string& to) override;
  ErrorNumber Remove(const std::string& path) override;
  ErrorNumber ClearTemporaryName(const std::string& path) override;
  ErrorNumber CheckWrite(const std::string& path) override;
  // Takes no lock and never waits: nothing is written that another run could see, so no lock
  // file is made either (kOk and no lock, also where the file system below has no locks). Fails
  // only where a real lock would, on a name that is not there.
  ErrorNumber Lock(const std::string& path, LockScope scope, std::chrono::milliseconds wait,
                   std::unique_ptr<HeldLock>& out) override;
  ErrorNumber HoldingFolderKey(const std::string& path, FolderKey& out) override;
  ProcessName ThisProcess() override { return base_.ThisProcess(); }
  bool ProcessGone(std::uint64_t id) override { return base_.ProcessGone(id); }
  bool Pause(std::chrono::milliseconds time) override { return base_.Pause(time); }
  // The second name shares the first one's file in memory, as a hard link shares its inode.
  ErrorNumber Link(const std::string& existing, const std::string& name) override;
  // Nothing is written, so nothing is to be made durable.
  ErrorNumber SyncFolder(const std::string& folder) override;
  std::uint32_t UserId() override { return base_.UserId(); }
  std::string CurrentFolder() override { return base_.CurrentFolder(); }
  std::string ProgramPath() override { return base_.ProgramPath(); }
  TimeOfDay Clock() override { return base_.Clock(); }
  CalendarDate Today() override { return base_.Today(); }
  std::string FailureReason(ErrorNumber error) override { return base_.FailureReason(error); }

  // A file held by the layer. Public for the layer's open files only.
  struct Inode;

 private:
  // What the platform below has at `path`: an error when nothing, else whether a folder.
  ErrorNumber Probe(const std::string& path, bool& is_folder);
  // The file at `path` in the layer's view, links followed; nullptr with `error` set when there
  // is none.
  std::shared_ptr<Inode> Lookup(const std::string& path, ErrorNumber& error);
  // The one inode of the file `below` while the layer holds it at no name: every open file of
  // it reads what a write through any of them wrote.
  std::shared_ptr<Inode> ViewOf(const std::string& below);
  ErrorNumber WriteError(Inode& inode);
  // Whether a file can be made at `path` (its folder exists and takes new files).
  ErrorNumber CheckCreate(const std::string& path);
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

  Platform& base_;
  // By native folder, so that a listing costs what its own folder holds.
  std::map<std::string, Names, std::less<>> folders_;
  // The temporary names the run cleared: the layer's own, never a change of what lies below.
  std::set<std::string, std::less<>> own_names_;
  // By the path below; those no longer in use are dropped from time to time.
  std::map<std::string, std::weak_ptr<Inode>, std::less<>> views_;
  std::size_t prune_views_at_ = 64;
};

}  // namespace zandrel::platform
