// The lines of a ticket or description file as the two readers take them, and the fixed-column
// values cut from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_files.h"
#include "dos/dos_path.h"

namespace zandrel {

// A file read line by line. AtEnd is asked right after each read: true when nothing but a
// 0x1A follows the line just read, so that line is the last one.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual std::string ReadLine() = 0;
  virtual bool AtEnd() = 0;
};

// The lines of an open text file, by its reading rules.
class ReaderLines : public LineSource {
 public:
  explicit ReaderLines(dos::TextReader& reader) : reader_(reader) {}
  std::string ReadLine() override { return reader_.ReadLine(); }
  bool AtEnd() override { return reader_.AtEnd(); }

 private:
  dos::TextReader& reader_;
};

// Lines given as texts: each one as a text reader would give it; reading past the last gives
// an empty line.
class TextLines : public LineSource {
 public:
  explicit TextLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::string ReadLine() override { return next_ < lines_.size() ? lines_[next_++] : ""; }
  bool AtEnd() override { return next_ >= lines_.size(); }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// The value that starts at `position` (counted from 1), whatever stands before it; empty when
// the line is shorter. Not trimmed; the field's capacity cuts it.
inline std::string_view ValueAt(std::string_view line, std::size_t position) {
  return position <= line.size() ? line.substr(position - 1) : std::string_view();
}

// Keys match at the first character, in exactly their letter case.
inline bool BeginsWith(std::string_view line, std::string_view key) {
  return line.substr(0, key.size()) == key;
}

// The same in any letter case (a-z = A-Z), as ticket keys are matched.
inline bool BeginsWithFolded(std::string_view line, std::string_view key) {
  return line.size() >= key.size() && dos::EqualFolded(line.substr(0, key.size()), key);
}

// A file name without the blanks at its end: a DOS name never ends in one.
inline std::string_view WithoutTrailingBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

}  // namespace zandrel
