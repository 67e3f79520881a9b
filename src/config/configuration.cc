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
#include "dos/dos_files.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

constexpr std::string_view kDefaultConfigName = "ZANDREL.CFG";
constexpr std::size_t kProgramPathLimit = 128;
constexpr int kNoConfiguration = 1;
constexpr int kInvalidArgument = 2;
constexpr int kNoInbound = 3;
constexpr int kInvalidSetting = 78;  // EX_CONFIG
constexpr std::string_view kDriveKey = "DRIVE ";
constexpr std::string_view kReplaceKey = "REPLACE ";
constexpr std::string_view kVerifyKey = "VERIFY ";

// One key line twice: normalised, and in the letter case the user wrote. Both have the same
// length, so every cut made in one is made at the same place in the other.
struct KeyLine {
  std::string upper;
  std::string spelling;

  bool StartsWith(std::string_view key) const { return upper.starts_with(key); }
  void Erase(std::size_t at, std::size_t count) {
    upper.erase(at, count);
    spelling.erase(at, count);
  }
  void CutAt(std::size_t at) {
    if (at >= upper.size()) return;
    upper.resize(at);
    spelling.resize(at);
  }
  // The first word, the blanks before it skipped and everything from the blank after it
  // dropped.
  void KeepFirstWord() {
    const std::size_t start = upper.find_first_not_of(' ');
    if (start == std::string::npos) {
      CutAt(0);
      return;
    }
    Erase(0, start);
    CutAt(upper.find(' '));
  }
  // The key removed: the first occurrence of `key` with its blank, else the key's letters at
  // the front.
  void RemoveKeyAnywhere(std::string_view key) {
    const std::string with_blank = std::string(key) + ' ';
    const std::size_t at = upper.find(with_blank);
    if (at != std::string::npos) {
      Erase(at, with_blank.size());
    } else {
      Erase(0, key.size());
    }
  }
};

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

bool Found(RunContext& run, std::string_view name) { return !run.files.FindFiles(name).empty(); }

// The name of the configuration file to open, from the three places in their order.
std::string LocateConfiguration(RunContext& run) {
  if (!run.args.empty()) {
    const std::string& named = run.args.front();
    if (!Found(run, named)) {
      StopWith(run.console, "-> Invalid configuration file specified, program halting.", {},
               kInvalidArgument);
    }
    return named;
  }
  if (Found(run, kDefaultConfigName)) return "zandrel.cfg";
  std::string beside = run.files.platform().ProgramPath().substr(0, kProgramPathLimit);
  if (const std::size_t exe = beside.find(".EXE"); exe != std::string::npos) beside.resize(exe);
  beside += ".CFG";
  if (!Found(run, beside)) {
    StopWith(run.console, "-> Configuration file not found, and",
             " none specified, program halting. ", kNoConfiguration);
  }
  return beside;
}

// The word that starts at or after `from`, blanks before it skipped: [first, last).
std::pair<std::size_t, std::size_t> WordAt(const std::string& text, std::size_t from) {
  const std::size_t first = text.find_first_not_of(' ', from);
  if (first == std::string::npos) return {text.size(), text.size()};
  const std::size_t last = text.find(' ', first);
  return {first, last == std::string::npos ? text.size() : last};
}

// "DRIVE C: /srv/bbs/c". The folder keeps the case it was written in: a native folder name
// is case-sensitive. A line without a letter and its colon, or without a folder, gives none.
void ReadDriveLine(const KeyLine& line, ConfigLine& out) {
  const auto [drive_first, drive_last] = WordAt(line.upper, kDriveKey.size());
  if (drive_last - drive_first != 2) return;
  const char letter = line.upper[drive_first];
  if (letter < 'A' || letter > 'Z' || line.upper[drive_first + 1] != ':') return;
  const auto [folder_first, folder_last] = WordAt(line.upper, drive_last);
  if (folder_first == folder_last) return;
  out.drive = letter;
  out.value = line.upper.substr(folder_first, folder_last - folder_first);
  out.spelling = line.spelling.substr(folder_first, folder_last - folder_first);
}

}  // namespace

void NormaliseLine(std::string& line) {
  line.erase(0, line.find_first_not_of(' '));
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

ConfigLine ReadConfigLine(std::string_view raw) {
  ConfigLine out;
  KeyLine line;
  line.upper = raw;
  NormaliseLine(line.upper);
  line.spelling = raw.substr(raw.size() - line.upper.size());
  if (line.StartsWith(";")) {
    out.kind = ConfigLine::Kind::kComment;
    return out;
  }
  const bool area = line.StartsWith("AREA ");
  line.CutAt(line.upper.find(';'));
  out.text = line.upper;
  if (area) {
    out.kind = ConfigLine::Kind::kArea;
    return out;
  }
  if (line.StartsWith("IN ")) {
    out.kind = ConfigLine::Kind::kIn;
    line.Erase(0, 3);
    line.KeepFirstWord();
    if (!line.upper.ends_with('\\')) {
      line.upper += '\\';
      line.spelling += '\\';
    }
  } else if (line.StartsWith("DEFAULT")) {
    out.kind = ConfigLine::Kind::kDefault;
    line.RemoveKeyAnywhere("DEFAULT");
    line.KeepFirstWord();
  } else if (line.StartsWith("LOG")) {
    out.kind = ConfigLine::Kind::kLog;
    line.RemoveKeyAnywhere("LOG");
    line.KeepFirstWord();
  } else if (line.StartsWith(kDriveKey)) {
    out.kind = ConfigLine::Kind::kDrive;
    ReadDriveLine(line, out);
    return out;
  } else if (line.StartsWith(kReplaceKey) || line.StartsWith(kVerifyKey)) {
    out.kind =
        line.StartsWith(kReplaceKey) ? ConfigLine::Kind::kReplace : ConfigLine::Kind::kVerify;
    line.Erase(0, out.kind == ConfigLine::Kind::kReplace ? kReplaceKey.size() : kVerifyKey.size());
    line.KeepFirstWord();
  } else {
    return out;
  }
  out.value = std::move(line.upper);
  out.spelling = std::move(line.spelling);
  return out;
}

bool TakesValue(ConfigLine::Kind key, std::string_view value) {
  switch (key) {
    case ConfigLine::Kind::kReplace:
      return value == "NAME" || value == "NO";
    case ConfigLine::Kind::kVerify:
      return value == "YES" || value == "NO";
    default:
      return true;
  }
}

void LoadConfiguration(RunContext& run) {
  const std::string name = LocateConfiguration(run);
  run.config_lock = TakeLock(run, name, platform::LockScope::kItself, name);
  std::unique_ptr<dos::TextReader> reader = run.files.OpenText(name);
  run.config_file.path = name;
  run.config_file.lines.clear();

  Settings& settings = run.settings;
  settings = Settings{};
  std::string log_spelling;
  std::optional<std::string> verify;   // the last VERIFY line's value
  std::optional<std::string> replace;  // the last REPLACE line's value
  while (!reader->AtEnd()) {
    std::string raw = reader->ReadLine();
    const ConfigLine line = ReadConfigLine(raw);
    run.config_file.lines.push_back(std::move(raw));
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
