// The run: banner, windows, colours and the phases in their order, and the one place where
// every run ends.
#pragma once

#include <cstdio>

#include "common/console.h"
#include "common/run_context.h"

namespace zandrel {

void ShowBanner(Console& console);
// The phases of one run, from the screen's clear to the end line. Ends by returning (exit code
// 0) or by RunStopped or RunFailed.
void RunPhases(RunContext& run);
// Runs the phases and turns every way a run ends into its exit code: the failure report goes
// to `report` (standard output), after the run log is closed and the final screen shown.
int RunProgram(RunContext& run, std::FILE* report);

}  // namespace zandrel
