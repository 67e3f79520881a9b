#include "common/run_context.h"

namespace zandrel {

void LogLine(RunContext& run, std::string_view line) {
  if (!run.LogEnabled || !run.RunLog) return;
  run.RunLog->WriteLine(line);
  run.RunLog->Flush();
}

void CloseLogQuietly(RunContext& run) noexcept {
  if (run.RunLog) run.RunLog->CloseQuietly();
  run.RunLog.reset();
  run.LogEnabled = false;
}

}  // namespace zandrel
