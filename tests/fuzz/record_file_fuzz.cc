// libFuzzer options: -max_len=512
// The record file's buffering against its model.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckRecordFile(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
