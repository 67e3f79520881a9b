// The inbound scan: every ticket file, then every description file, into the entry table.
#pragma once

#include "common/run_context.h"

namespace zandrel {

// Returns with at least one entry, or ends the run with "No Files to Process" and code 0.
void ScanInbound(RunContext& run);

}  // namespace zandrel
