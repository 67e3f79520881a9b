// Inserting the new records at the top of each area's directory file.
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"

namespace zandrel {

void UpdateDirFiles(RunContext& run);
// The backup of a directory file: its ".DIR" extension replaced by ".BAK".
std::string BackupName(std::string_view dir_file);

}  // namespace zandrel
