/*
 * Escapes bytes for reports, and reads a text line by line from a position kept between calls.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>

namespace zandrel::testing {

std::string Shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, 0xE9 would be negative and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string TextModel::ReadLine() {
  constexpr std::size_t kMaxLine = 255;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
  // Only the copy is capped: pos_ is already at the line end, so a 300-character line loses its
  // last 45.
  std::string line(text_.substr(start, std::min(kMaxLine, pos_ - start)));
  if (pos_ < text_.size()) {
    const bool cr = text_[pos_] == '\r';
    ++pos_;
    if (cr && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }
  return line;
}

}  // namespace zandrel::testing
