// A folder's entries, indexed by their upper-cased names, and kept current by the changes
// the program itself makes to the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zandrel::dos {

using platform::NativeEntry;

// A folder's entries with an index of their upper-cased names (a hash table of positions), so
// that a look-up does not pass over the whole folder. An entry that the listing gave by name only
// is read when it is first asked about; one that cannot be read is not in the folder, until a
// later read succeeds.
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

  // Whether an entry spelled exactly `name` stands in the folder, whether or not it can be
  // read (a link that leads nowhere is listed too).
  bool Lists(std::string_view name) const;

  // The program made or changed the entry spelled exactly `name` (created, renamed or linked
  // to it, or wrote the file): it is there, and its size and date are read when next asked.
  void Changed(std::string_view name);
  // The program removed the entry spelled exactly `name`, or renamed it away.
  void Removed(std::string_view name);

 private:
  bool Present(std::size_t at);
  // Position of the entry spelled exactly `name`, present or not; npos when there is none.
  std::size_t Find(std::string_view name) const;
  void Index(std::size_t at);

  std::vector<NativeEntry> entries_;
  std::vector<bool> gone_;  // removed by the program
  // Position + 1 of an entry, 0 for none; open addressing, at most half full.
  std::vector<std::uint32_t> slots_;
  Reader read_;
};

}  // namespace zandrel::dos
