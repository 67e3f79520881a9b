// Matching every entry to the AREA line of its area.
#pragma once

#include "common/run_context.h"

namespace zandrel {

// Sets each entry's DirFile and Uploader from its AREA line and sets AnyAreaFound; stops the
// run with exit code 4, 5 or 6 on a malformed line.
void ResolveAreas(RunContext& run);

}  // namespace zandrel
