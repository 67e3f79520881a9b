// A platform that hands every call to another one: the base of a layer that changes only some
// of them (the dry run's copy-on-write layer, the tests' fault platforms).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zandrel::platform {

// Forwards each virtual call unchanged to the platform given at construction, so a derived layer
// overrides just the calls it wants to change and reaches the original behaviour through target().
// Control passes one way: when the platform below calls its own methods, those calls do not come
// back up to the layer's overrides. The wrapper adds no state beyond the reference, and statuses
// and out-parameters return exactly as the target set them.
class PlatformWrapper : public Platform {
 public:
  // Keeps a reference and takes no ownership: the target must outlive the wrapper.
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  // The platform below, which every call not overridden reaches.
  Platform& target() { return target_; }

  Status ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override {
    return target_.ListFolder(folder, out);
  }
  Status ReadEntry(const std::string& folder, NativeEntry& entry) override {
    return target_.ReadEntry(folder, entry);
  }
  // The handle comes straight from the target, so reads and writes on it bypass this layer. A
  // layer that changes them has to override Open and wrap the handle.
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) override {
    return target_.Open(path, mode, out);
  }
  Status ReadLink(const std::string& path, LinkInfo& out) override {
    return target_.ReadLink(path, out);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  Status Remove(const std::string& path) override { return target_.Remove(path); }
  // C++ takes a default argument from the static type of the call, so this one serves calls made
  // through a PlatformWrapper; the value is then passed on explicitly.
  Status ClearTemporaryName(const std::string& path, bool listed = true) override {
    return target_.ClearTemporaryName(path, listed);
  }
  Status CheckWrite(const std::string& path) override { return target_.CheckWrite(path); }
  Status ReadableByEveryone(const std::string& path, bool& out) override {
    return target_.ReadableByEveryone(path, out);
  }
  std::uint32_t UserId() override { return target_.UserId(); }
  // As with Open, the lock handed out is the target's own: a later Release or Retake does not pass
  // through here.
  Status Lock(const std::string& path, std::chrono::milliseconds wait,
              std::unique_ptr<HeldLock>& out, LockKind kind = LockKind::kOwnRuns) override {
    return target_.Lock(path, wait, out, kind);
  }
  Status LockName(const std::string& path, std::chrono::milliseconds wait,
                  std::unique_ptr<HeldLock>& out) override {
    return target_.LockName(path, wait, out);
  }
  ProcessName ThisProcess() override { return target_.ThisProcess(); }
  bool ProcessGone(std::uint64_t id) override { return target_.ProcessGone(id); }
  bool Pause(std::chrono::milliseconds time) override { return target_.Pause(time); }
  Status FolderKeyOf(const std::string& folder, FolderKey& out) override {
    return target_.FolderKeyOf(folder, out);
  }
  std::string CurrentFolder() override { return target_.CurrentFolder(); }
  std::string ProgramPath() override { return target_.ProgramPath(); }
  TimeOfDay Clock() override { return target_.Clock(); }
  CalendarDate Today() override { return target_.Today(); }
  Status Link(const std::string& existing, const std::string& name) override {
    return target_.Link(existing, name);
  }
  Status SyncFolder(const std::string& folder) override { return target_.SyncFolder(folder); }

 private:
  Platform& target_;
};

}  // namespace zandrel::platform
