// What a dry run would have changed, listed on standard output at its end.
#pragma once

#include <cstdio>

#include "common/run_context.h"
#include "platform/copy_on_write_platform.h"

namespace zandrel {

// Lists every file that the run wrote to `layer`: each directory file with its new records
// and its new record count, each backup, TEMP.OUT, the run log's new lines, and any other
// file. UTF-8, lines ending in "\n".
void WriteDryRunSummary(RunContext& run, platform::CopyOnWritePlatform& layer, std::FILE* out);

}  // namespace zandrel
