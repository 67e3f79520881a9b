// What the fuzz targets' property checks share: a readable form of arbitrary bytes for their
// reports, and the entry point's answer to a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zandrel::testing {

// The bytes with every one outside printable ASCII (and the backslash) as \xHH.
std::string Shown(std::string_view bytes);

// A broken property: its report on standard error and an abort, so that libFuzzer keeps the
// input as a crash file.
inline void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "property broken: %s\n", problem.c_str());
  std::abort();
}

}  // namespace zandrel::testing
