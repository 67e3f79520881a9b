// A whole run over the in-memory platform: a BBS in /bbs with the list UTILS, the inbound folder
// /bbs/inbound, and what the run left (its exit code, transcript, log, report entries and the
// paths it opened).
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_platform.h"

namespace zandrel::testing {

inline constexpr std::string_view kBbsList = "/bbs/files/utils.dir";
inline constexpr std::string_view kBbsLog = "/bbs/zandrel.log";

struct BbsRun {
  // `settings`: configuration lines before the AREA line, each ended by CR LF.
  explicit BbsRun(const std::string& settings);

  // A ticket for UTILS from 2:250/1: Area and Origin, `lines`, then `last`, the last line,
  // which the reader passes over for its keys.
  void Ticket(const std::string& name, const std::vector<std::string>& lines,
              const std::string& last = "Path 2:250/1");
  void Run();

  // The transcript's and the log's lines that begin with one of `prefixes`, in order.
  std::vector<std::string> ScreenLines(std::initializer_list<std::string_view> prefixes) const;
  std::vector<std::string> LogLines(std::initializer_list<std::string_view> prefixes) const;
  // Whether the run opened a path under /bbs/inbound other than a ticket (*.tic).
  bool OpenedAReceivedFile() const;

  MemoryPlatform fs;
  int exit_code = -1;
  std::string transcript;
  std::vector<nlohmann::json> entries;  // the report's entry objects
};

}  // namespace zandrel::testing
