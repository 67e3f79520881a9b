/*
 * Filters run-log lines through caret notation before writing and flushing them, with variants for
 * a run that is already ending.
 */
#include "common/run_context.h"

#include <algorithm>
#include <new>
#include <string>

namespace zandrel {
namespace {

// Without the cast, a signed char would make bytes from 0x80 up negative and so count as controls.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string CaretNotation(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    if (!IsControl(c)) {
      out += c;
      continue;
    }
    out += '^';
    // Adding 0x40 turns 0x1B into 0x5B, "["; 0x7F would leave ASCII, hence its own case.
    out += c == 0x7F ? '?' : static_cast<char>(c + '@');
  }
  return out;
}

void LogLine(RunContext& run, std::string_view line) {
  if (!run.LogEnabled || !run.RunLog) return;
  if (std::none_of(line.begin(), line.end(), IsControl)) {
    run.RunLog->WriteLine(line);
  } else {
    run.RunLog->WriteLine(CaretNotation(line));
  }
  run.RunLog->Flush();
}

// Any other exception type would hit noexcept and terminate the process.
void LogLineQuietly(RunContext& run, std::string_view line) noexcept {
  try {
    LogLine(run, line);
  } catch (const platform::RunFailed&) {
  } catch (const std::bad_alloc&) {
  }
}

void CloseLogQuietly(RunContext& run) noexcept {
  if (run.RunLog) run.RunLog->CloseQuietly();
  run.RunLog.reset();
  run.LogEnabled = false;
}

}  // namespace zandrel
