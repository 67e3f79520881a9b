// libFuzzer options: -max_len=2048
// A whole run beside its dry run, with the run report of each.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/dry_run_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(
      zandrel::testing::CheckDryRun(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
