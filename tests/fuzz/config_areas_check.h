// The configuration phase on an arbitrary configuration file, then area resolution for a few
// entries whose areas the input chooses.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input's first byte gives the number of entries (1-4), the next bytes choose their areas
// and uploaders, the rest is the configuration file. Returns the first property broken, or "".
std::string CheckConfigAreas(std::string_view input);

}  // namespace zandrel::testing
