// The platform on a POSIX system: folders, files with positional I/O, the clock and the
// program's own path, with every errno turned into a failure number in one place.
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

// The failure number for errno `error` from an operation on `path` (native). ENOENT is "file
// not found" when the folder holding the last component exists, else "path not found".
ErrorNumber FailureFromErrno(int error, IoDirection direction, const std::string& path = {});

// The local time now as ISO 8601 with the offset from UTC: "2026-12-24T09:41:15+01:00".
std::string LocalTimestamp();

class PosixPlatform : public Platform {
 public:
  // `argv0` is used for the program's path only where the system cannot tell it.
  explicit PosixPlatform(std::string argv0 = {});

  ErrorNumber ListFolder(const std::string& folder, std::vector<NativeEntry>& out) override;
  ErrorNumber ReadEntry(const std::string& folder, NativeEntry& entry) override;
  ErrorNumber Open(const std::string& path, OpenMode mode,
                   std::unique_ptr<FileHandle>& out) override;
  ErrorNumber OpenRegular(const std::string& path, std::unique_ptr<FileHandle>& out) override;
  ErrorNumber ReadLink(const std::string& path, LinkInfo& out) override;
  ErrorNumber Rename(const std::string& from, const std::string& to) override;
  ErrorNumber Remove(const std::string& path) override;
  ErrorNumber CheckWrite(const std::string& path) override;
  ErrorNumber Link(const std::string& existing, const std::string& name) override;
  ErrorNumber SyncFolder(const std::string& folder) override;
  std::uint32_t UserId() override;
  ErrorNumber Lock(const std::string& path, LockScope scope, std::chrono::milliseconds wait,
                   std::unique_ptr<HeldLock>& out) override;
  ErrorNumber HoldingFolderKey(const std::string& path, FolderKey& out) override;
  std::string CurrentFolder() override;
  std::string ProgramPath() override;
  TimeOfDay Clock() override;
  CalendarDate Today() override;
  std::string FailureReason(ErrorNumber error) override;

 private:
  std::string argv0_;
};

}  // namespace zandrel::platform
