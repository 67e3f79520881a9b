// What the fuzz targets' property checks share: a readable form of arbitrary bytes for their
// reports, and the entry point's answer to a broken property.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zandrel::testing {

// The bytes with every one outside printable ASCII (and the backslash) as \xHH.
std::string Shown(std::string_view bytes);

// A plain model of the text-file reading rules, reading the whole file at once: everything
// from the first 0x1A on is gone, a line ends at CR LF, CR or LF (an LF right after a CR
// belongs to its line end), 255 characters of a line are kept, reading at the end gives an
// empty line.
class TextModel {
 public:
  explicit TextModel(std::string_view file) : text_(file.substr(0, file.find('\x1A'))) {}

  std::string ReadLine();
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A broken property: its report on standard error and an abort, so that libFuzzer keeps the
// input as a crash file.
inline void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "property broken: %s\n", problem.c_str());
  std::abort();
}

}  // namespace zandrel::testing
