// The run log: its opening, its lines, the begin and end lines with the time of day and the
// long date, the lines of a run that did not complete, and its close.
#include "report/run_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/entry_table.h"
#include "common/locks.h"
#include "common/version.h"
#include "dos/dos_files.h"
#include "platform/terminal.h"

namespace zandrel {
namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

constexpr std::array<std::string_view, 7> kDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

// Name `index` of `names`, counted from `first`; empty for a value the calendar cannot give.
template <std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, int index, int first) {
  if (index < first || index - first >= static_cast<int>(N)) return {};
  return names[static_cast<std::size_t>(index - first)];
}

// The opening, the time and the date of a begin or end line; the clock is read first.
std::string StampedLine(RunContext& run, std::string_view opening) {
  std::string line(opening);
  line += kVersion;
  line += " at ";
  line += ClockText(run.files.platform());
  line += LongDateText(run.files.platform());
  return line;
}

// How long a line waits unseen for another run's line: a run holds the log's lock for one
// write only. A longer hold is waited for as any lock is, on the screen.
constexpr std::chrono::milliseconds kUnseenTurnWait{1000};
// How often the log's lock is tried again during a wait on the screen.
constexpr std::chrono::milliseconds kTurnPoll{20};

// The rest of the run's lock wait for the log's lock, shown as a wait for any lock is; the
// break key ends it.
platform::Status WaitOnScreen(RunContext& run) {
  if (run.lock_wait <= kUnseenTurnWait) return platform::kSharingViolation;
  run.console.WriteLine("Waiting for another run: " + run.settings.LogPath.str());
  run.console.Show();
  platform::Status error = platform::kSharingViolation;
  for (auto waited = kUnseenTurnWait;
       error == platform::kSharingViolation && waited < run.lock_wait;) {
    const std::chrono::milliseconds pause = std::min(kTurnPoll, run.lock_wait - waited);
    waited += pause;
    if (!run.files.platform().Pause(pause)) {
      run.console.CheckBreak();
      break;
    }
    error = run.RunLogLock->Retake(std::chrono::milliseconds{0});
  }
  return error;
}

enum class Turn {
  kUnlocked,  // the log has no lock (any more): its lines are written as they come
  kTaken,     // its lock is held for the lines
  kMissed,    // another run kept it: the lines are left out
};

// Takes the log's lock again for the lines to come. `at_the_end`: the lines of a run that is
// ending (a failure's, a break's), written only when the turn comes within the unseen wait;
// else a wait that runs out ends the run with failure 32, as any lock's does.
Turn TakeTurn(RunContext& run, bool at_the_end) {
  if (!run.RunLogLock) return Turn::kUnlocked;
  platform::Status error = run.RunLogLock->Retake(kUnseenTurnWait);
  if (error == platform::kSharingViolation && !at_the_end) error = WaitOnScreen(run);
  if (error.ok()) return Turn::kTaken;
  if (error != platform::kSharingViolation) return Turn::kUnlocked;  // no lock to be had
  if (!at_the_end) run.RunLog->Fail(error);
  return Turn::kMissed;
}

// The log's turn for one event's lines: taken, and let go of after them, unless the event
// they are part of holds it (LogEventTurn).
class LogTurn {
 public:
  LogTurn(RunContext& run, bool at_the_end)
      : run_(run),
        turn_(run.RunLogTurnHeld ? Turn::kTaken : TakeTurn(run, at_the_end)),
        owned_(!run.RunLogTurnHeld && turn_ == Turn::kTaken) {}
  ~LogTurn() {
    if (owned_ && run_.RunLogLock) run_.RunLogLock->Release();
  }
  LogTurn(const LogTurn&) = delete;
  LogTurn& operator=(const LogTurn&) = delete;

  Turn turn() const { return turn_; }

 private:
  RunContext& run_;
  Turn turn_;
  bool owned_;
};

// Buffers one line, its control bytes in caret notation.
void BufferLine(dos::TextWriter& log, std::string_view line) {
  if (std::none_of(line.begin(), line.end(), IsControl)) {
    log.WriteLine(line);
  } else {
    log.WriteLine(CaretNotation(line));
  }
}

// Writes one event's lines, which `buffer` buffers, in one write in the log's turn: whole or
// not at all under the lock, as they come without one.
template <typename Buffer>
void LogEvent(RunContext& run, bool at_the_end, Buffer buffer) {
  if (!run.LogEnabled || !run.RunLog) return;
  const LogTurn turn(run, at_the_end);
  if (turn.turn() == Turn::kMissed) return;
  buffer(*run.RunLog);
  if (turn.turn() == Turn::kTaken) {
    run.RunLog->FlushWhole();
  } else {
    run.RunLog->Flush();
  }
}

// LogEvent for the ends of the run: a failure to write is ignored, as the run is already
// ending for a reason of its own.
template <typename Buffer>
void LogEventQuietly(RunContext& run, Buffer buffer) noexcept {
  try {
    LogEvent(run, /*at_the_end=*/true, buffer);
  } catch (const platform::RunFailed&) {
  } catch (const std::bad_alloc&) {
  }
}

// The two warning lines, and the report's warning with the file and the reason; the run goes
// on without a log.
void WarnLogNotOpened(RunContext& run, std::string_view file, std::string_view reason) {
  run.warnings.push_back("Log not opened: " + std::string(file) + " (" + std::string(reason) + ")");
  Console& console = run.console;
  console.MoveCursor(1, 1);
  console.SetTextColour(kHaltColour);
  console.WriteLine("-> Invalid LOG in configuration file,");
  console.WriteText("   Not writing to Logfile: ");
  console.WriteLine(run.settings.LogPath.view());
}

}  // namespace

LogEventTurn::LogEventTurn(RunContext& run) : run_(run) {
  if (!run.LogEnabled || !run.RunLog || run.RunLogTurnHeld) return;
  owned_ = TakeTurn(run, /*at_the_end=*/false) == Turn::kTaken;
  run.RunLogTurnHeld = owned_;
}

LogEventTurn::~LogEventTurn() {
  if (!owned_) return;
  run_.RunLogTurnHeld = false;
  if (run_.RunLogLock) run_.RunLogLock->Release();
}

// Appends to the log, else creates it in the spelling of its configuration line. A log that is
// there but cannot be appended to is left as it is, never created anew. Other runs may append
// to it at the same time: its end-of-file mark is cut, and each of its lines written, under
// the log's lock, so that no cut can take lines another run has just written.
void OpenRunLog(RunContext& run, std::string_view spelling) {
  run.LogEnabled = false;
  const std::string& path = run.settings.LogPath.str();
  if (path == kUnset) return;
  if (path.empty()) {  // an empty name is refused as a file name
    WarnLogNotOpened(run, "\"\"", "no file name");
    return;
  }
  dos::ResolvedName name;
  std::unique_ptr<dos::TextWriter> log;
  const auto open = [&run, &name,
                     &log](platform::SourceLocation where = platform::SourceLocation::Current()) {
    std::unique_ptr<platform::FileHandle> file;
    platform::Status opened = run.files.Open(name, platform::OpenMode::kAppend, file);
    if (file)
      log = std::make_unique<dos::TextWriter>(std::move(file), 0, run.files.At(name, where));
    return opened;
  };
  platform::Status error = run.files.Resolve(path, name, spelling);
  const bool resolved = error.ok();
  if (resolved) error = open();
  if (log) {
    // A log that is the configuration file itself is under this run's lock already: a second
    // lock of it would wait for this very run.
    std::unique_ptr<platform::HeldLock> lock;
    if (!run.files.SameFile(name, run.config_file.name)) {
      lock = TakeLock(run, name, dos::LockScope::kItself, path);
    }
    if (lock) {
      // Opened again under the lock: a log put at its name by a rename during the wait (as a
      // log rotation does) is the one the lock holds, and the one written.
      log->CloseQuietly();
      log.reset();
      error = open();
    }
    if (log) error = log->CutAtEndMark();
    // Kept, and taken again for each line.
    if (lock) lock->Release();
    run.RunLogLock = std::move(lock);
  }
  if (error) {
    if (log) log->CloseQuietly();
    run.RunLogLock.reset();
    // The file as the system names it where it was found, else as the LOG line writes it (the
    // failure's own path is then the folder that is missing).
    WarnLogNotOpened(run,
                     resolved ? CaretNotation(name.native) : platform::Cp437TextToUtf8(spelling),
                     error.words());
    return;
  }
  run.RunLog = std::move(log);
  run.RunLogName = std::move(name);
  run.LogEnabled = true;
}

std::string CaretNotation(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    if (!IsControl(c)) {
      out += c;
      continue;
    }
    out += '^';
    out += c == 0x7F ? '?' : static_cast<char>(c + '@');
  }
  return out;
}

void LogLine(RunContext& run, std::string_view line) {
  LogEvent(run, /*at_the_end=*/false, [line](dos::TextWriter& log) { BufferLine(log, line); });
}

void LogLineQuietly(RunContext& run, std::string_view line) noexcept {
  LogEventQuietly(run, [line](dos::TextWriter& log) { BufferLine(log, line); });
}

std::string ClockText(platform::Platform& platform) {
  const platform::TimeOfDay now = platform.Clock();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second) + " ";
}

std::string LongDateText(platform::Platform& platform) {
  const platform::CalendarDate today = platform.Today();
  std::string text(NameOf(kDayNames, today.day_of_week, 0));
  text += ", ";
  text += NameOf(kMonthNames, today.month, 1);
  text += ' ';
  text += std::to_string(today.day);
  text += ", ";
  text += std::to_string(today.year);
  return text;
}

void LogBeginRun(RunContext& run) {
  const std::string begin = StampedLine(run, "Begin Run - Zandrel v");
  LogEvent(run, /*at_the_end=*/false, [&run, &begin](dos::TextWriter& log) {
    BufferLine(log, "");
    BufferLine(log, begin);
    for (const std::string& name : run.unlocked) BufferLine(log, "* Not locked: " + name);
  });
}

void LogEndRun(RunContext& run) {
  LogLine(run, StampedLine(run, "End Run   - Zandrel v"));
  // Taken from the run first: after a failed close nothing may write to it or close it again.
  std::unique_ptr<dos::TextWriter> log = std::move(run.RunLog);
  run.RunLogLock.reset();
  run.LogEnabled = false;
  if (log) log->Close();
}

void LogRunBrokenOff(RunContext& run) noexcept { LogLineQuietly(run, "* Run broken off."); }

void LogFailure(RunContext& run, std::string_view report,
                const platform::RunFailed& failed) noexcept {
  // "* " and the report, in place: a report is some 30 characters.
  std::array<char, 64> line = {'*', ' '};
  const std::size_t length = std::min(report.size(), line.size() - 2);
  std::memcpy(line.data() + 2, report.data(), length);
  // Both lines in one write: the failure is in the log whole, or not at all.
  LogEventQuietly(run, [&line, length, &failed](dos::TextWriter& log) {
    BufferLine(log, std::string_view(line.data(), length + 2));
    if (failed.path.empty()) return;
    try {
      BufferLine(log, "* Failed on: " + failed.path + " (" + failed.reason + ")");
    } catch (const std::bad_alloc&) {
    }
  });
}

void CloseLogQuietly(RunContext& run) noexcept {
  if (run.RunLog) run.RunLog->CloseQuietly();
  run.RunLog.reset();
  run.RunLogLock.reset();
  run.LogEnabled = false;
}

}  // namespace zandrel
