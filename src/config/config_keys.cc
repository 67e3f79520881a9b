// Reading one configuration line by the table of keys.
#include "config/config_keys.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "config/fido_address.h"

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

// "PASSWORD 2:250/1 WORD". The normalised text ends after the address, so that the word is
// kept nowhere but in the password; a line whose first word is no address keeps only its key,
// as that word may be the password itself.
void ReadLinkLine(const KeyLine& line, std::size_t key_length, ConfigLine& out) {
  const std::size_t size = line.upper.size();
  const std::size_t first = std::min(line.upper.find_first_not_of(' ', key_length), size);
  const std::size_t last = std::min(line.upper.find_first_of(" \t", first), size);
  if (last < size && line.upper[last] == '\t') {
    out.text.resize(key_length);
    return;
  }
  out.address = ParseFidoAddress(std::string_view(line.upper).substr(first, last - first));
  if (!out.address) {
    out.text.resize(key_length);
    return;
  }
  out.text.resize(last);
  out.value = line.upper.substr(first, last - first);
  out.spelling = line.spelling.substr(first, last - first);
  const std::size_t word_first = std::min(line.spelling.find_first_not_of(' ', last), size);
  const std::size_t word_last = std::min(line.spelling.find_first_of(" \t", word_first), size);
  if (word_last < size && line.spelling[word_last] == '\t') return;
  out.password =
      TicketPassword(std::string_view(line.spelling).substr(word_first, word_last - word_first));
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
    case KeyValue::kLink:
      ReadLinkLine(line, key->begins.size(), out);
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
  // An unused choice is empty, and no value.
  return !value.empty() &&
         std::find(key->choices.begin(), key->choices.end(), value) != key->choices.end();
}

std::string ChoicesText(const ConfigKey& key) {
  std::string text;
  std::size_t count = 0;
  for (const std::string_view choice : key.choices) count += choice.empty() ? 0 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += key.choices[i];
  }
  return text;
}

bool GivesLink(const ConfigLine& line) {
  return line.kind == ConfigLine::Kind::kPassword && line.address && !line.password.empty();
}

}  // namespace zandrel
