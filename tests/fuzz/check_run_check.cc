// What must hold for every configuration picked from the table, over the fixed tree:
// - the check ends with 0 exactly when it lists no problem, with 78 exactly when it lists some
//   (and counts them right), or with a run's own early stop or failure (no configuration, one
//   that cannot be read, no IN line), which a run then ends with too;
// - every problem names a line between 1 and the configuration's length;
// - its output holds no control byte but the line ends;
// - for each area the check shows, a run on a fresh copy of the tree with one ticket for that
//   area does what the check says of its line: ends with the failure or stop code it names
//   (one of them where it names several) and leaves the list as it was, writes no list where
//   it says the update phase ends there, and otherwise ends with 0 with one record more in the list
//   and its header counting every record, also where it says the run corrects the count;
// - where the configuration has PASSWORD lines and the ticket is not its link's (no From line,
//   or the later line for 2:250/1 has another word), the run drops it: it ends with 0 (or the
//   settings' 78) and leaves every list as it was.
#include "fuzz/check_run_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "driver/check.h"
#include "driver/driver.h"
#include "fuzz/fuzz_support.h"
#include "support/test_run.h"

namespace zandrel::testing {
namespace {

// The lines a configuration is made of; the lists they name are those of AddTree.
constexpr const char* kLines[] = {
    "AREA lists/sound.dir SOUND ",
    "AREA lists/miscount.dir MISCOUNT ",
    "AREA lists/partial.dir PARTIAL ",
    "AREA lists/empty.dir EMPTY ",
    "AREA lists/none.dir NONE ",
    "AREA lists/folder.dir FOLDER ",
    "AREA lists/readonly.dir READONLY ",
    "AREA lists/partial.dir SOUND ",
    "AREA lists/ READONLY ",
    "AREA lists/ SOUND2 ",
    "AREA lists/sound.dir TOOLONGNAME ",
    "AREA\tlists/sound.dir TAB ",
    "AREA lists/sound.dir NOBLANK",
    "area LATE lists/sound.dir",
    "; a comment",
    "",
    "LOG run.log",
    "LOG nofolder/run.log",
    "DEFUALT AREANAME.DIR",
    "REPLACE NAME",
    "VERIFY MAYBE",
    "DRIVE D: /nowhere",
    "DRIVE L: /bbs/lists",
    "AREA L:\\sound.dir LSOUND ",
    "AREA locked/sound.dir LOCKED ",
    "AREA shut/sound.dir SHUT ",
    "AREA kept/sound.dir KEPT ",
    "LOG lists/readonly.dir",
    "IN nowhere",
    "AREA lists/ SOUND2 NEW ARRIVALS",
    "AREA lists/ NEW ",
    "PASSWORD 2:250/1 Sesame",
    "PASSWORD 2:250/1.0@fidonet OLD",
    "PASSWORD 2:250/9 Other",
    "PASSWORD 2:250/1",
};

// The ticket's link lines, which the first PASSWORD line above takes.
constexpr const char* kFromLink = "From 2:250/1@fidonet\r\nPw sesame\r\n";

// The configuration and how it stands in the tree.
struct Setup {
  std::string text;
  bool from_link = true;    // the ticket carries kFromLink
  bool refused = false;     // a run drops the ticket: its link or its password is not known
  bool missing = false;     // no configuration anywhere
  bool unreadable = false;  // one that cannot be opened
};

void AddConfiguration(MemoryPlatform& fs, const Setup& setup) {
  if (setup.missing) return;
  fs.AddFile("/bbs/zandrel.cfg", setup.text);
  if (setup.unreadable) fs.FailPath("/bbs/zandrel.cfg", platform::kAccessDenied);
}

std::string List(std::uint32_t says, std::uint32_t holds) {
  const DirRecord header = BuildDirHeader("AREA", says + 1);
  return std::string(header.begin(), header.end()) + std::string(kDirRecordSize * holds, 'r');
}

void AddTree(MemoryPlatform& fs) {
  fs.SetCurrentFolder("/bbs");
  fs.AddFolder("/bbs/in");
  fs.AddFile("/bbs/lists/sound.dir", List(2, 2));
  fs.AddFile("/bbs/lists/SOUND2.DIR", List(0, 0));
  fs.AddFile("/bbs/lists/miscount.dir", List(5, 2));
  fs.AddFile("/bbs/lists/partial.dir", List(1, 1) + "cut");
  fs.AddFile("/bbs/lists/empty.dir", "");
  fs.AddFolder("/bbs/lists/folder.dir");
  fs.AddFile("/bbs/lists/readonly.dir", List(2, 2));
  fs.SetReadOnly("/bbs/lists/readonly.dir");
  // A list that cannot be opened, one in a folder that takes no new file, one whose backup is
  // read-only.
  fs.AddFile("/bbs/locked/sound.dir", List(2, 2));
  fs.FailPath("/bbs/locked/sound.dir", platform::kAccessDenied);
  fs.AddFile("/bbs/shut/sound.dir", List(2, 2));
  fs.SetReadOnly("/bbs/shut");
  fs.AddFile("/bbs/kept/sound.dir", List(2, 2));
  fs.AddFile("/bbs/kept/SOUND.BAK", List(0, 0));
  fs.SetReadOnly("/bbs/kept/SOUND.BAK");
}

struct Problem {
  std::size_t line;
  std::string text;
};

struct AreaRow {
  std::string area;
  std::size_t line;
  std::string row;
};

// The number after `marker` in `text`, if it stands there.
std::optional<int> NumberAfter(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(text.c_str() + at + marker.size());
}

std::string Configuration(std::string_view input, std::size_t& lines) {
  std::string text;
  lines = 0;
  const auto add = [&](std::string_view line) {
    text += line;
    text += "\r\n";
    ++lines;
  };
  const unsigned first = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  if ((first & 1) == 0) add("IN in");
  if ((first & 2) == 0) add("DEFAULT AREANAME.DIR");
  for (std::size_t i = 1; i < input.size(); ++i) {
    add(kLines[static_cast<unsigned char>(input[i]) % std::size(kLines)]);
  }
  return text;
}

struct RunOutcome {
  int code;
  std::optional<std::string> list;  // the list's bytes after the run, if it is a file
  std::vector<std::string> lists;   // every file in the lists' folder after the run
};

std::vector<std::string> ListsOf(const MemoryPlatform& fs) {
  std::vector<std::string> lists;
  for (const std::string& path : fs.FilePaths()) {
    const bool list = path.starts_with("/bbs/lists/") || path.starts_with("/bbs/locked/") ||
                      path.starts_with("/bbs/shut/") || path.starts_with("/bbs/kept/");
    if (list) lists.push_back(path + "=" + fs.Contents(path));
  }
  return lists;
}

// A run of the configuration with one ticket, for `area`, and its file.
RunOutcome RealRun(const Setup& setup, const std::string& area, const std::string& list_path) {
  TestRun t;
  AddTree(t.fs);
  AddConfiguration(t.fs, setup);
  t.fs.AddFile("/bbs/in/new.tic", "Area " + area + "\r\nFile new.zip\r\nDesc New\r\n" +
                                      (setup.from_link ? kFromLink : "") + "x\r\n");
  t.fs.AddFile("/bbs/in/new.zip", std::string(300, 'n'), {1994, 1, 2});
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  RunOutcome outcome{RunProgram(t.run, out), std::nullopt, {}};
  std::fclose(out);
  std::free(data);
  if (t.fs.Exists(list_path) && !t.fs.IsFolder(list_path)) outcome.list = t.fs.Contents(list_path);
  outcome.lists = ListsOf(t.fs);
  return outcome;
}

// The native path of an area's list as the check's row shows it ("... = /bbs/lists/x, ...").
std::string NativeList(const std::string& row) {
  const std::size_t at = row.find(" = /");
  if (at == std::string::npos) return "";
  const std::size_t end = row.find(',', at);
  return row.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

std::string CheckArea(const Setup& setup, const AreaRow& shown,
                      const std::vector<Problem>& problems, bool stops_at_settings,
                      bool finds_nothing) {
  std::set<int> codes;
  bool ends_update = finds_nothing;
  for (const Problem& problem : problems) {
    // A line may hold a second area's word: only what it says of this area counts.
    if (problem.line != shown.line) continue;
    bool of_area = false;
    for (const std::string& said : {"files for " + shown.area + " ", "area " + shown.area + " ",
                                    "area " + shown.area + ","}) {
      of_area = of_area || problem.text.find(said) != std::string::npos;
    }
    if (!of_area) continue;
    for (const char* marker : {"with exit code ", "with failure "}) {
      if (const std::optional<int> code = NumberAfter(problem.text, marker)) codes.insert(*code);
    }
    if (problem.text.find("ends its update phase at it") != std::string::npos) ends_update = true;
  }
  if (const std::optional<int> code = NumberAfter(shown.row, "a run stops with exit code ")) {
    codes.insert(*code);
  }
  if (stops_at_settings) codes = {kCheckProblems};
  if (finds_nothing && !stops_at_settings) codes.clear();

  // The list's path as the tree holds it: the row names it when it is there.
  std::string list_path = NativeList(shown.row);
  std::optional<std::string> before;
  MemoryPlatform tree;
  AddTree(tree);
  if (!list_path.empty() && tree.Exists(list_path) && !tree.IsFolder(list_path)) {
    before = tree.Contents(list_path);
  }
  const RunOutcome run = RealRun(setup, shown.area, list_path);
  const std::string where = "area " + shown.area + " (line " + std::to_string(shown.line) + "): ";
  if (setup.refused) {
    const int code = stops_at_settings ? kCheckProblems : 0;
    if (run.code != code) {
      return where + "a run that drops the ticket ends with " + std::to_string(run.code) +
             ", not " + std::to_string(code);
    }
    if (run.lists != ListsOf(tree)) return where + "a run that drops the ticket wrote a list";
    return "";
  }
  if (!codes.empty()) {
    if (codes.count(run.code) == 0) {
      return where + "the check says a run ends with " + std::to_string(*codes.begin()) +
             ", it ends with " + std::to_string(run.code);
    }
    if (run.list != before) return where + "a run that ends early changed the list";
    return "";
  }
  if (run.code != 0) {
    return where + "the check names no end, a run ends with " + std::to_string(run.code);
  }
  if (ends_update) {
    if (run.lists != ListsOf(tree)) return where + "the update phase that ended wrote a list";
    return "";
  }
  if (!before || !run.list) return where + "no list before or after the run";
  const std::size_t records = run.list->size() / kDirRecordSize;
  if (run.list->size() != before->size() + kDirRecordSize) {
    return where + "the run left " + std::to_string(records) + " records in the list";
  }
  const std::span<const std::uint8_t> header(
      reinterpret_cast<const std::uint8_t*>(run.list->data()), kDirRecordSize);
  if (StoredCount(header) != records - 1) {
    return where + "the run's header counts " + std::to_string(StoredCount(header)) + " of " +
           std::to_string(records - 1) + " records";
  }
  return "";
}

}  // namespace

std::string CheckCheckBesideRun(std::string_view input) {
  std::size_t length = 0;
  Setup setup;
  setup.text = Configuration(input, length);
  const unsigned first = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  setup.missing = (first & 0x0C) == 0x04;
  setup.unreadable = (first & 0x0C) == 0x08;
  setup.from_link = (first & 0x10) == 0;
  // The links a run knows, each by the word of its later line.
  std::map<std::string, std::string> links;
  for (std::size_t i = 1; i < input.size(); ++i) {
    const std::string line = kLines[static_cast<unsigned char>(input[i]) % std::size(kLines)];
    if (line == "PASSWORD 2:250/1 Sesame") links["2:250/1"] = "sesame";
    if (line == "PASSWORD 2:250/1.0@fidonet OLD") links["2:250/1"] = "old";
    if (line == "PASSWORD 2:250/9 Other") links["2:250/9"] = "other";
  }
  setup.refused = !links.empty() && (!setup.from_link || links["2:250/1"] != "sesame");
  MemoryPlatform fs;
  AddTree(fs);
  AddConfiguration(fs, setup);
  std::ostringstream stream;
  const int code = RunCheck(fs, {}, stream);
  const std::string out = stream.str();

  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
      return "a control byte in the check's output: " + Shown(out);
    }
  }
  std::vector<Problem> problems;
  std::vector<AreaRow> areas;
  std::optional<std::size_t> counted;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("zandrel.cfg:") && !line.starts_with("zandrel.cfg: ")) {
      char* end = nullptr;
      const unsigned long number = std::strtoul(line.c_str() + 12, &end, 10);
      if (end == line.c_str() + 12 || *end != ':') return "a problem without its line: " + line;
      if (number < 1 || number > length) {
        return "a problem on line " + std::to_string(number) + " of " + std::to_string(length);
      }
      problems.push_back({number, line.substr(end - line.c_str() + 2)});
    } else if (line.ends_with(" problem:") || line.ends_with(" problems:")) {
      counted = std::strtoul(line.c_str(), nullptr, 10);
    } else if (line.starts_with("AREA ") && line.find("  (line ") != std::string::npos) {
      const std::size_t name_end = line.find(' ', 5);
      const std::optional<int> number = NumberAfter(line, "  (line ");
      areas.push_back({line.substr(5, name_end - 5), static_cast<std::size_t>(*number), line});
    }
  }
  if (counted && *counted != problems.size()) {
    return "the check counts " + std::to_string(*counted) + " problems and lists " +
           std::to_string(problems.size()) + ": " + Shown(out);
  }
  const bool none = out.find("\nNo problems found.\n") != std::string::npos;
  if (code == 0 && (!problems.empty() || !none)) return "exit 0 with problems: " + Shown(out);
  if (code == kCheckProblems && (problems.empty() || none)) {
    return "exit 78 without problems: " + Shown(out);
  }
  if (code != 0 && code != kCheckProblems) {
    // A run's own early end: every run ends with it.
    const RunOutcome run = RealRun(setup, "SOUND", "");
    if (run.code != code) {
      return "the check ends with " + std::to_string(code) + ", a run with " +
             std::to_string(run.code);
    }
    return "";
  }
  if (!problems.empty() != (code == kCheckProblems)) return "problems listed under exit 0";

  bool stops_at_settings = false;
  bool finds_nothing = false;
  for (const Problem& problem : problems) {
    if (problem.text.ends_with("a run stops with exit code 78")) stops_at_settings = true;
    if (problem.text.ends_with("ends with \"No Files to Process\"")) finds_nothing = true;
  }
  for (const AreaRow& shown : areas) {
    if (std::string problem = CheckArea(setup, shown, problems, stops_at_settings, finds_nothing);
        !problem.empty()) {
      return problem + "\n" + Shown(out);
    }
  }
  return "";
}

}  // namespace zandrel::testing
