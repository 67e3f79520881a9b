// A whole run beside its dry run: one run over an in-memory tree, the other through the dry
// run's copy-on-write layer over a copy of the same tree.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input is split at each line "%%": the configuration file, a description file (none when
// empty), then up to four tickets; they join a fixed tree of lists and received files. Returns the
// first property broken, or "".
std::string CheckDryRun(std::string_view input);

}  // namespace zandrel::testing
