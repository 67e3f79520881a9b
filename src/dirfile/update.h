// Inserting the new records at the top of each area's directory file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/locks.h"
#include "common/run_context.h"

namespace zandrel {

// Locks the folders of the directory files it will replace, and those of `also_locked` (the
// announcement), before the first change, all in one order (LockFolders), and leaves the locks
// in run.folder_locks for the caller to release once the announcement is in place.
void UpdateDirFiles(RunContext& run, const std::vector<FolderToLock>& also_locked = {});

}  // namespace zandrel
