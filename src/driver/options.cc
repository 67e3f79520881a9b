// The command line's options, and the texts of --help and --version.
#include "driver/options.h"

namespace zandrel {
namespace {

// Adjacent literals join into one string, so this is a single line with one newline at its end.
constexpr std::string_view kUsageLine =
    "Usage: zandrel [--dry-run] [--report FILE] [--check [--as USER]] [CONFIG]  (zandrel --help "
    "for more)\n";

// The wording has to follow the code by hand: codes 64 and 74 below repeat kUsageExitCode and
// kOutputExitCode, and "Options (before CONFIG)" holds because ParseOptions stops at the first
// argument that is no option.
constexpr std::string_view kHelp =
    "Usage: zandrel [OPTION...] [CONFIG]\n"
    "\n"
    "Adds the files received with ticket (*.TIC) and description (*.FLE) files in the\n"
    "inbound folder to the BBS directory files of their areas and writes the\n"
    "announcement TEMP.OUT in the current folder.\n"
    "\n"
    "Options (before CONFIG):\n"
    "  -n, --dry-run      run as usual, with the same screen and exit code, but write\n"
    "                     nothing (no .BAK, directory file, TEMP.OUT or log line) and\n"
    "                     take no lock; then list on standard output what a real run\n"
    "                     would have changed\n"
    "      --report FILE  at the end of the run write FILE (JSON Lines, UTF-8): every\n"
    "                     ticket and description file found, every entry made from\n"
    "                     them with what became of it, and how the run ended; a batch\n"
    "                     step after the run moves exactly the tickets whose files were\n"
    "                     added (see examples/after-run)\n"
    "      --check        read the configuration and the files it names as a run\n"
    "                     would, writing and locking nothing; list on standard output\n"
    "                     the settings, each area with its directory file, then every\n"
    "                     problem with its line and what a run does with it\n"
    "      --as USER      with --check, run as root: check the permissions as USER (a\n"
    "                     name or a uid) meets them, the user of the nightly run; as\n"
    "                     root without it, as the configuration file's owner\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "  --                 the next argument is CONFIG, even if it begins with \"-\"\n"
    "\n"
    "The configuration file is, in this order:\n"
    "  1. CONFIG, when given (further arguments are ignored);\n"
    "  2. ZANDREL.CFG in the current folder;\n"
    "  3. the program's own path with \".CFG\" appended.\n"
    "\n"
    "The screen goes to standard error; standard output carries only a failure report,\n"
    "the list of a dry run or of --check, and these texts.\n"
    "ZANDREL_SCREEN_DUMP=FILE writes the final screen to FILE.\n"
    "\n"
    "Runs may overlap: two runs of one configuration, and runs that share a directory\n"
    "file or TEMP.OUT, take turns. A run that must wait shows \"Waiting for another\n"
    "run\" and waits up to ZANDREL_LOCK_WAIT seconds (default 300, 0 = no wait).\n"
    "A dry run and --check take no lock and never wait.\n"
    "\n"
    "Exit codes:\n"
    "  0      normal end, also when there were no files to process\n"
    "  1      no configuration file found and none named\n"
    "  2      the configuration file named does not exist\n"
    "  3      the configuration names no IN folder\n"
    "  4      invalid data on an AREA line\n"
    "  5      no DEFAULT setting although an AREA line needs it\n"
    "  6      invalid information on an AREA line\n"
    "  32     another run kept a lock for longer than ZANDREL_LOCK_WAIT\n"
    "  64     a command line that zandrel does not take, a ZANDREL_LOCK_WAIT that\n"
    "         is no whole number of seconds, or an --as USER that cannot be checked as\n"
    "         (no such user, not run as root)\n"
    "  74     standard output could not be written (--help, --version, --check)\n"
    "  78     --check listed problems (1-3: the stop a run would end with first), or a\n"
    "         VERIFY line of the configuration has a value other than YES or NO, a\n"
    "         REPLACE line one other than NAME, NO or TICKET, or a PASSWORD line no\n"
    "         FidoNet address and word\n"
    "  255    the run was broken off (Ctrl-C)\n"
    "  other  a file operation failed (the report's own included): the failure\n"
    "         number of the report \"Runtime error NNN at XXXX:XXXX.\" on standard output\n";

}  // namespace

// Walks the arguments once from the left, then checks the combinations, then hands over the rest.
// `error` is written only where nullopt is returned, so a caller reads it only then. An option
// given twice is no error: for --as and --report the last value stands.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options options;
  // Declared outside the loop because its final value marks where CONFIG begins.
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument does not begin with "-" either, so it ends the options and becomes the
    // first of `args`. A lone "-" does begin with it and ends as an unknown option.
    if (!arg.starts_with('-')) break;
    if (arg == "--") {
      // The break skips the loop's own increment, so "--" is stepped over here. With "--check --
      // -x.cfg", i goes from 1 to 2 and `args` holds just "-x.cfg".
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      // Reading goes on after --help, so a wrong option later on the line still fails the whole
      // parse.
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      // Short options are compared whole: "-nh" is not split into -n and -h but refused as
      // unknown.
      options.dry_run = true;
    } else if (arg == "--as" || arg.starts_with("--as=")) {
      std::string user;
      if (arg == "--as") {
        // Moves on to the value, which the loop's increment then passes. The value is taken
        // whatever it looks like: "--as --check" makes "--check" the user.
        if (++i == args.size()) {
          error = "option --as needs a user";
          return std::nullopt;
        }
        user = args[i];
      } else {
        // Cuts just the five characters of the prefix, so "--as=root" gives "root".
        user = arg.substr(std::string_view("--as=").size());
      }
      // Catches both "--as=" and a separate empty argument, so `as`, when set, is never empty.
      if (user.empty()) {
        error = "option --as needs a user";
        return std::nullopt;
      }
      options.as = std::move(user);
    } else if (arg == "--report" || arg.starts_with("--report=")) {
      std::string file;
      if (arg == "--report") {
        if (++i == args.size()) {
          error = "option --report needs a file name";
          return std::nullopt;
        }
        file = args[i];
      } else {
        // Later equals signs stay in the name: "--report=a=b" gives "a=b".
        file = arg.substr(std::string_view("--report=").size());
      }
      if (file.empty()) {
        error = "option --report needs a file name";
        return std::nullopt;
      }
      options.report = std::move(file);
    } else {
      error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  // Tested after the loop, so the order of the options does not matter. --dry-run and --report may
  // still go together.
  if (options.check && (options.dry_run || options.report)) {
    error = "option --check takes neither --dry-run nor --report";
    return std::nullopt;
  }
  if (options.as && !options.check) {
    error = "option --as goes with --check only";
    return std::nullopt;
  }
  // Here i is at most args.size(): when every argument was an option, or "--" came last, the range
  // is empty and `args` stays empty. The cast is there because iterator arithmetic takes a signed
  // offset.
  options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return options;
}

// Both views refer to string literals, so they stay valid for the whole run.
std::string_view UsageLine() { return kUsageLine; }
std::string_view HelpText() { return kHelp; }

}  // namespace zandrel
