// The record file: reads from one block, writes gathered in one run of bytes.
#include "dos/record_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "dos/blocks.h"

namespace zandrel::dos {

// Reads come from one block of the file; writes gather in one run of consecutive bytes. A
// read that misses the block writes the pending run out first, and a write that touches the
// block drops it, so the two never disagree.

RecordFile::RecordFile(std::unique_ptr<FileHandle> file, std::size_t record_size, FailurePoint at)
    : file_(std::move(file)), record_size_(record_size), at_(std::move(at)) {
  if (const Status error = file_->GetSize(size_)) {
    file_->Close();
    file_.reset();
    at_.Fail(error);
  }
}

RecordFile::~RecordFile() { CloseQuietly(); }

std::uint32_t RecordFile::RecordCount() {
  if (record_size_ == 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(size_ / record_size_, std::numeric_limits<std::uint32_t>::max()));
}

void RecordFile::Read(std::uint32_t k, std::span<std::uint8_t> record) {
  next_ = static_cast<std::uint64_t>(k) * record_size_;
  ReadNext(record);
}

void RecordFile::ReadNext(std::span<std::uint8_t> record) {
  if (!file_ || record.size() < record_size_) at_.Fail(platform::kGeneralFailure);
  if (next_ + record_size_ > size_) at_.Fail(platform::kRecordShort);
  const std::uint64_t offset = next_;
  const bool in_block =
      offset >= read_start_ && offset + record_size_ <= read_start_ + read_buffer_.size();
  if (!in_block) {
    if (const Status error = LoadBlock(offset, std::max(kBlockSize, record_size_))) {
      at_.Fail(error);
    }
    if (read_buffer_.size() < record_size_) at_.Fail(platform::kRecordShort);  // it shrank
  }
  std::memcpy(record.data(), read_buffer_.data() + (offset - read_start_), record_size_);
  next_ = offset + record_size_;
}

bool RecordFile::HasMore() { return next_ < size_; }

void RecordFile::ReadBlocks(
    std::size_t parts,
    const std::function<void(std::size_t part, std::span<const std::uint8_t>)>& take) {
  if (!file_) at_.Fail(platform::kGeneralFailure);
  FlushWrites();
  // Larger than the record blocks, small enough to stay in a core's own cache between the read
  // that fills it and `take`: a whole received file goes through here.
  constexpr std::size_t kStreamBlock = 256 * 1024;
  const std::uint64_t blocks = (size_ + kStreamBlock - 1) / kStreamBlock;
  if (!file_->ReadsConcurrently()) parts = 1;
  parts = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(parts, 1, std::max<std::uint64_t>(blocks, 1)));
  const std::uint64_t run = (blocks + parts - 1) / parts * kStreamBlock;
  // What a run's thread met (a failure of the file, with the words its thread keeps for it),
  // passed on here once every run has ended.
  std::vector<std::exception_ptr> thrown(parts);
  const auto read_run = [&](std::size_t part) noexcept {
    try {
      const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlock);
      const std::uint64_t end = std::min(size_, (part + 1) * run);
      for (std::uint64_t offset = part * run; offset < end;) {
        std::size_t got = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, end - offset));
        if (const Status error = file_->ReadAt(offset, {block.get(), want}, got)) {
          at_.Fail(error);
        }
        if (got == 0) return;  // the file shrank under us: its bytes end here
        take(part, {block.get(), got});
        offset += got;
      }
    } catch (...) {
      thrown[part] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    for (; started < parts; ++started) threads.emplace_back(read_run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the runs left are read here.
  }
  read_run(0);
  for (std::size_t part = started; part < parts; ++part) read_run(part);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : thrown) {
    if (failure) std::rethrow_exception(failure);
  }
}

void RecordFile::ForEachBlock(
    std::uint32_t first,
    const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& take) {
  if (!file_ || record_size_ == 0) at_.Fail(platform::kGeneralFailure);
  const std::size_t block = std::max(kBlockSize / record_size_, std::size_t{1}) * record_size_;
  const std::uint64_t end = static_cast<std::uint64_t>(RecordCount()) * record_size_;
  for (next_ = static_cast<std::uint64_t>(first) * record_size_; next_ < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, end - next_));
    if (const Status error = LoadBlock(next_, want)) at_.Fail(error);
    if (read_buffer_.size() < record_size_) at_.Fail(platform::kRecordShort);  // it shrank
    const std::size_t whole = read_buffer_.size() / record_size_ * record_size_;
    take(static_cast<std::uint32_t>(next_ / record_size_),
         std::span<const std::uint8_t>(read_buffer_).first(whole));
    next_ += whole;
  }
}

void RecordFile::Write(std::uint32_t k, std::span<const std::uint8_t> record) {
  if (!file_ || record.size() < record_size_) at_.Fail(platform::kGeneralFailure);
  const std::uint64_t offset = static_cast<std::uint64_t>(k) * record_size_;
  const std::uint64_t end = offset + record_size_;
  if (offset < read_start_ + read_buffer_.size() && end > read_start_) read_buffer_.clear();
  const bool joins_run =
      write_length_ > 0 && offset >= write_start_ && offset <= write_start_ + write_length_;
  if (!joins_run) {
    FlushWrites();
    write_start_ = offset;
  }
  if (!write_buffer_) {
    write_buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize + record_size_);
  }
  // The run is shorter than a block here, so the record fits behind it.
  const std::size_t at = static_cast<std::size_t>(offset - write_start_);
  std::memcpy(write_buffer_.get() + at, record.data(), record_size_);
  write_length_ = std::max(write_length_, at + record_size_);
  size_ = std::max(size_, end);
  if (write_length_ >= kBlockSize) FlushWholeBlocks();
}

void RecordFile::Append(std::span<const std::uint8_t> record) {
  // Behind the last whole record: a partial record at the end is written over.
  Write(RecordCount(), record);
}

std::uint32_t RecordFile::AppendRest(RecordFile& from, const std::function<void()>& each) {
  return AppendUpTo(from, std::numeric_limits<std::uint64_t>::max(), each);
}

std::uint32_t RecordFile::AppendUpTo(RecordFile& from, std::uint64_t end,
                                     const std::function<void()>& each) {
  if (!file_ || !from.file_ || from.record_size_ == 0) at_.Fail(platform::kGeneralFailure);
  const std::uint64_t stop =
      end >= from.size_ / from.record_size_ ? from.size_ : end * from.record_size_;
  if (from.next_ >= stop) return 0;
  const std::uint64_t whole = (stop - from.next_) / from.record_size_ * from.record_size_;
  std::uint32_t appended = 0;
  if (whole > 0) {
    // The copy reads the file itself: what either holds buffered goes out first, in its place.
    from.FlushWrites();
    FlushWrites();
    const std::uint64_t offset = static_cast<std::uint64_t>(RecordCount()) * record_size_;
    if (offset < read_start_ + read_buffer_.size() && offset + whole > read_start_) {
      read_buffer_.clear();
    }
    std::uint64_t copied = 0;
    const Status error = file_->CopyFrom(*from.file_, from.next_, whole, offset, copied);
    size_ = std::max(size_, offset + copied);
    appended = static_cast<std::uint32_t>(copied / from.record_size_);
    for (std::uint32_t k = 0; k < appended; ++k) each();
    from.next_ += static_cast<std::uint64_t>(appended) * from.record_size_;
    if (error) {
      each();
      at_.Fail(error);
    }
    if (copied < whole) {  // the file shrank under us
      each();
      from.at_.Fail(platform::kRecordShort);
    }
  }
  if (from.next_ < stop) {
    each();
    std::vector<std::uint8_t> record(from.record_size_);
    from.ReadNext(record);  // the partial record at the end: fails with 100
  }
  return appended;
}

Status RecordFile::LoadBlock(std::uint64_t offset, std::size_t want) {
  FlushWrites();
  read_buffer_.resize(want);
  std::size_t got = 0;
  const Status error = file_->ReadAt(offset, read_buffer_, got);
  read_buffer_.resize(error == platform::kOk ? got : 0);
  read_start_ = offset;
  return error;
}

void RecordFile::FlushWholeBlocks() {
  // Up to the last block boundary of the file, the rest kept: writes that start and end on
  // block boundaries cost the file system far less than runs that end inside its pages.
  const std::uint64_t cut = (write_start_ + write_length_) / kBlockSize * kBlockSize;
  WriteOut(static_cast<std::size_t>(cut - write_start_));
}

void RecordFile::FlushWrites() {
  if (!file_ || write_length_ == 0) return;
  WriteOut(write_length_);
}

void RecordFile::WriteOut(std::size_t count) {
  std::size_t written = 0;
  const Status error = file_->WriteAt(write_start_, {write_buffer_.get(), count}, written);
  write_length_ -= written;
  std::memmove(write_buffer_.get(), write_buffer_.get() + written, write_length_);
  write_start_ += written;
  if (error != platform::kOk) at_.Fail(error);
}

void RecordFile::Sync() {
  FlushWrites();
  if (!file_) return;
  if (const Status error = file_->Sync()) at_.Fail(error);
}

void RecordFile::Close() {
  if (!file_) return;
  FlushWrites();
  const Status error = file_->Close();
  file_.reset();
  if (error != platform::kOk) at_.Fail(error);
}

void RecordFile::CloseQuietly() noexcept {
  if (!file_) return;
  std::size_t written = 0;
  if (write_length_ > 0) {
    file_->WriteAt(write_start_, {write_buffer_.get(), write_length_}, written);
  }
  write_length_ = 0;
  file_->Close();
  file_.reset();
}

}  // namespace zandrel::dos
