// A link's password is read, never written: not to the screen, the transcript, the log, the
// report, standard output (a dry run's list, a failure's report) or --check's output, whether
// the configuration is sound or stops the run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "driver/check.h"
#include "driver/driver.h"
#include "platform/copy_on_write_platform.h"
#include "support/builders.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using testing::MemoryPlatform;
using testing::TicketText;

constexpr std::string_view kWord = "ZQ8SECRET";  // searched for in upper case

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Everything that a run over `fs` writes, real or dry, in one text.
std::string EverythingWritten(MemoryPlatform& fs, bool dry) {
  platform::CopyOnWritePlatform layer(fs);
  dos::DosFiles files(dry ? static_cast<platform::Platform&>(layer) : fs);
  testing::RecordingDisplay display;
  Console console(display);
  RunContext run(files, console, {});
  RunRequest request;
  request.dry_run = dry ? &layer : nullptr;
  request.report_path = "/bbs/report.jsonl";
  request.report_platform = &fs;
  request.timestamp = [] { return std::string("2026-12-24T10:00:00+01:00"); };
  std::FILE* out = std::tmpfile();
  RunProgram(run, out, request);
  std::string written = ReadAll(out);
  std::fclose(out);
  const platform::ScreenCells& screen = console.screen();
  written += std::string(screen.chars.begin(), screen.chars.end());
  written += display.transcript;
  for (const std::string& path : fs.FilePaths()) {
    // Not the input: the configuration and the tickets.
    if (path != "/bbs/zandrel.cfg" && !path.starts_with("/bbs/inbound/")) {
      written += fs.Contents(path);
    }
  }
  return written;
}

TEST(NoPasswordTest, NoPasswordInAnythingTheProgramWrites) {
  // Each configuration with what its runs must show, so that each is known to have read the
  // tickets' Pw lines (or to have stopped).
  struct Case {
    std::string links;
    std::vector<std::string_view> shown;
    bool list_fails = false;  // the list cannot be opened: the run ends in a failure's report
  };
  const std::vector<Case> cases = {
      {"PASSWORD 2:250/1 Zq8Secret\r\n",
       {"Adding Record : file0   .zip", "Adding Record : file1   .zip", "Bad Password: file2.zip",
        "Bad Password: file3.zip", "Unknown Link: file4.zip", "Unknown Link: file5.zip",
        "Adding Record : file6   .zip", "Adding Record : file7   .zip"}},
      {"PASSWORD 2:250/1 zq8secret\r\npassword 2:250/1.0@fidonet ZQ8SECRET\r\n",
       {"Adding Record : file1   .zip", "Bad Password: file2.zip"}},
      {"PASSWORD 2:250/1 Zq8Secret\r\n", {"Bad Password: file2.zip", "Runtime error 005"}, true},
      {"PASSWORD 2:250/1 Zq8Secret\r\nPASSWORD 2:250/2\r\n", {"Invalid PASSWORD"}},
      {"PASSWORD Zq8Secret\r\n", {"Invalid PASSWORD"}},
      {"PASSWORD 2:250/1\tZq8Secret\r\n", {"Invalid PASSWORD"}},
      {"PASSWORDS 2:250/1 Zq8Secret\r\n", {"Adding Record : file5   .zip"}},
  };
  const std::vector<std::vector<std::string>> tickets = {
      {"From 2:250/1", "Pw ZQ8SECRET"},   {"From 2:250/1", "Pw zq8secreT"},
      {"From 2:250/1", "Pw wrong"},       {"From 2:250/1"},
      {"From 2:250/7", "Pw Zq8Secret"},   {"Pw Zq8Secret"},
      {"From 2:250/1.0", "Pw Zq8Secret"}, {"From 2:250/1@fidonet", "Pw Zq8Secret"},
  };
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(c.links + (dry ? " (dry run)" : "") + (c.list_fails ? " (failing)" : ""));
      MemoryPlatform fs;
      fs.SetCurrentFolder("/bbs");
      fs.SetClock({10, 0, 0}, {2026, 12, 24, 4});
      fs.AddFile("/bbs/zandrel.cfg",
                 "IN inbound\r\nLOG zandrel.log\r\nREPLACE TICKET\r\nAREA files/utils.dir UTILS "
                 "\r\n" +
                     c.links);
      fs.SetReadableByEveryone("/bbs/zandrel.cfg");
      const DirRecord header = BuildDirHeader("UTILS", 1);
      fs.AddFile("/bbs/files/utils.dir", std::string(header.begin(), header.end()));
      for (std::size_t i = 0; i < tickets.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".zip";
        std::vector<std::string> lines = {"Area UTILS", "Origin 2:250/1", "File " + name, "Desc d"};
        lines.insert(lines.end(), tickets[i].begin(), tickets[i].end());
        lines.emplace_back("Path 2:250/1");
        fs.AddFile("/bbs/inbound/t" + std::to_string(i) + ".tic", TicketText(lines));
        fs.AddFile("/bbs/inbound/" + name, "bytes");
      }
      if (c.list_fails) fs.FailPath("/bbs/files/utils.dir", platform::kAccessDenied);
      std::string written = EverythingWritten(fs, dry);
      std::ostringstream check;
      RunCheck(fs, {}, check);
      written += check.str();
      EXPECT_EQ(Upper(written).find(kWord), std::string::npos);
      for (const std::string_view line : c.shown) {
        EXPECT_NE(written.find(line), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace zandrel
