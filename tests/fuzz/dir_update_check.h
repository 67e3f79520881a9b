// The directory update of one area on an arbitrary old directory file.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input's first byte chooses the number of new entries (1-3) and the setting around them
// (an unresolved group before, a group with a missing directory file after, the directory
// file's spelling, an old backup, the log, a file system without hard links); the rest is the
// old directory file. Returns the first property broken, or "".
std::string CheckDirUpdate(std::string_view input, bool replace_name = false);
// The same with REPLACE NAME: the new files already listed, or the old records they replace,
// found by name among the arbitrary old records. A second byte puts a second entry of the
// first one's name after or before the group, and grows a whole old file, by records of names
// of their own and its own records again, to a few records either side of the first, second or
// third 64 KiB block edge or the 16-bit count's wrap.
inline std::string CheckDirUpdateByName(std::string_view input) {
  return CheckDirUpdate(input, true);
}

}  // namespace zandrel::testing
