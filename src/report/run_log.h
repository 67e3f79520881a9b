// The run log's whole life: opened for appending from the LOG line, its lines written as they
// come, the begin and end lines with the clock and date texts, the lines of a run that did not
// complete, and the close. The run keeps the open log (RunContext::RunLog and LogEnabled).
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel {

// Opens the log that run.settings.LogPath names (nothing when there is no LOG line), under its
// own lock unless it is the configuration file itself: appended to, else created in
// `spelling`, the path as the LOG line writes it. A log that cannot be opened is said in the
// configuration window, and the run goes on without one (LogEnabled false).
void OpenRunLog(RunContext& run, std::string_view spelling);

// Writes one line to the run log while it is open; every line reaches the file at once. Runs
// that share the log take turns by its lock, one line each: a line is written whole or not at
// all (a write that a full disk cuts short is taken back before the failure ends the run), so
// that no line of another run is glued to a part of it. Another run's line is waited for
// unseen for a second, a longer hold as any lock is. Control bytes, which only data (a
// description, a name) can bring, are written in caret notation, so that showing the log
// cannot send a ticket's escape sequences to a terminal.
void LogLine(RunContext& run, std::string_view line);
// Holds the log's turn across the lines of one event that come one by one (a group's records),
// so that its lock is taken once for them all; each line is still written at once, whole or
// not at all. Other runs' lines wait for it, so nothing may be waited for while it is held.
// Taken as a line's turn is (failure 32 when another run keeps the log too long); nothing
// without a locked log.
class LogEventTurn {
 public:
  explicit LogEventTurn(RunContext& run);
  ~LogEventTurn();
  LogEventTurn(const LogEventTurn&) = delete;
  LogEventTurn& operator=(const LogEventTurn&) = delete;

 private:
  RunContext& run_;
  bool owned_ = false;
};

// A line with each control byte as a caret and a letter: 0x1B as "^[", 0x01 as "^A", 0x7F
// as "^?".
std::string CaretNotation(std::string_view line);
// LogLine for the ends of the run: a failure to write the line is ignored, as the run is
// already ending for a reason of its own, and a line whose turn does not come within the
// unseen wait is left out.
void LogLineQuietly(RunContext& run, std::string_view line) noexcept;

// The empty line and the begin line, then a "* Not locked: " line for each file used without
// its lock (run.unlocked), in one turn.
void LogBeginRun(RunContext& run);
// Appends the end line and closes the run log.
void LogEndRun(RunContext& run);

// The last line of a run that the break key (or TERM or HUP) stopped.
void LogRunBrokenOff(RunContext& run) noexcept;
// The lines of a failed run: "* " and `report`, the failure report's text as standard output
// shows it (without its line end), then, for a file operation's failure, the file and the
// system's words, in one write: both or neither. Written without allocating where it can: the
// failure may be that memory ran out. A failure to write them is ignored: the report on
// standard output says it all.
void LogFailure(RunContext& run, std::string_view report,
                const platform::RunFailed& failed) noexcept;

// Closes the run log, if open; a failure while closing is ignored (the ends of the run).
void CloseLogQuietly(RunContext& run) noexcept;

std::string ClockText(platform::Platform& platform);     // "HH:MM:SS "
std::string LongDateText(platform::Platform& platform);  // "Tuesday, March 5, 1996"

}  // namespace zandrel
