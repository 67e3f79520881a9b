// The program's entry point: options, the platform (a copy-on-write layer over it for a dry
// run), the screen and the run.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/locks.h"
#include "common/run_context.h"
#include "common/version.h"
#include "dos/dos_files.h"
#include "driver/check.h"
#include "driver/check_user.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "platform/copy_on_write_platform.h"
#include "platform/posix_platform.h"
#include "platform/terminal.h"

namespace {

// `code`, once what was written to standard output is out; kOutputExitCode when it could not
// be written (a full disk, a closed pipe), so that no script takes a part for the whole.
int Delivered(int code) {
  // The order matters: std::cout hands its bytes on first, then stdout's own buffer is emptied,
  // and only then are both error states read. ferror stays set after an earlier failed write, so a
  // loss midway counts even when this last flush succeeds.
  std::cout.flush();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout) return code;
  std::fputs("zandrel: standard output could not be written\n", stderr);
  return zandrel::kOutputExitCode;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zandrel;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::string error;
  std::optional<Options> options = ParseOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "zandrel: %s\n", error.c_str());
    std::fwrite(UsageLine().data(), 1, UsageLine().size(), stderr);
    return kUsageExitCode;
  }
  if (options->help) {
    std::fwrite(HelpText().data(), 1, HelpText().size(), stdout);
    return Delivered(0);
  }
  if (options->version) {
    std::printf("zandrel %s\n", platform::Cp437TextToUtf8(kVersion).c_str());
    return Delivered(0);
  }
  if (options->check) {
    CheckUser user;
    {
      // The probe lives only in this block. The check below gets a platform of its own, built once
      // BecomeCheckedUser has returned.
      platform::PosixPlatform probe(argc > 0 ? argv[0] : "");
      user = BecomeCheckedUser(probe, options->as, options->args);
    }
    if (!user.error.empty()) {
      std::fprintf(stderr, "zandrel: %s\n", user.error.c_str());
      return kUsageExitCode;
    }
    platform::PosixPlatform posix(argc > 0 ? argv[0] : "");
    return Delivered(RunCheck(posix, std::move(options->args), std::cout, user.shown));
  }

  // The default stands only while the variable is unset; a value that ParseLockWait refuses ends
  // the run here, so the optional always holds a value when it is dereferenced below.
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

  // argc may be 0, and argv[0] is then a null pointer.
  platform::PosixPlatform posix(argc > 0 ? argv[0] : "");
  // Declared after the platform it wraps and before what uses it, so that it is destroyed between
  // the two.
  std::optional<platform::CopyOnWritePlatform> layer;
  if (options->dry_run) layer.emplace(posix);
  // The cast gives both branches the type Platform&; the two classes are otherwise unrelated to
  // the conditional operator.
  dos::DosFiles files(layer ? static_cast<platform::Platform&>(*layer) : posix);
  const std::unique_ptr<platform::Display> display = platform::MakeDisplay(stderr);
  platform::InstallBreakHandler();
  Console console(*display, platform::BreakRequested);
  RunContext run(files, console, std::move(options->args));
  run.lock_wait = *lock_wait;

  RunRequest request;
  // Null in a real run.
  request.dry_run = layer ? &*layer : nullptr;
  request.report_path = options->report;
  // The real platform even in a dry run: a file written through the layer would stay in memory and
  // be gone at exit.
  request.report_platform = &posix;
  request.timestamp = platform::LocalTimestamp;
  request.break_signal = platform::BreakSignalName;
  const int code = RunProgram(run, stdout, request);
  platform::WriteScreenDumpIfAsked(console.screen());
  std::fflush(stdout);
  return code;
}
