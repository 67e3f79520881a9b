// The run report of --report: JSON Lines for the batch step after the run, which moves
// exactly the tickets whose files were added and leaves the others for the next run.
#pragma once

#include <optional>
#include <string>

#include "common/run_context.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel {

// How a run ended.
struct RunEnd {
  int exit_code = 0;
  std::optional<platform::RunFailed> failure;
  std::string signal;  // "INT", "TERM" or "HUP" when one stopped the run, else empty
};

struct ReportTimes {
  std::string started;  // local time, ISO 8601 with offset
  std::string ended;
};

// The report's lines: one object per ticket and description file the scan found, one per
// entry the readers made (the dropped ones too) in the order they were made, and the end.
std::string RunReportText(const RunContext& run, const RunEnd& end, bool dry_run,
                          const ReportTimes& times);

// Writes `text` to the native `path` in one step: a temporary file beside it, created new,
// complete and flushed, then renamed over it. On a failure neither a partial file nor the
// report of an earlier run is left at `path`, as far as the system lets it be removed.
std::optional<platform::RunFailed> WriteReportFile(platform::Platform& platform,
                                                   const std::string& path,
                                                   const std::string& text);

}  // namespace zandrel
