// libFuzzer options: -max_len=2400 -entropic_scale_per_exec_time=1
// The directory update with REPLACE NAME on an arbitrary old directory file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/dir_update_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckDirUpdateByName(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
