// Reading one configuration line by the table of keys.
#include "config/config_keys.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace zandrel {
namespace {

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

// The word that starts at or after `from`, blanks before it skipped: [first, last).
std::pair<std::size_t, std::size_t> WordAt(const std::string& text, std::size_t from) {
  const std::size_t first = text.find_first_not_of(' ', from);
  if (first == std::string::npos) return {text.size(), text.size()};
  const std::size_t last = text.find(' ', first);
  return {first, last == std::string::npos ? text.size() : last};
}

// "DRIVE C: /srv/bbs/c". The folder keeps the case it was written in: a native folder name
// is case-sensitive. A line without a letter and its colon, or without a folder, gives none.
void ReadDriveLine(const KeyLine& line, std::size_t key_length, ConfigLine& out) {
  const auto [drive_first, drive_last] = WordAt(line.upper, key_length);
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
  line.CutAt(line.upper.find(';'));
  out.text = line.upper;
  // No key's beginning is another's, nor holds a ";".
  const auto key = std::find_if(kConfigKeys.begin(), kConfigKeys.end(),
                                [&](const ConfigKey& k) { return line.StartsWith(k.begins); });
  if (key == kConfigKeys.end()) return out;
  out.kind = key->kind;
  switch (key->value) {
    case KeyValue::kAreaLine:
      return out;
    case KeyValue::kDrive:
      ReadDriveLine(line, key->begins.size(), out);
      return out;
    case KeyValue::kFolder:
      line.Erase(0, key->begins.size());
      line.KeepFirstWord();
      if (!line.upper.ends_with('\\')) {
        line.upper += '\\';
        line.spelling += '\\';
      }
      break;
    case KeyValue::kWord:
      line.RemoveKeyAnywhere(key->name());
      line.KeepFirstWord();
      break;
    case KeyValue::kChoice:
      line.Erase(0, key->begins.size());
      line.KeepFirstWord();
      break;
  }
  out.value = std::move(line.upper);
  out.spelling = std::move(line.spelling);
  return out;
}

bool TakesValue(ConfigLine::Kind kind, std::string_view value) {
  const ConfigKey* key = KeyOf(kind);
  if (key == nullptr || key->value != KeyValue::kChoice) return true;
  return std::find(key->choices.begin(), key->choices.end(), value) != key->choices.end();
}

}  // namespace zandrel
