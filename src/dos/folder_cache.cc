// Folder listings by native folder, kept current by the program's own changes.
#include "dos/folder_cache.h"

#include <span>
#include <string_view>
#include <utility>

#include "dos/dos_path.h"

namespace zandrel::dos {
namespace {

using platform::NativeEntry;

// An existing file opened for writing changes what its folder's listing says (its size and
// date) only once something is written to it: a directory file opened for reading and writing
// and only read must not make its entry be read again.
class WriteNotingFile : public FileHandle {
 public:
  WriteNotingFile(std::unique_ptr<FileHandle> file,
                  std::shared_ptr<std::vector<std::string>> written, std::vector<std::string> names)
      : file_(std::move(file)), written_(std::move(written)), names_(std::move(names)) {}

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    return file_->ReadAt(offset, out, got);
  }
  bool ReadsConcurrently() const override { return file_->ReadsConcurrently(); }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override {
    NoteWrite();
    return file_->WriteAt(offset, in, written);
  }
  Status CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length, std::uint64_t at,
                  std::uint64_t& copied) override {
    NoteWrite();
    return file_->CopyFrom(source, from, length, at, copied);
  }
  FileHandle* Wrapped() override { return file_.get(); }
  Status GetSize(std::uint64_t& size) override { return file_->GetSize(size); }
  Status Truncate(std::uint64_t size) override {
    NoteWrite();
    return file_->Truncate(size);
  }
  Status Sync() override { return file_->Sync(); }
  Status Close() override { return file_->Close(); }

 private:
  void NoteWrite() {
    if (noted_) return;
    noted_ = true;
    written_->insert(written_->end(), names_.begin(), names_.end());
  }

  std::unique_ptr<FileHandle> file_;
  std::shared_ptr<std::vector<std::string>> written_;
  std::vector<std::string> names_;  // native paths: the name written and the link's, if any
  bool noted_ = false;
};

}  // namespace

FolderCache::FolderCache(Platform& platform)
    : platform_(platform), written_names_(std::make_shared<std::vector<std::string>>()) {}

void FolderCache::TakeWrittenNames() {
  if (written_names_->empty()) return;
  const std::vector<std::string> written = std::move(*written_names_);
  written_names_->clear();
  for (const std::string& native : written) Note(native, true);
}

FolderListing* FolderCache::Listing(const std::string& native_folder, Status& error) {
  error = platform::kOk;
  TakeWrittenNames();
  if (const auto it = listings_.find(native_folder); it != listings_.end()) return &it->second;
  std::vector<NativeEntry> entries;
  error = platform_.ListFolder(native_folder, entries);
  if (error) return nullptr;
  // An entry is read when it is first asked about.
  FolderListing::Reader read = [this, native_folder](NativeEntry& entry) {
    return platform_.ReadEntry(native_folder, entry).ok();
  };
  return &listings_.emplace(native_folder, FolderListing(std::move(entries), std::move(read)))
              .first->second;
}

void FolderCache::Forget(const std::string& native_folder) {
  listings_.erase(native_folder);
  ++version_;
}

void FolderCache::Note(const std::string& native, bool present) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return;
  const auto it = listings_.find(FolderOfNative(native));
  if (it == listings_.end()) return;
  ++version_;  // the name may have been a folder of a walk
  const std::string_view name = std::string_view(native).substr(slash + 1);
  if (present) {
    it->second.Changed(name);
  } else {
    it->second.Removed(name);
  }
}

void FolderCache::NoteOutcome(const Status& error, const std::vector<std::string>& natives,
                              bool present) {
  for (const std::string& native : natives) {
    if (error.ok()) {
      Note(native, present);
    } else {
      Forget(FolderOfNative(native));
    }
  }
}

bool FolderCache::MayHold(const std::string& native) const {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return true;
  const auto it = listings_.find(FolderOfNative(native));
  if (it == listings_.end()) return true;
  // Names written since the listing was read are noted only when it is next asked for.
  for (const std::string& written : *written_names_) {
    if (written == native) return true;
  }
  return it->second.Lists(std::string_view(native).substr(slash + 1));
}

std::unique_ptr<FileHandle> FolderCache::NotingWrites(std::unique_ptr<FileHandle> file,
                                                      std::vector<std::string> names) {
  return std::make_unique<WriteNotingFile>(std::move(file), written_names_, std::move(names));
}

}  // namespace zandrel::dos
