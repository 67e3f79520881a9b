// libFuzzer options: -max_len=256
// The dry run's copy-on-write platform against the file system it stands for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/copy_on_write_check.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckCopyOnWrite(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
