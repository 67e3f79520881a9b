// The configuration's keys: each one's spelling and what it takes, and the reading of one line
// by them, which the configuration phase, area resolution and --check share.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/run_context.h"

namespace zandrel {

// Removes the blanks at the start of a line and turns a-z into A-Z, in place.
void NormaliseLine(std::string& line);

// What a key line gives after its key.
enum class KeyValue {
  kFolder,    // IN: its first word, closed by a backslash
  kWord,      // DEFAULT, LOG: the first word once the key is taken out where it first stands
  kDrive,     // DRIVE: a drive letter and its colon, then a folder
  kChoice,    // REPLACE, VERIFY, LONGNAMES: the first word, one of the key's choices
  kAreaLine,  // AREA: the whole line, which area resolution reads
  kLink,      // PASSWORD: a FidoNet address, then the link's word
};

struct ConfigKey {
  ConfigLine::Kind kind;
  // What a normalised line begins with to be the key's line: the key and a blank, or the key
  // alone for DEFAULT and LOG (so that LOGFILE X is a LOG line with the value FILE).
  std::string_view begins;
  KeyValue value;
  std::array<std::string_view, 3> choices = {};  // the values that a kChoice key takes

  constexpr std::string_view name() const { return begins.substr(0, begins.find(' ')); }
};

// Every key, in the order in which --check names the one that a word resembles.
inline constexpr std::array<ConfigKey, 9> kConfigKeys = {{
    {ConfigLine::Kind::kIn, "IN ", KeyValue::kFolder},
    {ConfigLine::Kind::kDefault, "DEFAULT", KeyValue::kWord},
    {ConfigLine::Kind::kLog, "LOG", KeyValue::kWord},
    {ConfigLine::Kind::kDrive, "DRIVE ", KeyValue::kDrive},
    {ConfigLine::Kind::kArea, "AREA ", KeyValue::kAreaLine},
    {ConfigLine::Kind::kReplace, "REPLACE ", KeyValue::kChoice, {"NAME", "NO", "TICKET"}},
    {ConfigLine::Kind::kVerify, "VERIFY ", KeyValue::kChoice, {"YES", "NO"}},
    {ConfigLine::Kind::kLongNames, "LONGNAMES ", KeyValue::kChoice, {"ALIAS", "NO"}},
    {ConfigLine::Kind::kPassword, "PASSWORD ", KeyValue::kLink},
}};

// The key of lines of `kind`; nullptr for a comment and a line that no key begins.
constexpr const ConfigKey* KeyOf(ConfigLine::Kind kind) {
  for (const ConfigKey& key : kConfigKeys) {
    if (key.kind == kind) return &key;
  }
  return nullptr;
}

// What an AREA line begins with.
inline constexpr std::string_view kAreaKeyword = KeyOf(ConfigLine::Kind::kArea)->begins;

// One line of the configuration, `raw` as the file holds it, as the configuration phase reads
// it.
ConfigLine ReadConfigLine(std::string_view raw);

// Whether the key of `kind` takes `value`: a choice key one of its choices, every other any.
bool TakesValue(ConfigLine::Kind kind, std::string_view value);

// A choice key's choices as a sentence names them: "NAME, NO or TICKET".
std::string ChoicesText(const ConfigKey& key);

// Whether a PASSWORD line gives a run its link: a FidoNet address and a word after it, each
// followed by a blank or the end of the line, not by a tab.
bool GivesLink(const ConfigLine& line);

}  // namespace zandrel
