// Area resolution: each entry's AREA line gives its directory file and, optionally, its
// uploader. The configuration's lines are read once, by the configuration phase, and held in
// memory.
#include "config/areas.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/run_end.h"
#include "config/config_keys.h"
#include "dos/dos_path.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

// Compared with the DEFAULT setting's value: when they are equal, each area's own name makes the
// file name in place of the setting.
constexpr std::string_view kAreaNameDefault = "AREANAME.DIR";
constexpr std::size_t kDefaultNameLimit = 13;  // a DEFAULT other than AREANAME.DIR
constexpr std::size_t kAreaNameLimit = 12;     // Area + ".DIR"
constexpr std::size_t kMaxAreaLength = decltype(FileEntry::Area)::kCapacity;

std::string_view SkipBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

[[noreturn]] void StopInvalidData(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Invalid data in config file, AREA = " + entry.Area.str());
  run.console.WriteLine("Errorlevel = 4");
  StopRun(4);
}

// Writes to the screen alone; the other failures here also put a line in the run log.
[[noreturn]] void StopNoDefault(RunContext& run, const FileEntry& entry) {
  Console& console = run.console;
  console.MoveCursor(1, 1);
  console.SetTextColour(kHaltColour);
  console.WriteText("-> DEFAULT not specified in configuration");
  console.WriteLine(" file, *.DIR not defined, program halting.");
  console.WriteLine("   Failed on AREA: " + entry.Area.str());
  console.SetTextColour(kPlainColour);
  console.WriteLine("Errorlevel = 5");
  StopRun(5);
}

[[noreturn]] void StopInvalidInformation(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Invalid information in config file: AREA " + entry.Area.str());
  run.console.SetTextColour(kWarningColour);
  run.console.WriteLine("Invalid information in config file: AREA " + entry.Area.str());
  run.console.WriteLine("Errorlevel = 6");
  StopRun(6);
}

// Returns, where the other reports end the run: an area without a line costs only its own entry.
void ReportNotFound(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Area not found in config file: " + entry.Area.str());
  run.console.SetTextColour(kWarningColour);
  run.console.WriteLine("Area not found in config file: " + entry.Area.str());
  run.console.SetTextColour(kProgressColour);
}

}  // namespace

// Each stored view points into the caller's ConfigLine strings, so those must stay unchanged while
// this object is in use. IndexWords gets lines_.size() before the push, which is the index the new
// line is about to have.
AreaLines::AreaLines(const std::vector<ConfigLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != ConfigLine::Kind::kArea) continue;
    IndexWords(lines[i].text, lines_.size());
    lines_.push_back({i + 1, lines[i].text});
  }
}

const AreaLine* AreaLines::FirstFor(std::string_view area) const {
  const auto it = first_.find(std::string(area));
  return it == first_.end() ? nullptr : &lines_[it->second];
}

void AreaLines::IndexWords(std::string_view text, std::size_t index) {
  for (std::size_t blank = 0; blank < text.size(); ++blank) {
    if (text[blank] != ' ') continue;
    for (std::size_t length = 0; length <= kMaxAreaLength; ++length) {
      const std::size_t after = blank + 1 + length;
      if (after >= text.size()) break;
      if (text[after] == ' ') {
        // try_emplace leaves an existing key alone, so the earliest line wins.
        first_.try_emplace(std::string(text.substr(blank + 1, length)), index);
      }
    }
  }
}

// `text` must begin with the AREA keyword, which is cut off by length without a check. The words
// are then read in order: location, area, uploader.
AreaLineValues ParseAreaLine(std::string_view text, std::string_view area,
                             std::string_view dir_file_default) {
  AreaLineValues values;
  std::string_view rest = SkipBlanks(text.substr(kAreaKeyword.size()));
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    values.stop = 4;
    return values;
  }

  BoundedText<128>& dir_file = values.DirFile;
  dir_file = rest.substr(0, blank);
  if (!dir_file.view().ends_with(".DIR")) {
    // The marker is lower case and a configured DEFAULT is upper case, so no value from the file
    // can be mistaken for it.
    if (dir_file_default == kUnset) {
      values.stop = 5;
      return values;
    }
    // A location that is a folder; on this system either separator closes it.
    if (dir_file.empty() || !dos::IsSeparator(dir_file.view().back())) {
      dir_file = dir_file.str() + "\\";
    }
    if (dir_file_default == kAreaNameDefault) {
      // With the location C:\FILES and the area GAMES this gives C:\FILES\GAMES.DIR. An area of 8
      // characters just fits the limit with its extension.
      dir_file = dir_file.str() + (std::string(area) + ".DIR").substr(0, kAreaNameLimit);
    } else {
      dir_file = dir_file.str() + std::string(dir_file_default.substr(0, kDefaultNameLimit));
    }
  }

  rest = SkipBlanks(rest.substr(blank + 1));
  if (rest.empty() || !rest.starts_with(area)) {
    values.stop = 6;
    return values;
  }
  rest = SkipBlanks(rest.substr(area.size()));
  if (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    // A word with more text after it keeps one closing blank; a word that ends the line has none.
    values.Uploader = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
  }
  return values;
}

std::string UploaderText(std::string_view uploader) {
  std::string text(uploader);
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

// Entries are numbered from 1. The first malformed line that an entry matches ends the run, with
// earlier entries already filled in.
void ResolveAreas(RunContext& run) {
  run.AnyAreaFound = false;
  const AreaLines lines(run.config_file.lines);
  const std::string_view dir_file_default = run.settings.DirFileDefault.view();
  const std::size_t count = run.entries.EntryCount();
  for (std::size_t i = 1; i <= count; ++i) {
    FileEntry& entry = run.entries[i];
    const AreaLine* line = lines.FirstFor(entry.Area.view());
    if (line == nullptr) {
      entry.Outcome = EntryOutcome::kAreaNotFound;
      ReportNotFound(run, entry);
      continue;
    }
    run.AnyAreaFound = true;
    const AreaLineValues values = ParseAreaLine(line->text, entry.Area.view(), dir_file_default);
    if (values.stop == 4) StopInvalidData(run, entry);
    // Stored before the checks for 5 and 6, so the entry holds the location even when one of those
    // ends the run.
    entry.DirFile = values.DirFile;
    if (values.stop == 5) StopNoDefault(run, entry);
    if (values.stop == 6) StopInvalidInformation(run, entry);
    if (values.Uploader) entry.Uploader = *values.Uploader;
    // Applies also to an uploader the entry already had, when the line names none. An entry whose
    // area was not found never gets here and keeps its underscores.
    entry.Uploader = UploaderText(entry.Uploader.view());
  }
}

}  // namespace zandrel
