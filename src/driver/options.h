// The command line: options before the configuration file's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

inline constexpr int kUsageExitCode = 64;   // a command line the program does not take
inline constexpr int kOutputExitCode = 74;  // standard output could not be written (EX_IOERR)

struct Options {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool check = false;
  std::optional<std::string> report;  // the report's file, as given
  std::optional<std::string> as;      // --check --as USER: the user, as given
  std::vector<std::string> args;      // CONFIG and every argument after it (ignored)
};

// Parses the arguments (the program name excluded). Nullopt, with what is wrong in `error`,
// for an argument before CONFIG that begins with "-" and is no option, a --report without
// its file, or --check with --dry-run or --report, or --as without --check or a user.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// The short usage line for standard error, and the whole text of --help.
std::string_view UsageLine();
std::string_view HelpText();

}  // namespace zandrel
