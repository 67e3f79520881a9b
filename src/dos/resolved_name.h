// A DOS path resolved against the file system, as searches and look-ups hand it back: callers
// pass it on, so that no name is looked up again from a string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_path.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::DosDate;

// One entry found by a directory search, or a name resolved to where a file of it is or would
// be made.
struct ResolvedName {
  // Absolute; every existing component in the file system's spelling, a missing last one as
  // it is to be made.
  std::string native;
  bool exists = false;  // when it was resolved
  bool is_folder = false;
  std::uint32_t size = 0;  // 0 for a folder
  DosDate date;

  // The last component as the file system spells it (or as it is to be made).
  std::string_view name() const {
    const std::size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? std::string_view(native)
                                      : std::string_view(native).substr(slash + 1);
  }
  // The native folder that holds it.
  std::string folder() const { return FolderOfNative(native); }

  // Where a write to it goes after the links that stand there (DosFiles::WriteTarget), once
  // asked for: a name is written through its links the same way every time a run writes it.
  mutable std::optional<std::string> write_target = {};
};

// The entries of a search are resolved names.
using DirEntry = ResolvedName;

}  // namespace zandrel::dos
