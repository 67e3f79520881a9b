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
// found by name among the arbitrary old records.
inline std::string CheckDirUpdateByName(std::string_view input) {
  return CheckDirUpdate(input, true);
}

}  // namespace zandrel::testing
