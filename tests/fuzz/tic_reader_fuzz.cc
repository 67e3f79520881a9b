// libFuzzer options: -max_len=2048
// The ticket reader on an arbitrary file in an inbound folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zandrel::testing::AbortOnProblem(zandrel::testing::CheckTicReader(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
