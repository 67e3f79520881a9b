// libFuzzer options: -max_len=4096
// The text reader against its model on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/text_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckTextReader(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
