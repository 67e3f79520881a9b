// A buffered text file written line by line, lines ending in CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "dos/failure_point.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::FileHandle;
using platform::Status;

// A text file written line by line; every line ends in CR LF. Buffered; Flush() hands what
// was written to the file. No byte reaches the file twice: a write that fails part-way (a full
// disk) leaves only its unwritten rest buffered. When it tore a line, the rest of that line is
// left out and its line end written first, so that the next line (a failure's, say) stands on
// its own and every later write begins a line, as appending runs need. FlushWhole() takes a
// write cut short back instead, for a file whose writers take turns by a lock.
class TextWriter {
 public:
  TextWriter(std::unique_ptr<FileHandle> file, std::uint64_t start, FailurePoint at);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void WriteText(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Writes what is buffered and makes the file durable.
  void Sync();
  // Cuts the file at the first 0x1A among its last 128 bytes, where a DOS program appending to
  // it removes its end-of-file mark. Before anything is written; a failure is reported, not
  // ended on.
  Status CutAtEndMark();
  void Flush();
  // Writes what is buffered in one write at the file's end, whole or not at all: a write cut
  // short is taken back (the file cut back to where the write began) and what was buffered is
  // dropped before the failure ends the run, so that a file that others append to holds only
  // whole lines of each. Only while the caller holds the lock by which every writer of the
  // file takes its turn: no one else may append between the write and its taking back. A cut
  // that cannot be taken back has its torn line ended at once, while the lock is still held,
  // and the rest dropped.
  void FlushWhole();
  // Ends the run through the failure stop with `failure`, as a failure of this file does.
  [[noreturn]] void Fail(const Status& failure) const { at_.Fail(failure); }
  void Close();
  // Closes without reporting a failure; for the ends of the run, where a failure while
  // closing is ignored.
  void CloseQuietly() noexcept;

 private:
  void Buffer(std::string_view text);
  // Writes what is buffered at the write position; on kOk the buffer is empty, else `written`
  // of its bytes reached the file.
  Status WriteBuffered(std::size_t& written);
  // After a failed write that took the first `written` bytes of the buffer.
  void KeepUnwritten(std::size_t written);
  // Cuts the file back by the `written` bytes that a failed write put at its end; false when
  // that failed too.
  bool TakeBack(std::size_t written);
  // Writes the line end of a line that a failed write tore after `written` bytes of the buffer.
  void EndTornLine(std::size_t written);

  std::unique_ptr<FileHandle> file_;
  FailurePoint at_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_;  // file offset of buffer_[0]
  // The torn line's rest was not buffered yet: the text up to its line end is left out.
  bool skipping_torn_line_ = false;
};

}  // namespace zandrel::dos
