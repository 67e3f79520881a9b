// libFuzzer options: -max_len=64
// `--check` of a chosen configuration beside a real run for each area it shows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check_run_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckCheckBesideRun(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
