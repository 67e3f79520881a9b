// A text file read line by line by the DOS reading rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dos/failure_point.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::FileHandle;
using platform::Status;

// A text file read by the DOS rules, with LF line ends as today's systems write them: a line
// ends at CR LF, at CR or at LF (an LF right after a CR belongs to that CR's line end); 0x1A
// ends the file wherever it stands; at most 255 characters of a line are kept and the rest of
// it is skipped; reading at the end gives an empty line.
class TextReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  TextReader(std::unique_ptr<FileHandle> file, FailurePoint at);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  std::string ReadLine();
  // True when nothing but a 0x1A follows.
  bool AtEnd();
  void Close();

 private:
  // The next byte without taking it; nullopt at the end of the file or at a 0x1A.
  std::optional<std::uint8_t> Peek();
  void Fill();

  std::unique_ptr<FileHandle> file_;
  FailurePoint at_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // one block
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;  // file offset of buffer_[len_]
  bool ended_ = false;        // end of file or a 0x1A seen
  bool at_file_end_ = false;  // the last read came back short
};

}  // namespace zandrel::dos
