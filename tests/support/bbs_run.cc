/*
 * Runs the whole program against a small in-memory bulletin board and keeps what it left for tests
 * to look at. The constructor lays out the settings, the area's list and the inbound folder; a
 * test adds tickets and files, calls Run, and then reads the exit code, the report entries and the
 * screen or log lines.
 */
#include "support/bbs_run.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/console.h"
#include "common/run_context.h"
#include "dirfile/dir_record.h"
#include "dos/dos_files.h"
#include "driver/driver.h"
#include "support/builders.h"
#include "support/test_run.h"

namespace zandrel::testing {
namespace {

// Keeps the order of the lines and takes a line once even if several prefixes fit it. With no
// prefixes nothing matches.
std::vector<std::string> Matching(const std::vector<std::string>& lines,
                                  std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&](std::string_view prefix) { return line.starts_with(prefix); })) {
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace

BbsRun::BbsRun(const std::string& settings) {
  fs.SetCurrentFolder("/bbs");
  fs.SetClock({10, 0, 0}, {2026, 12, 24, 4});
  // The caller's settings stand directly before the AREA line, so non-empty settings must end with
  // their own line end.
  fs.AddFile("/bbs/zandrel.cfg",
             "IN inbound\r\nLOG zandrel.log\r\n" + settings + "AREA files/utils.dir UTILS \r\n");
  const DirRecord header = BuildDirHeader("UTILS", 1);
  fs.AddFile(std::string(kBbsList), std::string(header.begin(), header.end()));
  fs.AddFolder("/bbs/inbound");
}

void BbsRun::Ticket(const std::string& name, const std::vector<std::string>& lines,
                    const std::string& last) {
  std::vector<std::string> all = {"Area UTILS", "Origin 2:250/1"};
  all.insert(all.end(), lines.begin(), lines.end());
  all.push_back(last);
  fs.AddFile("/bbs/inbound/" + name, TicketText(all));
}

// Results of an earlier Run are replaced, not added to. The report goes to the same in-memory
// files, from which it is read back one JSON object per line; a line that does not parse throws.
void BbsRun::Run() {
  dos::DosFiles files(fs);
  RecordingDisplay display;
  Console console(display);
  RunContext run(files, console, {});
  RunRequest request;
  request.report_path = "/bbs/report.jsonl";
  request.report_platform = &fs;
  request.timestamp = [] { return std::string("2026-12-24T10:00:00+01:00"); };
  std::FILE* out = std::tmpfile();
  exit_code = RunProgram(run, out, request);
  std::fclose(out);
  transcript = display.transcript;
  entries.clear();
  std::istringstream lines(fs.Contents("/bbs/report.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json object = nlohmann::json::parse(line);
    if (object["type"] == "entry") entries.push_back(std::move(object));
  }
}

std::vector<std::string> BbsRun::ScreenLines(
    std::initializer_list<std::string_view> prefixes) const {
  return Matching(LinesOf(transcript, "\n"), prefixes);
}

std::vector<std::string> BbsRun::LogLines(std::initializer_list<std::string_view> prefixes) const {
  return Matching(LinesOf(fs.Contents(std::string(kBbsLog))), prefixes);
}

// The test for .tic is case-sensitive, so a ticket named in capitals would count as a received
// file.
bool BbsRun::OpenedAReceivedFile() const {
  return std::any_of(fs.OpenedPaths().begin(), fs.OpenedPaths().end(), [](const std::string& p) {
    return p.starts_with("/bbs/inbound/") && !p.ends_with(".tic");
  });
}

}  // namespace zandrel::testing
