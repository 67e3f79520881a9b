// The POSIX platform against its in-memory twin, on random scripts of file operations in a
// scratch folder.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input chooses a tree of files, read-only files and symbolic links, made on the disk in a
// fresh folder under the system's temporary folder and in memory, then a script of operations
// on names in and around it, run on both. Returns the first difference in their answers or in
// the files at the end; "" when there is none. The folder is removed afterwards.
std::string CheckPosixPlatform(std::string_view input);

}  // namespace zandrel::testing
