// A run made twice on two copies of one in-memory tree: once for real, once as a dry run
// through the copy-on-write layer. What must hold:
// - the same exit code, transcript and final screen;
// - the tree below the layer is as it was;
// - every file of either tree reads through the layer as the real run left it, and one the
//   real run removed is not there;
// - the layer's Changes() are the files that the real run changed or removed, and no other;
// - both run reports are JSON Lines, the same but for the end's "dry_run" and "announced"
//   (null in the dry run's, which put no TEMP.OUT in place); an entry is
//   "added" exactly when its list gained a record of its name, and a list keeps the records
//   of a name that no entry added.
#include "fuzz/dry_run_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/run_context.h"
#include "dirfile/dir_record.h"
#include "dos/dos_files.h"
#include "driver/driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/copy_on_write_platform.h"
#include "platform/terminal.h"
#include "support/memory_platform.h"

namespace zandrel::testing {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxTickets = 4;
constexpr const char* kReport = "/report.jsonl";
constexpr const char* kStamp = "2026-12-24T10:00:00+01:00";

// The input's parts, split at each line "%%".
std::vector<std::string> Parts(std::string_view input) {
  std::vector<std::string> parts;
  while (parts.size() < kMaxTickets + 1) {
    const std::size_t cut = input.find("\n%%\n");
    if (cut == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 4);
  }
  parts.emplace_back(input);
  return parts;
}

std::string Record(std::string_view name, std::uint16_t blocks, std::string_view date) {
  DirRecord record{};
  PutText(record, kFileNameAt, kFileNameCapacity, name);
  PutText(record, kDescriptionAt, kDescriptionCapacity, "An older version");
  PutU16(record, kSizeBlocksAt, blocks);
  PutText(record, kUploaderAt, kUploaderCapacity, "Sysop");
  PutText(record, kDateTextAt, kDateTextCapacity, date);
  return std::string(record.begin(), record.end());
}

std::string List(std::string_view area, const std::vector<std::string>& records) {
  const DirRecord header = BuildDirHeader(area, static_cast<std::uint32_t>(records.size() + 1));
  std::string bytes(header.begin(), header.end());
  for (const std::string& record : records) bytes += record;
  return bytes;
}

// The fixed tree with the input's configuration, tickets and description file.
void BuildTree(const std::vector<std::string>& parts, MemoryPlatform& fs) {
  fs.SetCurrentFolder("/bbs");
  fs.SetClock({10, 0, 0}, {2026, 12, 24, 4});
  fs.AddFile("/bbs/zandrel.cfg", parts[0]);
  fs.AddFile("/bbs/inbound/newutil.zip", std::string(3000, 'n'), {1996, 3, 5});
  fs.AddFile("/bbs/inbound/TETRIX.ZIP", std::string(5120, 't'), {2001, 12, 31});
  fs.AddFile("/bbs/inbound/empty.zip", "", {2010, 1, 1});
  fs.AddFolder("/bbs/inbound/folder.zip");
  fs.AddFile("/bbs/files/utils.dir", List("UTILS", {Record("NEWUTIL .ZIP", 24, "03/05/96"),
                                                    Record("OLD     .ZIP", 3, "01/01/90"),
                                                    Record("NEWUTIL .ZIP", 9, "01/02/95")}));
  fs.AddFile("/bbs/files/games/GAMES.DIR", List("GAMES", {}));
  fs.AddFile("/bbs/files/ro.dir", List("RO", {Record("TETRIX  .ZIP", 40, "12/31/01")}));
  fs.SetReadOnly("/bbs/files/ro.dir");
  fs.AddFolder("/bbs/files/docs");
  if (parts.size() > 1 && !parts[1].empty()) fs.AddFile("/bbs/inbound/NEW.FLE", parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    fs.AddFile("/bbs/inbound/T" + std::to_string(i - 1) + ".TIC", parts[i]);
  }
}

// The transcript and the final screen.
class Recorder : public platform::Display {
 public:
  void Text(std::string_view text) override { transcript += text; }
  void LineEnd() override { transcript += '\n'; }
  void Changed(const platform::ScreenCells&) override {}
  void Show(const platform::ScreenCells&) override {}
  void Finish(const platform::ScreenCells& cells) override {
    screen = platform::ScreenDumpText(cells);
  }

  std::string transcript, screen;
};

struct Ran {
  int exit_code = -1;
  std::string transcript, screen, report;
};

Ran RunOver(platform::Platform& files_platform, platform::CopyOnWritePlatform* layer) {
  MemoryPlatform report_fs;
  dos::DosFiles files(files_platform);
  Recorder display;
  Console console(display);
  RunContext run(files, console, {});
  RunRequest request;
  request.dry_run = layer;
  request.report_path = kReport;
  request.report_platform = &report_fs;
  request.timestamp = [] { return std::string(kStamp); };
  std::FILE* out = std::tmpfile();
  Ran ran;
  ran.exit_code = RunProgram(run, out, request);
  if (out != nullptr) std::fclose(out);
  ran.transcript = std::move(display.transcript);
  ran.screen = std::move(display.screen);
  ran.report = report_fs.Contents(kReport);
  return ran;
}

// What the platform reads at `path`; nullopt when it cannot open it.
std::optional<std::string> ReadThrough(platform::Platform& fs, const std::string& path) {
  std::unique_ptr<platform::FileHandle> file;
  if (fs.Open(path, platform::OpenMode::kRead, file) != platform::kOk) return std::nullopt;
  std::string bytes;
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    std::size_t got = 0;
    if (file->ReadAt(bytes.size(), block, got) != platform::kOk) return "<read failed>";
    bytes.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < block.size()) break;
  }
  file->Close();
  return bytes;
}

std::map<std::string, std::string> FilesOf(const MemoryPlatform& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.FilePaths()) files[path] = fs.Contents(path);
  return files;
}

// A name as a record holds it, in capitals without the blanks that pad it to 8.3.
std::string Upper(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (c != ' ') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// A name that a record holds whole: 8.3, no blank, no folder.
bool FitsARecord(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::size_t base = std::min(dot, name.size());
  if (base == 0 || base > 8 || name.find_first_of(" /\\:") != std::string_view::npos) {
    return false;
  }
  return dot == std::string_view::npos ||
         (name.find('.', dot + 1) == std::string_view::npos && name.size() - dot - 1 <= 3);
}

// The file records of a list that bear `name` (letter case aside), in order.
std::vector<std::string> RecordsNamed(const std::string& list, const std::string& name) {
  std::vector<std::string> records;
  for (std::size_t at = kDirRecordSize; at + kDirRecordSize <= list.size(); at += kDirRecordSize) {
    const std::span<const std::uint8_t> record(
        reinterpret_cast<const std::uint8_t*>(list.data()) + at, kDirRecordSize);
    if (Upper(GetText(record, kFileNameAt, kFileNameCapacity)) == name) {
      records.push_back(list.substr(at, kDirRecordSize));
    }
  }
  return records;
}

std::string CheckReport(const std::string& report, std::vector<Json>& objects) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    Json object = Json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
      return "a report line is no JSON object: " + Shown(line);
    objects.push_back(std::move(object));
  }
  if (objects.empty() || objects.back().value("type", "") != "end") return "the report has no end";
  return "";
}

// "added" exactly when the entry's list gained a record of its name.
std::string CheckAdded(const std::vector<Json>& objects, const MemoryPlatform& before,
                       const MemoryPlatform& after) {
  std::map<std::pair<std::string, std::string>, bool> added;  // list and name: any added
  for (const Json& object : objects) {
    if (object.value("type", "") != "entry") continue;
    if (!object["dir_path"].is_string() || !object["file"].is_string()) continue;
    const std::string file = object["file"];
    if (!FitsARecord(file)) continue;
    bool& any = added[{object["dir_path"], Upper(file)}];
    any = any || object["status"] == "added";
  }
  for (const auto& [key, any] : added) {
    const auto& [list, name] = key;
    const std::vector<std::string> old_records = RecordsNamed(before.Contents(list), name);
    const std::vector<std::string> new_records = RecordsNamed(after.Contents(list), name);
    if (any && new_records.empty()) return name + " added, but not in " + list;
    if (!any && new_records != old_records) {
      return name + " not added, but its records in " + list + " changed";
    }
  }
  return "";
}

}  // namespace

std::string CheckDryRun(std::string_view input) {
  const std::vector<std::string> parts = Parts(input);
  MemoryPlatform pristine, below, real;
  BuildTree(parts, pristine);
  BuildTree(parts, below);
  BuildTree(parts, real);

  platform::CopyOnWritePlatform layer(below);
  const Ran dry = RunOver(layer, &layer);
  const Ran ran = RunOver(real, nullptr);

  if (dry.exit_code != ran.exit_code) {
    return "exit code " + std::to_string(dry.exit_code) + " in the dry run, " +
           std::to_string(ran.exit_code) + " in the real one";
  }
  if (dry.transcript != ran.transcript) {
    return "the transcripts differ:\n" + Shown(dry.transcript) + "\nagainst\n" +
           Shown(ran.transcript);
  }
  if (dry.screen != ran.screen)
    return "the final screens differ:\n" + dry.screen + "\n" + ran.screen;

  const std::map<std::string, std::string> old_files = FilesOf(pristine);
  const std::map<std::string, std::string> new_files = FilesOf(real);
  if (FilesOf(below) != old_files) return "the tree below the dry run's layer changed";

  std::set<std::string> paths;
  for (const auto& [path, bytes] : old_files) paths.insert(path);
  for (const auto& [path, bytes] : new_files) paths.insert(path);
  std::map<std::string, bool> changed;  // removed or not
  for (const std::string& path : paths) {
    const auto now = new_files.find(path);
    const std::optional<std::string> seen = ReadThrough(layer, path);
    if (now == new_files.end()) {
      if (seen) return path + " reads through the layer, but the real run removed it";
      changed[path] = true;
      continue;
    }
    if (!seen) return path + " does not open through the layer";
    if (*seen != now->second) return path + " reads otherwise through the layer";
    const auto was = old_files.find(path);
    if (was == old_files.end() || was->second != now->second) changed[path] = false;
  }
  std::map<std::string, bool> listed;
  for (const platform::CopyOnWritePlatform::Change& change : layer.Changes()) {
    listed[change.path] = change.removed;
  }
  if (listed != changed) {
    std::string text = "the layer's changes differ from the real run's:";
    for (const auto& [path, removed] : listed) text += " " + path + (removed ? "(removed)" : "");
    text += " against";
    for (const auto& [path, removed] : changed) text += " " + path + (removed ? "(removed)" : "");
    return text;
  }

  std::vector<Json> dry_objects, objects;
  if (std::string problem = CheckReport(dry.report, dry_objects); !problem.empty()) {
    return "dry run: " + problem;
  }
  if (std::string problem = CheckReport(ran.report, objects); !problem.empty()) return problem;
  if (dry_objects.back().value("dry_run", false) != true ||
      objects.back().value("dry_run", true) != false) {
    return "the end of a report says wrongly whether it was a dry run";
  }
  if (!dry_objects.back().value("announced", Json(0)).is_null()) {
    return "the end of a dry run's report says it announced files";
  }
  for (Json* end : {&dry_objects.back(), &objects.back()}) {
    end->erase("dry_run");
    end->erase("announced");
  }
  if (dry_objects != objects) {
    return "the reports differ:\n" + Json(dry_objects).dump() + "\n" + Json(objects).dump();
  }
  return CheckAdded(objects, pristine, real);
}

}  // namespace zandrel::testing
