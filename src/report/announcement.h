// The announcement file TEMP.OUT.
#pragma once

#include "common/run_context.h"

namespace zandrel {

void WriteAnnouncement(RunContext& run);

}  // namespace zandrel
