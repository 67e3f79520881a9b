// A run context over the in-memory platform with a console whose output is recorded, and
// helpers that catch the two early ends of a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/run_context.h"
#include "common/run_end.h"
#include "dos/dos_files.h"
#include "platform/failure.h"
#include "platform/terminal.h"
#include "support/memory_platform.h"

namespace zandrel::testing {

// Keeps the transcript as the raw code page 437 bytes that the console was given.
class RecordingDisplay : public platform::Display {
 public:
  void Text(std::string_view text) override { transcript += text; }
  void LineEnd() override { transcript += '\n'; }
  void Changed(const platform::ScreenCells&) override {}
  void Show(const platform::ScreenCells&) override { ++shown; }
  void Finish(const platform::ScreenCells&) override {}

  std::string transcript;
  int shown = 0;  // pauses announced by Console::Show
};

struct TestRun {
  explicit TestRun(std::vector<std::string> args = {}) : run(files, console, std::move(args)) {}

  const std::string& Transcript() const { return display.transcript; }

  MemoryPlatform fs;
  dos::DosFiles files{fs};
  RecordingDisplay display;
  Console console{display};
  RunContext run;
};

// The failure number with which `body` ended the run, or 0 when it returned.
template <typename Body>
int FailureNumberOf(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const platform::RunFailed& failure) {
    return failure.failure_number;
  }
  return 0;
}

// The exit code with which `body` stopped the run, or nullopt when it returned.
template <typename Body>
std::optional<int> StopCodeOf(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const RunStopped& stop) {
    return stop.exit_code;
  }
  return std::nullopt;
}

}  // namespace zandrel::testing
