// --check's lint: each line of the configuration read by the run's own rules (the table of
// keys, area resolution's index and parser), and what a run does with what it finds there.
#include "driver/config_lint.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bounded_text.h"
#include "config/config_keys.h"
#include "platform/terminal.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

using Kind = ConfigLine::Kind;

constexpr std::size_t kAreaLimit = decltype(FileEntry::Area)::kCapacity;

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
  for (const ConfigKey& key : kConfigKeys) {
    const std::string_view name = key.name();
    if (word.starts_with(name) || name.starts_with(word)) return name;
    if (name.size() >= 4 && OneEditFrom(word, name)) return name;
  }
  return {};
}

std::string_view KeyName(Kind kind) {
  const ConfigKey* key = KeyOf(kind);
  return key == nullptr ? std::string_view{} : key->name();
}

// Whether `word` is a key's name.
bool IsKey(std::string_view word) {
  return std::any_of(kConfigKeys.begin(), kConfigKeys.end(),
                     [&](const ConfigKey& k) { return k.name() == word; });
}

// The words of an AREA line after its keyword, as its writer meant them: a tab separates
// words too.
std::vector<std::string_view> IntendedWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = kAreaKeyword.size();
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

class Linter {
 public:
  explicit Linter(const std::vector<ConfigLine>& lines) : lines_(lines), areas_(lines) {}

  ConfigLint Lint() && {
    ReadKeyLines();
    lint_.key_line_problems = lint_.problems.size();
    // As the configuration phase takes it: the last DEFAULT line's value, cut to its length.
    const KeyLineAt& default_line = lint_.Setting(Kind::kDefault);
    if (default_line.number != 0) dir_file_default_ = default_line.line.value;
    CheckOwnSettings();
    CheckLinks();
    CheckAreas();
    return std::move(lint_);
  }

 private:
  void Add(std::size_t line, std::string text) {
    lint_.problems.push_back({line, std::move(text)});
  }

  // Every line's kind, the line of each setting that wins (the last), and the problems that
  // a line shows by itself.
  void ReadKeyLines() {
    const std::vector<ConfigLine>& lines = lines_;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t number = i + 1;
      const ConfigLine& line = lines[i];
      switch (line.kind) {
        case Kind::kComment:
        case Kind::kArea:
          continue;
        case Kind::kOther:
          CheckIgnoredLine(number, line.text);
          continue;
        case Kind::kPassword:
          // Weighed by CheckLinks, and never shown: its value may hold the word.
          if (lint_.first_password_line == 0) lint_.first_password_line = number;
          password_lines_.push_back(number);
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
      KeyLineAt& at =
          line.kind == Kind::kDrive ? lint_.drives[line.drive] : lint_.settings[line.kind];
      at = {number, line};
    }
  }

  // A line that no key begins: ignored by a run, as the DOS program ignores what it does not
  // know. Worth a word when it looks like a key.
  void CheckIgnoredLine(std::size_t number, std::string_view text) {
    // Only blanks may stand before a key: a tab among them hides the whole line.
    if (text.starts_with('\t')) {
      text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
      const ConfigLine::Kind kind = ReadConfigLine(text).kind;
      if (kind != Kind::kOther && kind != Kind::kComment) {
        Add(number, "a tab indents this " + std::string(KeyName(kind)) +
                        " line, where a run takes only blanks before a key: it ignores this "
                        "line" +
                        (kind == Kind::kArea ? ", and never finds an area here" : ""));
        return;
      }
    }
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
      Add(number, CheckShown(word) + " is no key (" + std::string(key) +
                      " is one): a run ignores this line");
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
                              (value.empty() ? "\"\"" : CheckShown(value));
    if (word != key) {
      Add(number, CheckShown(word) + " is no key" + reads);
    } else if (value.find('\t') != std::string::npos ||
               (word.size() < line.text.size() && line.text[word.size()] == '\t')) {
      Add(number, "a tab stands where a blank belongs" + reads);
    }
  }

  // REPLACE, VERIFY and LONGNAMES: a value the key does not take stops a run after the
  // configuration.
  void CheckOwnSettings() {
    for (const ConfigKey& key : kConfigKeys) {
      if (key.value != KeyValue::kChoice) continue;
      const KeyLineAt& at = lint_.Setting(key.kind);
      if (at.number == 0 || TakesValue(key.kind, at.line.value)) continue;
      Add(at.number, std::string(key.name()) + " takes " + ChoicesText(key) + ", not " +
                         (at.line.value.empty() ? "\"\"" : CheckShown(at.line.value)) +
                         ": a run stops with exit code 78");
    }
  }

  // PASSWORD: a line that gives no link stops a run; of two lines for one link, the later
  // one's word is used.
  void CheckLinks() {
    std::map<FidoAddress, std::size_t> last;
    for (const std::size_t number : password_lines_) {
      const ConfigLine& line = lines_[number - 1];
      if (GivesLink(line)) last[*line.address] = number;
    }
    for (const std::size_t number : password_lines_) {
      const ConfigLine& line = lines_[number - 1];
      if (!GivesLink(line)) {
        Add(number,
            "PASSWORD takes a FidoNet address (zone:net/node, .point and @domain optional) and "
            "a word, each after a blank: a run stops with exit code 78");
        continue;
      }
      if (const std::size_t taken = last[*line.address]; taken != number) {
        Add(number, "a later PASSWORD line for " + FidoAddressText(*line.address) + " (line " +
                        std::to_string(taken) + ") gives the link's word: a run never uses " +
                        "this line");
      }
    }
    for (const auto& [address, number] : last) lint_.links.push_back({address, number});
  }

  // Each AREA line: whether a run can ever find the area that it names, and for every area
  // found, the line a run takes for it.
  void CheckAreas() {
    std::set<std::string> found;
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
        Add(line.number, "area " + CheckShownText(area) + " is longer than " +
                             std::to_string(kAreaLimit) + " characters: a run cuts a ticket's " +
                             "area to " + CheckShownText(cut) + " and " +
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
                                                    CheckShownText(area) + " here"));
        if (!here) continue;
      }
      if (first == nullptr || first->number > line.number) {
        Add(line.number, "nothing follows area " + CheckShownText(area) +
                             " on this line, not even a blank: a run never finds it here");
        continue;
      }
      if (!here) {
        Add(line.number, "a run finds area " + CheckShownText(area) + " on line " +
                             std::to_string(first->number) + " first and never uses this line");
      }
      if (found.insert(area).second) FindArea(area, *first);
    }
  }

  // "AREA UTILS C:\BBS\UTILS\": the area before its location. A ticket of the area finds the
  // line through the keyword's blank and takes the area for the location.
  void CheckSwapped(const AreaLine& line, const std::string& area, const std::string& location) {
    std::string outcome = "a run never finds area " + CheckShownText(area) + " here";
    if (areas_.FirstFor(area) == &line) {
      const AreaLineValues values = ParseAreaLine(line.text, area, dir_file_default_.view());
      outcome = values.stop != 0 ? "a run stops with exit code " + std::to_string(values.stop) +
                                       " at a file for " + CheckShownText(area)
                                 : "a run takes " + CheckShown(values.DirFile.view()) + " for " +
                                       CheckShownText(area);
    }
    Add(line.number, "the area " + CheckShownText(area) + " stands before the location " +
                         CheckShown(location) + ", and AREA takes the location first: " + outcome);
  }

  // The area as a run finds it on `line`: a stop there is a problem of the line, else its
  // files are for the probes.
  void FindArea(const std::string& area, const AreaLine& line) {
    FoundArea& found = lint_.areas.emplace_back();
    found.area = area;
    found.line = line.number;
    found.values = ParseAreaLine(line.text, area, dir_file_default_.view());
    if (found.values.stop == 5) {
      Add(line.number, "area " + CheckShownText(area) + " names a folder, and there is no " +
                           "DEFAULT line: a run stops with exit code 5 at a file for it");
    } else if (found.values.stop != 0) {
      Add(line.number, "a run takes this line for area " + CheckShownText(area) +
                           ", which stands between blanks in it, and stops with exit code " +
                           std::to_string(found.values.stop) + " at a file for it");
    }
    found.problems_before = lint_.problems.size();
  }

  const std::vector<ConfigLine>& lines_;
  const AreaLines areas_;
  std::vector<std::size_t> password_lines_;  // the numbers of the PASSWORD lines
  decltype(Settings::DirFileDefault) dir_file_default_{kUnset};
  ConfigLint lint_;
};

}  // namespace

std::string CheckShown(std::string_view text) { return CaretNotation(text); }

std::string CheckShownText(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return platform::Cp437TextToUtf8(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

const KeyLineAt& ConfigLint::Setting(ConfigLine::Kind kind) const {
  static const KeyLineAt kNone;
  const auto at = settings.find(kind);
  return at == settings.end() ? kNone : at->second;
}

ConfigLint LintConfiguration(const std::vector<ConfigLine>& lines) { return Linter(lines).Lint(); }

}  // namespace zandrel
