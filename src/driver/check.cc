// zandrel --check. The configuration is read by the configuration phase itself, over a
// copy-on-write layer that takes no lock and keeps what it would write (the log opened for
// appending) in memory; the AREA lines by area resolution's own index and parser; the files
// through the DOS file layer, asked what a search or a write would meet.
#include "driver/check.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/run_context.h"
#include "common/run_end.h"
#include "config/areas.h"
#include "config/configuration.h"
#include "dirfile/dir_record.h"
#include "dirfile/update.h"
#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "platform/copy_on_write_platform.h"
#include "platform/failure.h"
#include "platform/terminal.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

using Kind = ConfigLine::Kind;
using platform::ErrorNumber;

constexpr std::size_t kAreaLimit = decltype(FileEntry::Area)::kCapacity;
constexpr std::size_t kLabelWidth = 15;
constexpr std::string_view kKeyword = "AREA ";
struct Key {
  Kind kind;
  std::string_view name;
};
constexpr std::array<Key, 7> kKeys = {{{Kind::kIn, "IN"},
                                       {Kind::kDefault, "DEFAULT"},
                                       {Kind::kLog, "LOG"},
                                       {Kind::kDrive, "DRIVE"},
                                       {Kind::kArea, "AREA"},
                                       {Kind::kReplace, "REPLACE"},
                                       {Kind::kVerify, "VERIFY"}}};

// The screen of the phases that the check borrows, which nobody sees.
class UnseenDisplay : public platform::Display {
 public:
  void Text(std::string_view) override {}
  void LineEnd() override {}
  void Changed(const platform::ScreenCells&) override {}
  void Show(const platform::ScreenCells&) override {}
  void Finish(const platform::ScreenCells&) override {}
};

// A path or a word of the configuration as its bytes, a control byte in caret notation (a tab
// as ^I), so that no line of the check can move a terminal's cursor.
std::string Shown(std::string_view text) { return CaretNotation(text); }

// An area or an uploader, code page 437 as the records hold it, as UTF-8.
std::string ShownText(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return platform::Cp437TextToUtf8(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string Records(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// The first word of a line that is no key line: up to its first blank or tab.
std::string_view KeyWord(std::string_view text) {
  return text.substr(0, text.find_first_of(" \t"));
}

// Whether `word` is one letter changed, added or dropped, or two neighbours swapped, away from
// `key`.
bool OneEditFrom(std::string_view word, std::string_view key) {
  if (word == key) return false;
  if (word.size() == key.size()) {
    std::size_t at = 0;
    while (word[at] == key[at]) ++at;
    if (word.substr(at + 1) == key.substr(at + 1)) return true;
    return at + 1 < word.size() && word[at] == key[at + 1] && word[at + 1] == key[at] &&
           word.substr(at + 2) == key.substr(at + 2);
  }
  const std::string_view longer = word.size() > key.size() ? word : key;
  const std::string_view shorter = word.size() > key.size() ? key : word;
  if (longer.size() != shorter.size() + 1) return false;
  std::size_t at = 0;
  while (at < shorter.size() && longer[at] == shorter[at]) ++at;
  return longer.substr(at + 1) == shorter.substr(at);
}

// The key that the first word of a line that a run ignores looks like a slip for: one it
// begins with (INBOUND), one that begins with it (DEF), or one a slip of a letter away from a
// key of four letters or more (DEFUALT). Empty when there is none.
std::string_view ResembledKey(std::string_view word) {
  if (word.size() < 2) return {};
  for (const Key& key : kKeys) {
    if (word.starts_with(key.name) || key.name.starts_with(word)) return key.name;
    if (key.name.size() >= 4 && OneEditFrom(word, key.name)) return key.name;
  }
  return {};
}

std::string_view KeyName(Kind kind) {
  const auto key =
      std::find_if(kKeys.begin(), kKeys.end(), [&](const Key& k) { return k.kind == kind; });
  return key == kKeys.end() ? std::string_view{} : key->name;
}

// Whether `word` is a key's name.
bool IsKey(std::string_view word) {
  return std::any_of(kKeys.begin(), kKeys.end(), [&](const Key& k) { return k.name == word; });
}

// The words of an AREA line after its keyword, as its writer meant them: a tab separates
// words too.
std::vector<std::string_view> IntendedWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = kKeyword.size();
  while (true) {
    const std::size_t first = text.find_first_not_of(" \t", at);
    if (first == std::string_view::npos) break;
    const std::size_t last = std::min(text.find_first_of(" \t", first), text.size());
    words.push_back(text.substr(first, last - first));
    at = last;
  }
  return words;
}

// Whether a word of an AREA line is a path rather than an area: it holds a separator or a
// drive's colon, or ends in ".DIR".
bool LooksLikePath(std::string_view word) {
  return word.find_first_of("\\/:") != std::string_view::npos || word.ends_with(".DIR");
}

struct Problem {
  std::size_t line;
  std::string text;
};

// A setting's key line: where it stands and what it gives.
struct KeyLineAt {
  std::size_t number = 0;  // 0: the configuration has none
  ConfigLine line;
};

class Checker {
 public:
  Checker(RunContext& run, platform::Platform& below, std::ostream& out)
      : run_(run), files_(run.files), below_(below), out_(out), areas_(run.config_file.lines) {
    name_ = Shown(files_.RealSpelling(run.config_file.path).value_or(run.config_file.path));
    ReadKeyLines();
  }

  // The whole check of a configuration that a run reads to its end.
  int Run() {
    ShowConfiguration();
    CheckInbound();
    CheckLog();
    ShowDefault();
    CheckDrives();
    CheckOwnSettings();
    CheckAreas();
    return ShowProblems();
  }

  // A configuration without an IN line: a run stops with exit code 3 after reading it. The
  // lines that it ignores may say why.
  int StoppedWithoutInbound() {
    out_ << name_ << ": no IN line: a run stops with exit code 3\n";
    if (!problems_.empty()) ShowProblems();
    return 3;
  }

 private:
  void Add(std::size_t line, std::string text) { problems_.push_back({line, std::move(text)}); }

  void Row(std::string_view label, std::string_view text, std::size_t line = 0) {
    std::string row(label);
    row.resize(std::max(kLabelWidth, row.size() + 1), ' ');
    row += text;
    if (line != 0) row += "  (line " + std::to_string(line) + ")";
    out_ << row << '\n';
  }

  // The native path of an existing name, after its links, for the sysop to open.
  std::string Where(std::string_view path) {
    const std::optional<std::string> native = files_.NativePath(path);
    return native ? " = " + Shown(*native) : "";
  }

  // Every line's kind, the line of each setting that wins (the last), and the problems that
  // a line shows by itself.
  void ReadKeyLines() {
    const std::vector<std::string>& lines = run_.config_file.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t number = i + 1;
      ConfigLine line = ReadConfigLine(lines[i]);
      switch (line.kind) {
        case Kind::kComment:
        case Kind::kArea:
          continue;
        case Kind::kOther:
          CheckIgnoredLine(number, line.text);
          continue;
        case Kind::kDrive:
          if (line.drive == 0) {
            Add(number,
                "DRIVE without a drive letter and its colon, and a folder" +
                    std::string(line.text.find('\t') != std::string::npos ? " (a tab is no blank)"
                                                                          : "") +
                    ": a run ignores this line");
            continue;
          }
          break;
        default:
          break;
      }
      CheckKeyAndValue(number, line);
      KeyLineAt& at = line.kind == Kind::kDrive ? drives_[line.drive] : settings_[line.kind];
      at = {number, std::move(line)};
    }
  }

  // A line that no key begins: ignored by a run, as the DOS program ignores what it does not
  // know. Worth a word when it looks like a key.
  void CheckIgnoredLine(std::size_t number, std::string_view text) {
    const std::string_view word = KeyWord(text);
    if (word.empty()) return;
    const bool is_key = IsKey(word);
    const std::string never_found = word == "AREA" ? ", and never finds an area here" : "";
    if (is_key && word.size() < text.size() && text[word.size()] == '\t') {
      Add(number, "a tab follows " + std::string(word) +
                      ", where a run takes only a blank: it ignores this line" + never_found);
    } else if (is_key) {
      Add(number, std::string(word) + " without a blank and a value after it: a run ignores " +
                      "this line" + never_found);
    } else if (const std::string_view key = ResembledKey(word); !key.empty()) {
      Add(number,
          Shown(word) + " is no key (" + std::string(key) + " is one): a run ignores this line");
    }
  }

  // LOGFILE is read as LOG with the value FILE, DEFAULT<tab>X as DEFAULT with a value that
  // begins with the tab.
  void CheckKeyAndValue(std::size_t number, const ConfigLine& line) {
    const std::string_view key = KeyName(line.kind);
    const std::string_view word = KeyWord(line.text);
    // A folder of a DRIVE line keeps its letter case.
    const std::string& value = line.kind == Kind::kDrive ? line.spelling : line.value;
    const std::string reads = ": a run reads the line as " + std::string(key) + " with the value " +
                              (value.empty() ? "\"\"" : Shown(value));
    if (word != key) {
      Add(number, Shown(word) + " is no key" + reads);
    } else if (value.find('\t') != std::string::npos ||
               (word.size() < line.text.size() && line.text[word.size()] == '\t')) {
      Add(number, "a tab stands where a blank belongs" + reads);
    }
  }

  void ShowConfiguration() { Row("Configuration", name_ + Where(run_.config_file.path)); }

  void CheckInbound() {
    const KeyLineAt& in = settings_[Kind::kIn];
    const std::string& folder = run_.settings.InboundDir.str();
    // The scan's own search.
    const ErrorNumber error = files_.CheckSearch(folder + "*.TIC");
    std::string where;
    if (error == platform::kOk) {
      std::string named = folder;
      while (!named.empty() && dos::IsSeparator(named.back())) named.pop_back();
      if (!named.empty()) where = Where(named);
    }
    Row("IN", Shown(folder) + where, in.number);
    if (error != platform::kOk) {
      Add(in.number, "the IN folder " + Shown(folder) + " cannot be searched (" +
                         platform::FailureNumberText(error) +
                         "): a run finds no files in it and ends with \"No Files to Process\"");
    }
  }

  void CheckLog() {
    const KeyLineAt& log = settings_[Kind::kLog];
    const std::string& path = run_.settings.LogPath.str();
    if (path == kUnset) {
      Row("LOG", "none: a run writes no log");
      return;
    }
    if (run_.LogEnabled) {
      // The layer holds a log that the run would create: the platform below has none.
      const std::optional<std::string> native = files_.NativePath(path);
      const ErrorNumber below = native ? below_.CheckWrite(*native) : platform::kFileNotFound;
      const bool exists = below != platform::kFileNotFound && below != platform::kPathNotFound;
      Row("LOG", Shown(path) + (exists ? Where(path) : ", not there yet: a run creates it"),
          log.number);
      return;
    }
    Row("LOG", Shown(path), log.number);
    std::string reason = "no file name";
    if (!path.empty()) {
      ErrorNumber error = platform::kOk;
      // Opened, the log failed at its end-of-file mark, which is read before a run appends.
      if (const auto writer = files_.TryAppendText(path, path, error)) writer->CloseQuietly();
      reason =
          error == platform::kOk ? "its end cannot be read" : platform::FailureNumberText(error);
    }
    Add(log.number, "the log " + Shown(path) + " cannot be opened for appending (" + reason +
                        "): a run warns \"Invalid LOG in configuration file\" and goes on " +
                        "without a log");
  }

  void ShowDefault() {
    const KeyLineAt& line = settings_[Kind::kDefault];
    const std::string& value = run_.settings.DirFileDefault.str();
    Row("DEFAULT", value == kUnset ? "none" : Shown(value), line.number);
  }

  void CheckDrives() {
    if (drives_.empty()) Row("DRIVE", "none");
    for (const auto& [letter, at] : drives_) {
      const std::string drive = std::string(1, letter) + ":";
      Row("DRIVE " + drive, Shown(at.line.spelling), at.number);
      const ErrorNumber error = files_.CheckSearch(drive + "\\*");
      if (error != platform::kOk) {
        Add(at.number, "the folder " + Shown(at.line.spelling) + " of drive " + drive +
                           " cannot be searched (" + platform::FailureNumberText(error) +
                           "): a run finds nothing on " + drive);
      }
    }
  }

  // REPLACE and VERIFY: a value the key does not take stops a run after the configuration.
  void CheckOwnSettings() {
    for (const auto& [kind, takes] :
         {std::pair{Kind::kReplace, "NAME or NO"}, std::pair{Kind::kVerify, "YES or NO"}}) {
      const KeyLineAt& at = settings_[kind];
      if (at.number == 0) continue;
      Row(KeyName(kind), Shown(at.line.value), at.number);
      if (!TakesValue(kind, at.line.value)) {
        Add(at.number, std::string(KeyName(kind)) + " takes " + takes + ", not " +
                           (at.line.value.empty() ? "\"\"" : Shown(at.line.value)) +
                           ": a run stops with exit code 78");
      }
    }
  }

  // Each AREA line: whether a run can ever find the area that it names, and for every area
  // found, the line a run takes for it and that line's directory file.
  void CheckAreas() {
    std::set<std::string> shown;
    for (const AreaLine& line : areas_.lines()) {
      const std::vector<std::string_view> words = IntendedWords(line.text);
      if (words.size() < 2) {
        Add(line.number, "this AREA line names no area after its location: a run never uses it");
        continue;
      }
      const std::string area(words[1]);
      if (LooksLikePath(area) && !LooksLikePath(words[0]) && words[0].size() <= kAreaLimit) {
        CheckSwapped(line, std::string(words[0]), area);
        continue;
      }
      if (area.size() > kAreaLimit) {
        const std::string cut = area.substr(0, kAreaLimit);
        const AreaLine* taken = areas_.FirstFor(cut);
        Add(line.number, "area " + ShownText(area) + " is longer than " +
                             std::to_string(kAreaLimit) + " characters: a run cuts a ticket's " +
                             "area to " + ShownText(cut) + " and " +
                             (taken ? "takes line " + std::to_string(taken->number) + " for it"
                                    : "never finds it"));
        continue;
      }
      const AreaLine* first = areas_.FirstFor(area);
      const bool here = first == &line;
      if (line.text.find('\t') != std::string::npos) {
        Add(line.number, "a tab stands in this AREA line, where a run takes only blanks " +
                             std::string(here ? "between words: it takes the tab into a word"
                                              : "between words: it never finds area " +
                                                    ShownText(area) + " here"));
        if (!here) continue;
      }
      if (first == nullptr || first->number > line.number) {
        Add(line.number, "nothing follows area " + ShownText(area) +
                             " on this line, not even a blank: a run never finds it here");
        continue;
      }
      if (!here) {
        Add(line.number, "a run finds area " + ShownText(area) + " on line " +
                             std::to_string(first->number) + " first and never uses this line");
      }
      if (shown.insert(area).second) CheckArea(area, *first);
    }
    if (shown.empty()) Row("AREA", "none");
  }

  // "AREA UTILS C:\BBS\UTILS\": the area before its location. A ticket of the area finds the
  // line through the keyword's blank and takes the area for the location.
  void CheckSwapped(const AreaLine& line, const std::string& area, const std::string& location) {
    std::string outcome = "a run never finds area " + ShownText(area) + " here";
    if (areas_.FirstFor(area) == &line) {
      const AreaLineValues values =
          ParseAreaLine(line.text, area, run_.settings.DirFileDefault.view());
      outcome = values.stop != 0
                    ? "a run stops with exit code " + std::to_string(values.stop) +
                          " at a file for " + ShownText(area)
                    : "a run takes " + Shown(values.DirFile.view()) + " for " + ShownText(area);
    }
    Add(line.number, "the area " + ShownText(area) + " stands before the location " +
                         Shown(location) + ", and AREA takes the location first: " + outcome);
  }

  // The area as a run finds it on `line`.
  void CheckArea(const std::string& area, const AreaLine& line) {
    const std::string label = "AREA " + ShownText(area);
    const AreaLineValues values =
        ParseAreaLine(line.text, area, run_.settings.DirFileDefault.view());
    if (values.stop == 5) {
      Row(label, Shown(values.DirFile.view()) + ", a folder without a DEFAULT", line.number);
      Add(line.number, "area " + ShownText(area) + " names a folder, and there is no DEFAULT " +
                           "line: a run stops with exit code 5 at a file for it");
      return;
    }
    if (values.stop != 0) {
      Row(label, "a run stops with exit code " + std::to_string(values.stop) + " here",
          line.number);
      Add(line.number, "a run takes this line for area " + ShownText(area) +
                           ", which stands between blanks in it, and stops with exit code " +
                           std::to_string(values.stop) + " at a file for it");
      return;
    }
    const std::string uploader =
        values.Uploader ? "uploader " + ShownText(UploaderText(values.Uploader->view()))
                        : "uploader as each ticket gives it";
    const std::string dir_file = values.DirFile.str();
    const std::string state = DirFileState(area, dir_file, line.number);
    Row(label, Shown(dir_file) + state + ", " + uploader, line.number);
  }

  // What a run meets in the area's directory file, shown after its name: where it is and its
  // record count, or what stands in the way, which is also a problem of the line.
  std::string DirFileState(const std::string& area, const std::string& dir_file, std::size_t line) {
    const std::string shown = Shown(dir_file);
    const std::string at_a_file = ": a run with files for " + ShownText(area);
    const std::vector<dos::DirEntry> found = files_.FindFiles(dir_file);
    // The update's own test.
    if (found.empty()) {
      Add(line, "directory file " + shown + " is not there" + at_a_file +
                    " ends its update phase at it, and no area after it gets its files");
      return ", not there";
    }
    if (found.front().is_folder) {
      Add(line, shown + " is a folder" + at_a_file + " fails with failure 5");
      return ", a folder";
    }
    std::unique_ptr<platform::FileHandle> file;
    ErrorNumber error = files_.TryOpenForReading(dir_file, file);
    std::uint64_t size = 0;
    if (error == platform::kOk) error = file->GetSize(size);
    DirRecord header{};
    std::size_t got = 0;
    if (error == platform::kOk && size >= kDirRecordSize) error = file->ReadAt(0, header, got);
    if (error == platform::kOk && size >= kDirRecordSize && got < kDirRecordSize) {
      error = platform::kRecordShort;  // it shrank under us
    }
    if (file) file->Close();
    if (error != platform::kOk) {
      Add(line, "directory file " + shown + " cannot be read (" +
                    platform::FailureNumberText(error) + ")" + at_a_file + " fails with failure " +
                    std::to_string(error));
      return ", cannot be read";
    }

    const std::uint64_t records = size / kDirRecordSize;
    std::string state;
    if (size == 0) {
      Add(line, "directory file " + shown + " is empty, without a header" + at_a_file +
                    " stops with failure 100 (zandrel-dir --new makes a list without records)");
      state = ", empty";
    } else if (size % kDirRecordSize != 0) {
      Add(line, "directory file " + shown + " ends inside a record (" +
                    std::to_string(size % kDirRecordSize) + " bytes after " +
                    Records(static_cast<std::uint32_t>(records)) + ")" + at_a_file +
                    " stops with failure 100");
      state = ", ends inside a record";
    } else {
      // The header holds the low 16 bits of the count, as every run writes it.
      const std::uint16_t says = StoredCount(header);
      const auto holds = static_cast<std::uint32_t>(records - 1);
      if (says != static_cast<std::uint16_t>(holds)) {
        Add(line, "the header of directory file " + shown + " says " + Records(says) +
                      ", the file holds " + std::to_string(holds) + at_a_file +
                      " corrects the count");
      }
      state = Where(dir_file) + ", " + Records(holds);
    }
    CheckWritable(area, dir_file, line);
    return state;
  }

  // The update writes a new file beside the directory file, puts the backup in place and
  // replaces the directory file: every one of these must be allowed.
  void CheckWritable(const std::string& area, const std::string& dir_file, std::size_t line) {
    const std::string at_a_file = ": a run with files for " + ShownText(area) + " fails with ";
    const auto report = [&](std::string what, ErrorNumber error) {
      Add(line, what + " (" + platform::FailureNumberText(error) + ")" + at_a_file + "failure " +
                    std::to_string(error));
    };
    if (const ErrorNumber error = files_.CheckWrite(dir_file)) {
      report("directory file " + Shown(dir_file) + " cannot be written", error);
    }
    const std::string backup = BackupName(dir_file);
    const ErrorNumber backup_error = files_.CheckWrite(backup);
    if (backup_error != platform::kOk && backup_error != platform::kFileNotFound) {
      report("backup " + Shown(backup) + " cannot be replaced", backup_error);
    }
    ErrorNumber error = files_.CheckWriteBeside(dir_file);
    if (error == platform::kOk) error = files_.CheckWriteBeside(backup);
    if (error != platform::kOk) {
      report("the folder of directory file " + Shown(dir_file) + " takes no new file", error);
    }
  }

  int ShowProblems() {
    if (problems_.empty()) {
      out_ << "\nNo problems found.\n";
      return 0;
    }
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    out_ << '\n' << problems_.size() << (problems_.size() == 1 ? " problem:\n" : " problems:\n");
    for (const Problem& problem : problems_) {
      out_ << name_ << ':' << problem.line << ": " << problem.text << '\n';
    }
    return kCheckProblems;
  }

  RunContext& run_;
  dos::DosFiles& files_;
  platform::Platform& below_;
  std::ostream& out_;
  const AreaLines areas_;
  std::string name_;
  std::map<Kind, KeyLineAt> settings_;
  std::map<char, KeyLineAt> drives_;
  std::vector<Problem> problems_;
};

}  // namespace

int RunCheck(platform::Platform& platform, std::vector<std::string> args, std::ostream& out) {
  platform::CopyOnWritePlatform layer(platform);
  dos::DosFiles files(layer);
  UnseenDisplay display;
  Console console(display);
  RunContext run(files, console, std::move(args));
  run.lock_wait = {};
  try {
    LoadConfiguration(run);
  } catch (const RunStopped& stop) {
    switch (stop.exit_code) {
      case 1:
        out << "No configuration file: none named, no ZANDREL.CFG in the current folder and "
               "none beside the program: a run stops with exit code 1\n";
        break;
      case 2:
        out << "The configuration file " << Shown(run.args.front())
            << " is not there: a run stops with exit code 2\n";
        break;
      case kCheckProblems:
        // A VERIFY value that a run does not take, found once the whole file was read: the
        // check lists it among the others.
        return Checker(run, platform, out).Run();
      default:
        return Checker(run, platform, out).StoppedWithoutInbound();
    }
    return stop.exit_code;
  } catch (const platform::RunFailed& failed) {
    // As the failure's log lines name it: the file as the system does, and the system's words.
    const bool named = !failed.path.empty();
    out << "The configuration file " << (named ? Shown(failed.path) + " " : "")
        << "cannot be read ("
        << (named ? failed.reason : platform::FailureNumberText(failed.failure_number))
        << "): a run fails with failure " << failed.failure_number << '\n';
    return failed.failure_number;
  }
  const int code = Checker(run, platform, out).Run();
  CloseLogQuietly(run);
  return code;
}

}  // namespace zandrel
