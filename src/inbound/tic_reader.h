// A ticket file (*.TIC) into the entry of slot EntryCount.
#pragma once

#include <string_view>

#include "app/run_context.h"

namespace zandrel {

// `name` is the ticket's name as the scan's search reported it.
void ReadTicFile(RunContext& run, std::string_view name);

}  // namespace zandrel
