// libFuzzer options: -max_len=256
// The POSIX platform against its in-memory twin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/posix_platform_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckPosixPlatform(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
