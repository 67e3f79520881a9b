// The text reader against the plain model of fuzz_support, near the reader's block boundary
// or not.
#include "fuzz/text_reader_check.h"

#include <algorithm>
#include <cstddef>

#include "dos/dos_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "support/dos_calls.h"
#include "support/memory_platform.h"

namespace zandrel::testing {
namespace {

constexpr std::size_t kReaderBlock = 64 * 1024;  // the reader's buffer, so its boundary is hit

// Filler of long lines (cut by the reader at 255), so few lines lead to the boundary; cut to
// `size` bytes, a CR LF included.
std::string Filler(std::size_t size) {
  std::string filler;
  while (filler.size() < size) filler += std::string(1000, 'f') + "\r\n";
  filler.resize(size);
  return filler;
}

}  // namespace

std::string CheckTextReader(std::string_view input) {
  // A first byte with its high bit set puts the rest within 64 bytes before the block boundary.
  std::string file;
  if (!input.empty() && (static_cast<unsigned char>(input[0]) & 0x80) != 0) {
    file = Filler(kReaderBlock - (static_cast<unsigned char>(input[0]) & 0x3F));
    input.remove_prefix(1);
  }
  file += input;

  MemoryPlatform fs;
  fs.AddFile("/TEXT.TXT", file);
  dos::DosFiles files(fs);
  TextModel model(file);
  try {
    auto reader = OpenText(files, "\\text.txt");
    // Every line to the end, then one more read at the end, which gives an empty line.
    for (std::size_t n = 0;; ++n) {
      if (reader->AtEnd() != model.AtEnd()) {
        return "AtEnd " + std::to_string(!model.AtEnd()) + " before line " + std::to_string(n);
      }
      const bool was_at_end = model.AtEnd();
      const std::string got = reader->ReadLine();
      const std::string want = model.ReadLine();
      if (got != want) {
        return "line " + std::to_string(n) + ": \"" + Shown(got) + "\", not \"" + Shown(want) +
               "\"";
      }
      if (was_at_end) break;
    }
    reader->Close();
  } catch (const platform::RunFailed& failure) {
    return "failure " + std::to_string(failure.failure_number);
  }
  return "";
}

}  // namespace zandrel::testing
