// Finding the configuration file, reading its IN, DEFAULT, LOG and DRIVE lines, and opening
// the run log.
#include "config/configuration.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/locks.h"
#include "common/run_end.h"
#include "config/config_keys.h"
#include "dos/dos_files.h"

namespace zandrel {
namespace {

constexpr std::string_view kDefaultConfigName = "ZANDREL.CFG";
constexpr std::size_t kProgramPathLimit = 128;
constexpr int kNoConfiguration = 1;
constexpr int kInvalidArgument = 2;
constexpr int kNoInbound = 3;
constexpr int kInvalidSetting = 78;  // EX_CONFIG

[[noreturn]] void StopWith(Console& console, std::string_view first, std::string_view second,
                           int code) {
  console.MoveCursor(1, 1);
  console.SetTextColour(12);
  if (second.empty()) {
    console.WriteLine(first);
  } else {
    console.WriteText(first);
    console.WriteLine(second);
  }
  console.SetTextColour(7);
  console.WriteLine("Errorlevel = " + std::to_string(code));
  StopRun(code);
}

// Whether a search finds `name`; `found` is then the file that opening the name opens: the one
// found, or for a pattern the name as written, which opens nothing.
bool Found(RunContext& run, std::string_view name, dos::ResolvedName& found) {
  std::vector<dos::DirEntry> entries = run.files.FindFiles(name);
  if (entries.empty()) return false;
  if (dos::HasWildcard(name)) {
    (void)run.files.Resolve(name, found);
  } else {
    found = std::move(entries.front());
  }
  return true;
}

// The configuration file to open, from the three places in their order: its name as given,
// and where it was found.
ConfigFile LocateConfiguration(RunContext& run) {
  ConfigFile located;
  if (!run.args.empty()) {
    located.path = run.args.front();
    if (!Found(run, located.path, located.name)) {
      StopWith(run.console, "-> Invalid configuration file specified, program halting.", {},
               kInvalidArgument);
    }
    return located;
  }
  if (Found(run, kDefaultConfigName, located.name)) {
    located.path = "zandrel.cfg";
    return located;
  }
  std::string beside = run.files.platform().ProgramPath().substr(0, kProgramPathLimit);
  if (const std::size_t exe = beside.find(".EXE"); exe != std::string::npos) beside.resize(exe);
  beside += ".CFG";
  if (!Found(run, beside, located.name)) {
    StopWith(run.console, "-> Configuration file not found, and",
             " none specified, program halting. ", kNoConfiguration);
  }
  located.path = std::move(beside);
  return located;
}

// The two warning lines; the run goes on without a log.
void WarnLogNotOpened(RunContext& run) {
  Console& console = run.console;
  console.MoveCursor(1, 1);
  console.SetTextColour(12);
  console.WriteLine("-> Invalid LOG in configuration file,");
  console.WriteText("   Not writing to Logfile: ");
  console.WriteLine(run.settings.LogPath.view());
}

// Appends to the log, else creates it in the spelling of its configuration line. A log that is
// there but cannot be appended to is left as it is, never created anew. Other runs may append
// to it at the same time: only its end-of-file mark is cut, under the log's lock, so that no
// cut can take lines another run has just written.
void OpenRunLog(RunContext& run, std::string_view spelling) {
  run.LogEnabled = false;
  const std::string& path = run.settings.LogPath.str();
  if (path == kUnset) return;
  if (path.empty()) {  // an empty name is refused as a file name
    WarnLogNotOpened(run);
    return;
  }
  dos::ResolvedName name;
  std::unique_ptr<dos::TextWriter> log;
  const auto open = [&run, &name, &log] {
    std::unique_ptr<platform::FileHandle> file;
    platform::Status opened = run.files.Open(name, platform::OpenMode::kAppend, file);
    if (file) {
      log = std::make_unique<dos::TextWriter>(std::move(file), 0,
                                              run.files.At(name, platform::SourceLocation::Current()));
    }
    return opened;
  };
  platform::Status error = run.files.Resolve(path, name, spelling);
  if (error.ok()) error = open();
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
  }
  if (error) {
    if (log) log->CloseQuietly();
    WarnLogNotOpened(run);
    return;
  }
  run.RunLog = std::move(log);
  run.LogEnabled = true;
}

}  // namespace

void LoadConfiguration(RunContext& run) {
  run.config_file = LocateConfiguration(run);
  const std::string& name = run.config_file.path;
  run.config_lock = TakeLock(run, run.config_file.name, dos::LockScope::kItself, name);
  std::unique_ptr<dos::TextReader> reader = run.files.OpenText(run.config_file.name);

  Settings& settings = run.settings;
  settings = Settings{};
  std::string log_spelling;
  std::optional<std::string> verify;   // the last VERIFY line's value
  std::optional<std::string> replace;  // the last REPLACE line's value
  while (!reader->AtEnd()) {
    const ConfigLine& line = run.config_file.lines.emplace_back(ReadConfigLine(reader->ReadLine()));
    switch (line.kind) {
      case ConfigLine::Kind::kIn:
        settings.InboundDir = line.value;
        break;
      case ConfigLine::Kind::kDefault:
        settings.DirFileDefault = line.value;
        break;
      case ConfigLine::Kind::kLog:
        settings.LogPath = line.value;
        log_spelling = line.spelling.substr(0, decltype(settings.LogPath)::kCapacity);
        break;
      case ConfigLine::Kind::kDrive:
        if (line.drive != 0) run.files.SetDrive(line.drive, line.spelling);
        break;
      case ConfigLine::Kind::kVerify:
        verify = line.value;
        break;
      case ConfigLine::Kind::kReplace:
        replace = line.value;
        break;
      default:
        break;
    }
  }

  if (settings.InboundDir == kUnset) {
    StopWith(run.console, "-> IN directory not specified in configuration file,",
             " program halting.", kNoInbound);
  }
  OpenRunLog(run, log_spelling);
  // Once the whole configuration is read, as a stop of the AREA lines comes after the log.
  if (replace && !TakesValue(ConfigLine::Kind::kReplace, *replace)) {
    StopWith(run.console, "-> Invalid REPLACE in configuration file, program halting.", {},
             kInvalidSetting);
  }
  if (verify && !TakesValue(ConfigLine::Kind::kVerify, *verify)) {
    StopWith(run.console, "-> Invalid VERIFY in configuration file, program halting.", {},
             kInvalidSetting);
  }
  settings.Verify = verify == "YES";
  settings.ReplaceName = replace == "NAME";
}
}  // namespace zandrel
