// Finding and reading the configuration file, the global settings and the run log's opening.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/run_context.h"

namespace zandrel {

// Removes the blanks at the start of a line and turns a-z into A-Z, in place.
void NormaliseLine(std::string& line);

// The value of a VERIFY line, normalised and without its comment ("VERIFY YES"): true for YES,
// false for NO; nullopt for any other value, which stops a run. nullopt too for a line that is
// no VERIFY line (see IsVerifyLine).
std::optional<bool> VerifyValue(std::string_view line);
// Whether a normalised line is a VERIFY line: the key and a blank.
bool IsVerifyLine(std::string_view line);

// The configuration phase: fills run.settings and the drive table, keeps the configuration's
// lines in run.config_file, opens the run log. Stops the run with exit code 1, 2 or 3.
void LoadConfiguration(RunContext& run);

}  // namespace zandrel
