// The platform on a POSIX system: folders, files with positional I/O, the clock and the
// program's own path, with every errno turned into a failure in one place (posix_errors.cc).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zandrel::platform {

// Whether a failed call was reading or writing: EIO and a full disk mean different failures.
// A hard link is a write whose refusal by the file system (EPERM, EOPNOTSUPP, EXDEV, EMLINK,
// ENOSYS) gives kCannotLink.
enum class IoDirection { kReading, kWriting, kLinking };

// The failure for errno `error` from an operation on `path` (native), with the system's words
// for it. ENOENT is "file not found" when the folder holding the last component exists, else
// "path not found".
Status FailureFromErrno(int error, IoDirection direction, const std::string& path = {});

// The local time now as ISO 8601 with the offset from UTC: "2026-12-24T09:41:15+01:00".
std::string LocalTimestamp();

class PosixPlatform : public Platform {
 public:
  // `argv0` is used for the program's path only where the system cannot tell it.
  explicit PosixPlatform(std::string argv0 = {});

  Status ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override;
  Status ReadEntry(const std::string& folder, NativeEntry& entry) override;
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) override;
  Status ReadLink(const std::string& path, LinkInfo& out) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status CheckWrite(const std::string& path) override;
  Status ReadableByEveryone(const std::string& path, bool& out) override;
  Status Link(const std::string& existing, const std::string& name) override;
  Status SyncFolder(const std::string& folder) override;
  std::uint32_t UserId() override;
  Status Lock(const std::string& path, std::chrono::milliseconds wait,
              std::unique_ptr<HeldLock>& out, LockKind kind = LockKind::kOwnRuns) override;
  // A read lock of one byte of the name's folder, at an offset given by the name: such locks
  // never meet a folder's flock, and a folder opened read-only takes them.
  Status LockName(const std::string& path, std::chrono::milliseconds wait,
                  std::unique_ptr<HeldLock>& out) override;
  Status FolderKeyOf(const std::string& folder, FolderKey& out) override;
  ProcessName ThisProcess() override;
  bool ProcessGone(std::uint64_t id) override;
  bool Pause(std::chrono::milliseconds time) override;
  std::string CurrentFolder() override;
  std::string ProgramPath() override;
  TimeOfDay Clock() override;
  CalendarDate Today() override;

 private:
  std::string argv0_;
};

}  // namespace zandrel::platform
