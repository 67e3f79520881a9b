// A buffered file of fixed-size records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dos/failure_point.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

using platform::FileHandle;
using platform::Status;

// A file of fixed-size records. Reads and writes are buffered in large blocks; the record
// stays the unit of the interface. A read that meets a partial record, or none, fails with
// platform::kRecordShort.
class RecordFile {
 public:
  RecordFile(std::unique_ptr<FileHandle> file, std::size_t record_size, FailurePoint at);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::size_t record_size() const { return record_size_; }
  // Whole records in the file.
  std::uint32_t RecordCount();
  // The file's size in bytes when it was opened, buffered writes included.
  std::uint64_t ByteSize() const { return size_; }
  // Hands every byte of the file to `take` in large blocks, never the whole file at once: cut
  // into at most `parts` runs of whole blocks, each run's blocks one after the other, the runs
  // read side by side on threads of their own where the file can be read so. `take` gets the
  // run's number with each block (0 for the first run, which begins the file) and is called
  // on the run's thread. A file that shrinks meanwhile gives each run's bytes up to its end.
  void ReadBlocks(std::size_t parts,
                  const std::function<void(std::size_t part, std::span<const std::uint8_t>)>& take);
  // Hands every whole record from record `first` on to `take`, in blocks of whole records read
  // one after the other, each with the number of its first record; the sequential position is
  // left after the last.
  void ForEachBlock(std::uint32_t first,
                    const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& take);
  // Reads record k and makes k + 1 the next sequential record.
  void Read(std::uint32_t k, std::span<std::uint8_t> record);
  // Reads the next sequential record (the first one after opening).
  void ReadNext(std::span<std::uint8_t> record);
  // True when a further whole or partial record follows the sequential position.
  bool HasMore();
  // True when the file ends in a partial record, after its whole ones.
  bool EndsInPartialRecord() const { return record_size_ != 0 && size_ % record_size_ != 0; }
  void Write(std::uint32_t k, std::span<const std::uint8_t> record);
  void Append(std::span<const std::uint8_t> record);
  // Appends every record of `from` from its sequential position on, behind the last whole
  // record, in one copy of the file's range (what either file holds buffered goes out first).
  // `each` is called once a record copied, after the copy (the progress dot of a copy), and
  // once more for the record a copy stops at: the dots of a record-by-record copy that fails
  // there. A copy that fails ends the run as a failed write to this file does. Returns how many
  // were appended.
  std::uint32_t AppendRest(RecordFile& from, const std::function<void()>& each);
  // The same for the records of `from` from its sequential position up to record `end`, not
  // included (or to its end, when that comes first).
  std::uint32_t AppendUpTo(RecordFile& from, std::uint64_t end, const std::function<void()>& each);
  // Writes what is buffered and makes the file durable.
  void Sync();
  void Close();
  void CloseQuietly() noexcept;

 private:
  void FlushWrites();
  // Reads up to `want` bytes at `offset` into the read block, which then begins there; what is
  // pending to be written goes out first, so the two never disagree. Short only at the end.
  Status LoadBlock(std::uint64_t offset, std::size_t want);
  void FlushWholeBlocks();
  // Writes the first `count` pending bytes. What reached the file leaves the buffer, also
  // when the write fails part-way, so that no byte is written twice.
  void WriteOut(std::size_t count);

  std::unique_ptr<FileHandle> file_;
  std::size_t record_size_;
  FailurePoint at_;
  std::uint64_t size_ = 0;  // logical size, buffered writes included
  std::uint64_t next_ = 0;  // byte offset of the next sequential record
  std::vector<std::uint8_t> read_buffer_;
  std::uint64_t read_start_ = 0;  // file offset of read_buffer_[0]
  // The pending run of writes: write_length_ bytes for the file offset write_start_, in room
  // for a block and a record, taken at the first write.
  std::unique_ptr<std::uint8_t[]> write_buffer_;
  std::size_t write_length_ = 0;
  std::uint64_t write_start_ = 0;
};

}  // namespace zandrel::dos
