// The banner, the screen's windows and colours, the phases in their order, and the one place
// where every run ends.
#include "driver/driver.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "common/run_end.h"
#include "common/version.h"
#include "config/areas.h"
#include "config/configuration.h"
#include "dirfile/ordering.h"
#include "dirfile/update.h"
#include "dos/file_names.h"
#include "driver/dry_run_summary.h"
#include "driver/run_report.h"
#include "inbound/scan.h"
#include "platform/failure.h"
#include "report/announcement.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

// "Runtime error NNN at XXXX:XXXX.", made without allocating: the failure may be that memory
// ran out.
struct FailureText {
  explicit FailureText(const platform::RunFailed& failure) {
    std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", failure.failure_number,
                  static_cast<unsigned>(failure.location >> 16),
                  static_cast<unsigned>(failure.location & 0xFFFF));
  }

  char text[40];
};

// The failure report on standard output, and CR LF.
void WriteFailureReport(std::FILE* out, const platform::RunFailed& failure) {
  std::fprintf(out, "%s\r\n", FailureText(failure).text);
  std::fflush(out);
}

}  // namespace

void ShowBanner(Console& console) {
  console.SetTextColour(kBannerColour);
  console.WriteLine();
  console.WriteLine("[> Zandrel v" + std::string(kVersion) + std::string(kBannerCredit));
  for (const std::string_view line : kBannerLines) console.WriteLine(line);
  console.WriteLine();
}

void RunPhases(RunContext& run) {
  Console& console = run.console;
  console.ClearWindow();
  ShowBanner(console);
  console.SetWindow(1, 6, 80, 8);
  LoadConfiguration(run);
  if (run.LogEnabled) LogBeginRun(run);
  console.SetWindow(1, 9, 80, 22);
  console.SetTextColour(kProgressColour);
  ScanInbound(run);
  ResolveAreas(run);
  if (run.AnyAreaFound) {
    OrderEntries(run);
    const dos::ResolvedName announcement = run.files.ResolveOrFail(dos::kAnnouncementName);
    UpdateDirFiles(run, {{&announcement, std::string(dos::kAnnouncementName)}});
    WriteAnnouncement(run, announcement);
    run.folder_locks.clear();
  }
  console.SetTextColour(kPlainColour);
  if (run.LogEnabled) LogEndRun(run);
}

int RunProgram(RunContext& run, std::FILE* out, const RunRequest& request) {
  const auto now = [&request] { return request.timestamp ? request.timestamp() : std::string(); };
  ReportTimes times{now(), {}};
  RunEnd end;
  try {
    RunPhases(run);
  } catch (const RunStopped& stop) {
    end.exit_code = stop.exit_code;
    // A break (the key, or TERM or HUP): the log's last line says the run did not complete.
    if (stop.exit_code == kBreakExitCode) LogRunBrokenOff(run);
  } catch (const platform::RunFailed& failed) {
    end.failure = failed;
  } catch (const std::bad_alloc&) {
    end.failure = platform::RunFailed{platform::kOutOfMemory,
                                      platform::CodeLocation(platform::SourceLocation::Current())};
  }
  // However the run ended, the files it put in place are durable before anything (the log's
  // last line, the report) speaks of them.
  try {
    run.files.SyncPendingFolders();
  } catch (const platform::RunFailed& failed) {
    if (!end.failure) end.failure = failed;
  }
  if (end.failure) end.exit_code = end.failure->failure_number;
  if (request.break_signal) end.signal = std::string(request.break_signal());
  // Every end closes the log first, a failure's line last in it, so that each line written so
  // far is in the file, and shows the final screen before anything on standard output, so
  // that a mail of both streams reads in order.
  if (end.failure) LogFailure(run, FailureText(*end.failure).text, *end.failure);
  CloseLogQuietly(run);
  run.console.Finish();
  if (request.dry_run) WriteDryRunSummary(run, *request.dry_run, out);
  if (end.failure) WriteFailureReport(out, *end.failure);
  if (request.report_path && request.report_platform) {
    times.ended = now();
    const std::string text = RunReportText(run, end, request.dry_run != nullptr, times);
    const std::optional<platform::RunFailed> failed =
        WriteReportFile(*request.report_platform, *request.report_path, text);
    if (failed && !end.failure) {
      WriteFailureReport(out, *failed);
      end.exit_code = failed->failure_number;
    }
  }
  return end.exit_code;
}

}  // namespace zandrel
