// The stop of the run with an exit code, carried to the one place where every run ends.
#pragma once

namespace zandrel {

// Thrown by StopRun; the phase has already written its messages and "Errorlevel = N".
// Not a std::exception, so that no generic handler can swallow it.
struct RunStopped {
  int exit_code;
};

inline constexpr int kBreakExitCode = 255;

[[noreturn]] inline void StopRun(int exit_code) { throw RunStopped{exit_code}; }

}  // namespace zandrel
