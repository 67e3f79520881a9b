// Area resolution: each entry's AREA line gives its directory file and, optionally, its
// uploader. The configuration's lines are normalised once and held in memory.
#include "config/areas.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/run_end.h"
#include "config/configuration.h"
#include "dos/dos_path.h"

namespace zandrel {
namespace {

constexpr std::string_view kKeyword = "AREA ";
constexpr std::string_view kAreaNameDefault = "AREANAME.DIR";
constexpr std::size_t kDefaultNameLimit = 13;  // a DEFAULT other than AREANAME.DIR
constexpr std::size_t kAreaNameLimit = 12;     // Area + ".DIR"
constexpr std::size_t kMaxAreaLength = decltype(FileEntry::Area)::kCapacity;

constexpr int kWhite = 15;
constexpr int kYellow = 14;
constexpr int kLightRed = 12;
constexpr int kLightGrey = 7;

std::string_view SkipBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// The AREA lines of the configuration, normalised and cut at their first ";", in file order,
// with the first line for every text that stands between two blanks in one of them. An area
// name has at most 8 characters, so one pass over the lines finds the first line of every area
// that any entry can have: the cost grows with lines plus entries, not their product.
class AreaLines {
 public:
  explicit AreaLines(const std::vector<std::string>& raw) {
    for (const std::string& line : raw) {
      std::string text = line;
      NormaliseLine(text);
      if (const std::size_t semicolon = text.find(';'); semicolon != std::string::npos) {
        text.resize(semicolon);
      }
      if (!text.starts_with(kKeyword)) continue;
      IndexWords(text, lines_.size());
      lines_.push_back(std::move(text));
    }
  }

  // The first line holding a blank, the area and a blank; nullptr when there is none.
  const std::string* FirstFor(std::string_view area) const {
    const auto it = first_.find(std::string(area));
    return it == first_.end() ? nullptr : &lines_[it->second];
  }

 private:
  void IndexWords(std::string_view text, std::size_t index) {
    for (std::size_t blank = 0; blank < text.size(); ++blank) {
      if (text[blank] != ' ') continue;
      for (std::size_t length = 0; length <= kMaxAreaLength; ++length) {
        const std::size_t after = blank + 1 + length;
        if (after >= text.size()) break;
        if (text[after] == ' ') {
          first_.try_emplace(std::string(text.substr(blank + 1, length)), index);
        }
      }
    }
  }

  std::vector<std::string> lines_;
  std::unordered_map<std::string, std::size_t> first_;
};

[[noreturn]] void StopInvalidData(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Invalid data in config file, AREA = " + entry.Area.str());
  run.console.WriteLine("Errorlevel = 4");
  StopRun(4);
}

[[noreturn]] void StopNoDefault(RunContext& run, const FileEntry& entry) {
  Console& console = run.console;
  console.MoveCursor(1, 1);
  console.SetTextColour(kLightRed);
  console.WriteText("-> DEFAULT not specified in configuration");
  console.WriteLine(" file, *.DIR not defined, program halting.");
  console.WriteLine("   Failed on AREA: " + entry.Area.str());
  console.SetTextColour(kLightGrey);
  console.WriteLine("Errorlevel = 5");
  StopRun(5);
}

[[noreturn]] void StopInvalidInformation(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Invalid information in config file: AREA " + entry.Area.str());
  run.console.SetTextColour(kYellow);
  run.console.WriteLine("Invalid information in config file: AREA " + entry.Area.str());
  run.console.WriteLine("Errorlevel = 6");
  StopRun(6);
}

void ReportNotFound(RunContext& run, const FileEntry& entry) {
  LogLine(run, "* Area not found in config file: " + entry.Area.str());
  run.console.SetTextColour(kYellow);
  run.console.WriteLine("Area not found in config file: " + entry.Area.str());
  run.console.SetTextColour(kWhite);
}

// Sets the entry's DirFile and Uploader from its matched AREA line.
void ParseAreaLine(RunContext& run, FileEntry& entry, std::string_view line) {
  std::string_view rest = SkipBlanks(line.substr(kKeyword.size()));
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) StopInvalidData(run, entry);

  entry.DirFile = rest.substr(0, blank);
  if (!entry.DirFile.view().ends_with(".DIR")) {
    const std::string_view default_name = run.settings.DirFileDefault.view();
    if (default_name == kUnset) StopNoDefault(run, entry);
    // A location that is a folder; on this system either separator closes it.
    if (entry.DirFile.empty() || !dos::IsSeparator(entry.DirFile.view().back())) {
      entry.DirFile = entry.DirFile.str() + "\\";
    }
    if (default_name == kAreaNameDefault) {
      entry.DirFile = entry.DirFile.str() + (entry.Area.str() + ".DIR").substr(0, kAreaNameLimit);
    } else {
      entry.DirFile = entry.DirFile.str() + std::string(default_name.substr(0, kDefaultNameLimit));
    }
  }

  rest = SkipBlanks(rest.substr(blank + 1));
  if (rest.empty() || !rest.starts_with(entry.Area.view())) StopInvalidInformation(run, entry);
  rest = SkipBlanks(rest.substr(entry.Area.size()));

  if (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    entry.Uploader = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
  }
  std::string uploader = entry.Uploader.str();
  for (char& c : uploader) {
    if (c == '_') c = ' ';
  }
  entry.Uploader = uploader;
}

}  // namespace

void ResolveAreas(RunContext& run) {
  run.AnyAreaFound = false;
  AreaLines lines(run.config_file.lines);
  const std::size_t count = run.entries.EntryCount();
  for (std::size_t i = 1; i <= count; ++i) {
    FileEntry& entry = run.entries[i];
    const std::string* line = lines.FirstFor(entry.Area.view());
    if (line == nullptr) {
      entry.Outcome = EntryOutcome::kAreaNotFound;
      ReportNotFound(run, entry);
      continue;
    }
    run.AnyAreaFound = true;
    ParseAreaLine(run, entry, *line);
  }
}

}  // namespace zandrel
