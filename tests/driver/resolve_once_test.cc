// A run resolves each name it reads or writes once and passes what it found on: counted over
// the in-memory platform for a small run, with the system calls that reach the platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/run_context.h"
#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "driver/driver.h"
#include "platform/platform_wrapper.h"
#include "support/builders.h"
#include "support/memory_platform.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using platform::Status;
using testing::OldDirFileBuilder;
using testing::TicketText;

// Counts the calls that reach the platform, by call and native path.
class CountingPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  Status ListFolder(const std::string& folder, std::vector<platform::NativeEntry>& out) override {
    ++calls["ListFolder " + folder];
    return PlatformWrapper::ListFolder(folder, out);
  }
  Status ReadEntry(const std::string& folder, platform::NativeEntry& entry) override {
    ++calls["ReadEntry " + folder + "/" + entry.name];
    return PlatformWrapper::ReadEntry(folder, entry);
  }
  Status Open(const std::string& path, platform::OpenMode mode,
              std::unique_ptr<platform::FileHandle>& out) override {
    ++calls["Open " + path];
    return PlatformWrapper::Open(path, mode, out);
  }
  Status ReadLink(const std::string& path, platform::LinkInfo& out) override {
    ++calls["ReadLink " + path];
    return PlatformWrapper::ReadLink(path, out);
  }
  Status Remove(const std::string& path) override {
    ++calls["Remove " + path];
    return PlatformWrapper::Remove(path);
  }
  Status ClearTemporaryName(const std::string& path, bool listed) override {
    if (listed) ++calls["Remove " + path];
    return PlatformWrapper::ClearTemporaryName(path, listed);
  }
  Status FolderKeyOf(const std::string& folder, platform::FolderKey& out) override {
    ++calls["FolderKeyOf " + folder];
    return PlatformWrapper::FolderKeyOf(folder, out);
  }

  std::map<std::string, int> calls;
};

// Two lists and four tickets, the demo's shape: each list's folder, the log and TEMP.OUT.
struct SmallRun {
  SmallRun() {
    fs.AddFile("/bbs/ZANDREL.CFG",
               "IN INBOUND\r\nDEFAULT AREANAME.DIR\r\nLOG ZANDREL.LOG\r\nREPLACE NAME\r\n"
               "AREA FILES/UTILS.DIR UTILS Hub\r\nAREA FILES/GAMES/ GAMES _\r\n");
    fs.AddFile("/bbs/files/UTILS.DIR", OldDirFileBuilder(3, 'u').Bytes());
    fs.AddFile("/bbs/files/games/GAMES.DIR", OldDirFileBuilder(2, 'g').Bytes());
    const char* const tickets[][3] = {{"U1.TIC", "UTILS", "ONE.ZIP"},
                                      {"U2.TIC", "UTILS", "TWO.ZIP"},
                                      {"G1.TIC", "GAMES", "THREE.ZIP"},
                                      {"G2.TIC", "GAMES", "FOUR.ZIP"}};
    for (const auto& [ticket, area, file] : tickets) {
      fs.AddFile(std::string("/bbs/inbound/") + ticket,
                 TicketText({std::string("Area ") + area, std::string("File ") + file,
                             "Desc a file", "Pw x"}));
      fs.AddFile(std::string("/bbs/inbound/") + file, std::string(300, 'z'));
    }
    fs.SetCurrentFolder("/bbs");
    files.WatchResolutions([this](std::string_view path) { ++resolved[dos::FoldUpper(path)]; });
  }

  int Run() {
    std::FILE* out = std::tmpfile();
    RunRequest request;
    request.report_path = "/bbs/report.jsonl";
    request.report_platform = &fs;
    const int code = RunProgram(run, out, request);
    std::fclose(out);
    return code;
  }

  testing::MemoryPlatform fs;
  CountingPlatform counting{fs};
  dos::DosFiles files{counting};
  testing::RecordingDisplay display;
  Console console{display};
  RunContext run{files, console, {}};
  std::map<std::string, int> resolved;
};

TEST(ResolveOnceTest, EachNameIsResolvedOnceAndAskedOfTheSystemOnce) {
  SmallRun r;
  ASSERT_EQ(r.Run(), 0) << r.display.transcript;
  ASSERT_NE(r.fs.Contents("/bbs/TEMP.OUT").find("FOUR    .ZIP"), std::string::npos)
      << r.display.transcript;

  for (const auto& [path, times] : r.resolved) {
    SCOPED_TRACE(path);
    EXPECT_EQ(times, 1) << "resolved again from its string";
  }
  // Every name the run meets, among them: the configuration (found by a search), the log, the
  // searches of the inbound folder, each received file, each list and its backup, TEMP.OUT.
  for (const char* path :
       {"ZANDREL.CFG", "ZANDREL.LOG", "INBOUND\\*.TIC", "INBOUND\\ONE.ZIP", "FILES/UTILS.DIR",
        "FILES/UTILS.BAK", "FILES/GAMES/GAMES.DIR", "FILES/GAMES/GAMES.BAK", "TEMP.OUT"}) {
    EXPECT_EQ(r.resolved.count(path), 1u) << path << " never resolved";
  }

  // A name is looked at once for its links, and its entry read once; a folder listed once,
  // and again once its lock is taken; a temporary name that the listing does not show is not
  // removed.
  for (const auto& [call, times] : r.counting.calls) {
    SCOPED_TRACE(call);
    if (call.starts_with("ListFolder /bbs/files") || call == "ListFolder /bbs") {
      EXPECT_LE(times, 2);
    } else if (call.starts_with("Open ")) {
      EXPECT_LE(times, 2);  // the log is opened again under its lock
    } else {
      EXPECT_EQ(times, 1);
    }
    EXPECT_FALSE(call.starts_with("Remove ")) << "a temporary name removed that was not there";
  }
}

}  // namespace
}  // namespace zandrel
