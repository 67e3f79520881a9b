// zandrel --check: the configuration a run would use and the files it names, read by the run's
// own rules, and what a run would do with each problem found there.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zandrel {

// The exit code of a check that found problems (EX_CONFIG).
inline constexpr int kCheckProblems = 78;

// Finds and reads the configuration that a run with the arguments `args` (CONFIG and what
// follows it) would use, and the files it names, through a copy-on-write layer over `platform`:
// nothing is written and no lock is taken, so a run may hold every lock meanwhile. Writes to
// `out` (UTF-8) what it found, then one line per problem with its line of the configuration
// and what a run does with it. Returns 0, kCheckProblems, the stop code 1-3 with which a run
// would end before any of that, or the failure number of a configuration that cannot be read.
// `checked_as`: the user whose permissions the check meets, when the process became another
// user for it; its first line names them.
int RunCheck(platform::Platform& platform, std::vector<std::string> args, std::ostream& out,
             std::string_view checked_as = {});

// The native path of the configuration file that a run with the arguments `args` would read,
// found by the same search and writing and locking nothing; nullopt when there is none.
std::optional<std::string> FindCheckedConfiguration(platform::Platform& platform,
                                                    std::vector<std::string> args);

}  // namespace zandrel
