// The announcement file TEMP.OUT.
#pragma once

#include <string_view>

#include "common/run_context.h"

namespace zandrel {

inline constexpr std::string_view kAnnouncementName = "TEMP.OUT";

// Writes TEMP.OUT in the current folder (or where a link there leads). The caller holds the lock
// of its folder (UpdateDirFiles takes it with the lists' folders).
void WriteAnnouncement(RunContext& run);

}  // namespace zandrel
