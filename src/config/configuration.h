// Finding and reading the configuration file, the global settings and the run log's opening.
#pragma once

#include "common/run_context.h"

namespace zandrel {

// The configuration phase: fills run.settings and the drive table, keeps the configuration's
// lines in run.config_file, opens the run log. Stops the run with exit code 1, 2 or 3, or 78
// for a REPLACE, VERIFY or LONGNAMES value it does not take or a PASSWORD line that gives no
// link.
void LoadConfiguration(RunContext& run);

}  // namespace zandrel
