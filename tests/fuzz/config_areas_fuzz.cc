// libFuzzer options: -max_len=2048
// The configuration file and area resolution on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/config_areas_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckConfigAreas(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
