// zandrel-dir: shows BBS directory files as readable tables for the sysop, or checks that
// their header count agrees with their records.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "dos/dos_files.h"

namespace zandrel {

// Exit codes of zandrel-dir.
inline constexpr int kDirSound = 0;
inline constexpr int kDirNotSound = 1;    // --check only
inline constexpr int kDirUnreadable = 2;  // also a wrong command line

// Runs zandrel-dir with its arguments (the program name excluded). Listings and verdicts go
// to `out` as UTF-8, with control bytes shown as their glyphs; errors go to `err`. Returns
// the exit code: the worst of all files named.
int RunDirListing(dos::DosFiles& files, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err);

}  // namespace zandrel
