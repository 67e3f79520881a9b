// The run: banner, windows, colours and the phases in their order, and the one place where
// every run ends.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/run_context.h"
#include "platform/copy_on_write_platform.h"
#include "platform/platform.h"

namespace zandrel {

void ShowBanner(Console& console);
// The phases of one run, from the screen's clear to the end line. Ends by returning (exit code
// 0) or by RunStopped or RunFailed.
void RunPhases(RunContext& run);

// What the command line asks of a run beyond the run itself.
struct RunRequest {
  // A dry run: the layer that the run's files go through, whose changes are listed at the end.
  platform::CopyOnWritePlatform* dry_run = nullptr;
  // --report FILE: the native path, written through `report_platform` (the real one, also in
  // a dry run), with the local times that `timestamp` gives (ISO 8601 with offset).
  std::optional<std::string> report_path;
  platform::Platform* report_platform = nullptr;
  std::function<std::string()> timestamp;
  // The signal that stopped the run, as the report names it; empty (or no function) for none.
  std::function<std::string_view()> break_signal;
};

// Runs the phases and turns every way a run ends into its exit code. After the run log is
// closed and the final screen shown, `out` (standard output) gets the dry run's list and then
// the failure report; the run report is written last. A report that cannot be written ends
// the program as a failure does, unless the run itself failed.
int RunProgram(RunContext& run, std::FILE* out, const RunRequest& request = {});

}  // namespace zandrel
