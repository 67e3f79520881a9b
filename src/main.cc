// The program's entry point: arguments, the platform, the screen and the run.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/locks.h"
#include "common/run_context.h"
#include "common/version.h"
#include "driver/driver.h"
#include "platform/dos_files.h"
#include "platform/posix_platform.h"
#include "platform/terminal.h"

namespace {

constexpr int kUsageExitCode = 64;  // EX_USAGE

constexpr std::string_view kUsage =
    "Usage: zandrel [CONFIG]\n"
    "       zandrel --help | -h\n"
    "       zandrel --version\n"
    "\n"
    "Adds the files received with ticket (*.TIC) and description (*.FLE) files in the\n"
    "inbound folder to the BBS directory files of their areas and writes the\n"
    "announcement TEMP.OUT in the current folder.\n"
    "\n"
    "The configuration file is, in this order:\n"
    "  1. CONFIG, when given (further arguments are ignored);\n"
    "  2. ZANDREL.CFG in the current folder;\n"
    "  3. the program's own path with \".CFG\" appended.\n"
    "\n"
    "The screen goes to standard error; standard output carries only a failure report.\n"
    "ZANDREL_SCREEN_DUMP=FILE writes the final screen to FILE.\n"
    "\n"
    "Runs may overlap: two runs of one configuration, and runs that share a directory\n"
    "file or TEMP.OUT, take turns. A run that must wait shows \"Waiting for another\n"
    "run\" and waits up to ZANDREL_LOCK_WAIT seconds (default 300, 0 = no wait).\n"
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
    "  255    the run was broken off (Ctrl-C)\n"
    "  other  a file operation failed: the failure number of the report\n"
    "         \"Runtime error NNN at XXXX:XXXX.\" on standard output\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace zandrel;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  if (!args.empty() && (args.front() == "--help" || args.front() == "-h")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!args.empty() && args.front() == "--version") {
    std::printf("zandrel %s\n", platform::Cp437TextToUtf8(kVersion).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  std::optional<std::chrono::seconds> lock_wait = kDefaultLockWait;
  if (const char* text = std::getenv("ZANDREL_LOCK_WAIT")) {
    lock_wait = ParseLockWait(text);
    if (!lock_wait) {
      std::fprintf(stderr,
                   "zandrel: ZANDREL_LOCK_WAIT must be a whole number of seconds, not \"%s\"\n",
                   text);
      return kUsageExitCode;
    }
  }

  platform::PosixPlatform posix(argc > 0 ? argv[0] : "");
  platform::DosFiles files(posix);
  const std::unique_ptr<platform::Display> display = platform::MakeDisplay(stderr);
  platform::InstallBreakHandler();
  Console console(*display, platform::BreakRequested);
  RunContext run(files, console, std::move(args));
  run.lock_wait = *lock_wait;
  const int code = RunProgram(run, stdout);
  platform::WriteScreenDumpIfAsked(console.screen());
  std::fflush(stdout);
  return code;
}
