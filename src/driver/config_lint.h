// --check's reading of the configuration's lines by themselves, without a look at any file:
// the line of each setting that a run takes, the areas that a run can find, and the problems
// that the lines show.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "config/areas.h"
#include "config/fido_address.h"

namespace zandrel {

// A path or a word of the configuration as its bytes, a control byte in caret notation (a tab
// as ^I), so that no line of the check can move a terminal's cursor.
std::string CheckShown(std::string_view text);

// An area or an uploader, code page 437 as the records hold it, as UTF-8, without the blanks
// at its end.
std::string CheckShownText(std::string_view text);

// A problem of the configuration: its line (from 1) and what a run does with it.
struct ConfigProblem {
  std::size_t line;
  std::string text;

  friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// A setting's key line: where it stands and what it gives.
struct KeyLineAt {
  std::size_t number = 0;  // 0: the configuration has none
  ConfigLine line;
};

// A link that a run takes: its address and the PASSWORD line whose word a run uses (the last
// for the address).
struct LinkAt {
  FidoAddress address;
  std::size_t line = 0;
};

// An area that a run can find, with the first line that holds it and what a run takes there.
struct FoundArea {
  std::string area;
  std::size_t line = 0;
  AreaLineValues values;
  // How many of the problems of the lines stand before those that the area's files show.
  std::size_t problems_before = 0;
};

struct ConfigLint {
  // The line of each setting that a run takes (the last one), and of each drive's.
  std::map<ConfigLine::Kind, KeyLineAt> settings;
  std::map<char, KeyLineAt> drives;
  // In the order of their lines; an area once.
  std::vector<FoundArea> areas;
  // In the order of their addresses; a link once. Only addresses: no word leaves the lines.
  std::vector<LinkAt> links;
  std::size_t first_password_line = 0;  // 0: the configuration has no PASSWORD line
  // In the order found: the key lines' (all that a configuration without IN shows), then the
  // REPLACE, VERIFY and LONGNAMES values', the PASSWORD lines', then the AREA lines'.
  std::vector<ConfigProblem> problems;
  std::size_t key_line_problems = 0;  // how many of the first ones the key lines show

  // The line of `kind`'s setting; number 0 when there is none.
  const KeyLineAt& Setting(ConfigLine::Kind kind) const;
};

// The lines as the configuration phase read them.
ConfigLint LintConfiguration(const std::vector<ConfigLine>& lines);

}  // namespace zandrel
