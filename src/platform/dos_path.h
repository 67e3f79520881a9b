// The DOS naming rules as pure functions: letter folding, separators, drive letters,
// wildcards and the choice among names that differ only in case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zandrel::platform {

// a-z to A-Z; every other byte, code page 437 letters included, stays.
char FoldChar(char c);
std::string FoldUpper(std::string_view text);
bool EqualFolded(std::string_view a, std::string_view b);

bool IsSeparator(char c);  // '\' or '/'
bool HasWildcard(std::string_view text);
// DOS wildcards over one name: '*' any run of characters, '?' any one; case ignored.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// A name inside a folder: no separator, colon or wildcard, and not "." or "..".
bool IsPlainName(std::string_view name);

struct DosPath {
  std::optional<char> drive;  // upper case
  bool absolute = false;      // began with a separator (after the drive)
  std::vector<std::string> components;
  bool ends_in_separator = false;
};
DosPath ParseDosPath(std::string_view path);

// The components of a native ('/'-separated) path; empty ones are dropped.
std::vector<std::string> SplitNativePath(std::string_view path);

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

}  // namespace zandrel::platform
