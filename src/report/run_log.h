// The run log's begin and end lines and the clock and date texts they carry.
#pragma once

#include <string>

#include "common/run_context.h"
#include "platform/platform.h"

namespace zandrel {

// The empty line and the begin line, then a "* Not locked: " line for each file used without
// its lock (run.unlocked).
void LogBeginRun(RunContext& run);
// Appends the end line and closes the run log.
void LogEndRun(RunContext& run);

std::string ClockText(platform::Platform& platform);     // "HH:MM:SS "
std::string LongDateText(platform::Platform& platform);  // "Tuesday, March 5, 1996"

}  // namespace zandrel
