// The folder listings a run has read, by native folder, kept current by the changes the
// program itself makes, so that a name is looked up in memory, not asked of the system again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/folder_listing.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::FileHandle;
using platform::Platform;
using platform::Status;

class FolderCache {
 public:
  explicit FolderCache(Platform& platform);

  // The listing of `native_folder`, read when first asked about; nullptr with the failure in
  // `error` (kPathNotFound for a missing folder).
  FolderListing* Listing(const std::string& native_folder, Status& error);
  // The listing is read anew when next asked about: another run may have changed the folder.
  void Forget(const std::string& native_folder);
  // The program made or changed the name `native` (`present`), or removed it.
  void Note(const std::string& native, bool present);
  // Note for each name after a change that ended with `error`; a failed change forgets the
  // folders instead, as what it left behind is not known.
  void NoteOutcome(const Status& error, const std::vector<std::string>& natives, bool present);
  // Whether the folder of `native` may hold its name: false only when its listing is held and
  // lists no entry spelled so, in which case nothing need be asked of the system about it.
  bool MayHold(const std::string& native) const;
  // An existing file opened for writing: its names' entries (`names`) are read again once it
  // has been written, not when it is only read.
  std::unique_ptr<FileHandle> NotingWrites(std::unique_ptr<FileHandle> file,
                                           std::vector<std::string> names);
  // Grows with every change to a listing: what was found by walking the listings before is
  // good while it stays the same.
  std::uint64_t version() const { return version_; }

 private:
  void TakeWrittenNames();

  Platform& platform_;
  std::map<std::string, FolderListing> listings_;
  // Native names of existing files that were opened for writing and then written. Shared with
  // the open files, which may outlive this object.
  std::shared_ptr<std::vector<std::string>> written_names_;
  std::uint64_t version_ = 0;
};

}  // namespace zandrel::dos
