// A folder's entries, indexed by their upper-cased names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zandrel::dos {

using platform::NativeEntry;

// A folder's entries with an index of their upper-cased names (a hash table of positions), so
// that a look-up does not pass over the whole folder. An entry that the listing gave by name only
// is read when it is first asked about; one that cannot be read is not in the folder.
class FolderListing {
 public:
  // Completes an entry given by name only; false when it cannot be read.
  using Reader = std::function<bool(NativeEntry&)>;

  FolderListing(std::vector<NativeEntry> entries, Reader read);

  // The entry that `name` means: the one spelled exactly so, else the first in byte order of
  // those equal but for case; nullptr when there is none.
  const NativeEntry* Pick(std::string_view name);
  // The entries whose names `accept` takes, in ascending order of the upper-cased names, ties
  // in byte order of the names.
  std::vector<const NativeEntry*> Select(const std::function<bool(std::string_view)>& accept);

 private:
  bool Present(std::size_t at);

  std::vector<NativeEntry> entries_;
  std::vector<bool> gone_;  // could not be read
  // Position + 1 of an entry, 0 for none; open addressing, at most half full.
  std::vector<std::uint32_t> slots_;
  Reader read_;
};

}  // namespace zandrel::dos
