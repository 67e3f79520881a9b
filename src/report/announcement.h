// The announcement file TEMP.OUT.
#pragma once

#include <string_view>

#include "common/run_context.h"
#include "dos/resolved_name.h"

namespace zandrel {

// Writes the announcement `announcement` (TEMP.OUT in the current folder), where a link there
// leads. The caller holds the lock of its folder (UpdateDirFiles takes it with the lists').
void WriteAnnouncement(RunContext& run, const dos::ResolvedName& announcement);

}  // namespace zandrel
