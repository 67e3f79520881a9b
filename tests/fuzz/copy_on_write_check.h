// The dry run's copy-on-write platform against the platform it stands for, on random scripts
// of file operations.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input chooses a tree of files, read-only files, symbolic links and FIFOs, then a script
// of operations on names in and around it. Returns the first difference between the layer and
// the file system it stands for, or a change below the layer; "" when there is none.
std::string CheckCopyOnWrite(std::string_view input);

}  // namespace zandrel::testing
