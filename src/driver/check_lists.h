// zandrel --check's look at an area's directory file: what a run meets in it, and whether the
// update may write what it writes beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dos/dos_files.h"
#include "driver/config_lint.h"

namespace zandrel {

// The state of `dir_file`, area `area`'s directory file on configuration line `line`, as the
// check shows it after the file's name (", not there"; " = PATH, 12 records"); each thing that
// stands in a run's way is added to `problems`.
std::string ExamineDirFile(dos::DosFiles& files, const std::string& area,
                           const std::string& dir_file, std::size_t line,
                           std::vector<ConfigProblem>& problems);

}  // namespace zandrel
