// Finding and reading the configuration file, the global settings and the run log's opening.
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"

namespace zandrel {

// Removes the blanks at the start of a line and turns a-z into A-Z, in place.
void NormaliseLine(std::string& line);

// One line of the configuration as the configuration phase reads it.
struct ConfigLine {
  enum class Kind { kOther, kComment, kArea, kIn, kDefault, kLog, kDrive, kReplace, kVerify };
  Kind kind = Kind::kOther;
  // Normalised and cut at its first ";": what the key lines and the AREA lines are read from.
  std::string text;
  // A key line's value, upper case (IN's with its closing backslash; DRIVE's the folder), and
  // the same in the letter case the user wrote.
  std::string value;
  std::string spelling;
  char drive = 0;  // DRIVE: the letter; 0 when the line gives no letter and folder
};
ConfigLine ReadConfigLine(std::string_view raw);

// Whether REPLACE (NAME or NO) or VERIFY (YES or NO) takes `value`; every other key takes any.
bool TakesValue(ConfigLine::Kind key, std::string_view value);

// The configuration phase: fills run.settings and the drive table, keeps the configuration's
// lines in run.config_file, opens the run log. Stops the run with exit code 1, 2 or 3, or 78
// for a VERIFY value it does not take.
void LoadConfiguration(RunContext& run);

}  // namespace zandrel
