// Finding and reading the configuration file, the global settings and the run log's opening.
#pragma once

#include <string>

#include "common/run_context.h"

namespace zandrel {

// Removes the blanks at the start of a line and turns a-z into A-Z, in place.
void NormaliseLine(std::string& line);

// The configuration phase: fills run.settings and the drive table, keeps the configuration's
// lines in run.config_file, opens the run log. Stops the run with exit code 1, 2 or 3.
void LoadConfiguration(RunContext& run);

}  // namespace zandrel
