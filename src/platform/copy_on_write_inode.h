// What the dry run's layer and its open files share: the file the layer holds (its pages and its
// references to files below) and the names of paths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/copy_on_write_platform.h"
#include "platform/platform.h"

namespace zandrel::platform {
namespace layer {

// Written bytes are held in pages of at most this size: a file grows without being copied,
// and a write to a file below takes only the pages it touches into memory.
inline constexpr std::size_t kPageSize = 64 * 1024;

// Makes `page` `length` bytes long, the new ones zero; room grows by doubling up to a page.
inline void Extend(std::vector<std::uint8_t>& page, std::size_t length) {
  if (length > page.capacity()) {
    page.reserve(std::min(kPageSize, std::max(length, 2 * page.capacity())));
  }
  page.resize(length);
}

inline std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return (slash == 0 || slash == std::string::npos) ? "/" : path.substr(0, slash);
}

inline std::string NameOf(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

inline std::string Join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

inline DosDate DateOf(const CalendarDate& today) { return {today.year, today.month, today.day}; }

}  // namespace layer

struct CopyOnWritePlatform::Inode {
  // A range of the file that a copy took from a file below: its bytes are those of the file at
  // `path` below from `offset` on, read when asked for (zeros for an empty path).
  struct Reference {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  using References = std::map<std::uint64_t, Reference>;

  // The file below that this one reads from: until the first write all of it, its size too;
  // from then on its first `below_length` bytes, wherever neither a page nor a reference holds
  // them. Empty for a file the run made or emptied.
  std::optional<std::string> below;
  bool written = false;
  std::uint64_t size = 0;          // once written
  std::uint64_t below_length = 0;  // once written; never more than `size`
  // By offset / layer::kPageSize; an empty one is not held. A held page holds every byte of the
  // file in its range: layer::kPageSize of them, fewer in the last page, so that a small file takes
  // little room.
  std::vector<std::vector<std::uint8_t>> pages;
  // By their offset in this file, where no page is held: ranges copied from files below, which
  // cost no memory. They never overlap and end within `size`.
  References references;
  // What opening it for writing meets, its permissions; of a file below, asked for when first
  // needed.
  std::optional<Status> write_error;
  DosDate date;

  bool Holds(std::size_t page) const { return page < pages.size() && !pages[page].empty(); }
  // How many bytes of the file lie in `page` at `file_size`.
  static std::size_t PageLength(std::size_t page, std::uint64_t file_size) {
    const std::uint64_t at = page * std::uint64_t{layer::kPageSize};
    return file_size <= at ? 0
                           : static_cast<std::size_t>(
                                 std::min<std::uint64_t>(layer::kPageSize, file_size - at));
  }
  // The file made `length` bytes long: the bytes added are zero, those cut are gone.
  void Resize(std::uint64_t length) {
    if (length < size) {
      pages.resize(std::min(pages.size(), static_cast<std::size_t>((length + layer::kPageSize - 1) /
                                                                   layer::kPageSize)));
      below_length = std::min(below_length, length);
      Unreference(length, size);
    }
    // The page where the file ends now or ended before: only it can change its length.
    if (const std::uint64_t end = std::min(size, length); end > 0) {
      const std::size_t last = static_cast<std::size_t>((end - 1) / layer::kPageSize);
      if (Holds(last)) layer::Extend(pages[last], PageLength(last, length));
    }
    size = length;
  }
  // The reference that holds `offset`, else the first after it.
  References::const_iterator ReferenceAt(std::uint64_t offset) const {
    auto at = references.upper_bound(offset);
    if (at != references.begin()) {
      const auto before = std::prev(at);
      if (before->first + before->second.length > offset) return before;
    }
    return at;
  }
  // No reference holds [start, end) any more.
  void Unreference(std::uint64_t start, std::uint64_t end) {
    auto at = references.lower_bound(start);
    if (at != references.begin()) {
      Reference& before = std::prev(at)->second;
      const std::uint64_t before_at = std::prev(at)->first;
      if (before_at + before.length > end) {
        // Cut in two.
        Reference tail = before;
        tail.offset += end - before_at;
        tail.length = before_at + before.length - end;
        references.emplace(end, std::move(tail));
      }
      before.length = std::min(before.length, start - before_at);
    }
    while (at != references.end() && at->first < end) {
      const std::uint64_t ends_at = at->first + at->second.length;
      if (ends_at > end) {
        Reference tail = at->second;
        tail.offset += end - at->first;
        tail.length = ends_at - end;
        references.erase(at);
        references.emplace(end, std::move(tail));
        break;
      }
      at = references.erase(at);
    }
  }
  // [at, at + reference.length) held by `reference` from now on, one with the reference before
  // it when it goes on from there.
  void Refer(std::uint64_t at, Reference reference) {
    Unreference(at, at + reference.length);
    const auto next = references.lower_bound(at);
    if (next != references.begin()) {
      const auto before = std::prev(next);
      Reference& last = before->second;
      if (before->first + last.length == at && last.path == reference.path &&
          (last.path.empty() || last.offset + last.length == reference.offset)) {
        last.length += reference.length;
        return;
      }
    }
    references.emplace(at, std::move(reference));
  }
};

namespace layer {

using Inode = CopyOnWritePlatform::Inode;
// Called with the inode at an open file's first write, so that the layer holds it from then on.
using Adopt = std::function<void(const std::shared_ptr<Inode>&)>;

// An open file of the layer over `inode` (layer_file.cc). `appending`: every write lands at the
// end of the file, whatever its offset. `below`: the file below, when it is open already.
std::unique_ptr<FileHandle> OpenLayerFile(Platform& base, std::shared_ptr<Inode> inode,
                                          bool writable, bool appending, Adopt adopt = {},
                                          std::unique_ptr<FileHandle> below = {});

}  // namespace layer
}  // namespace zandrel::platform
