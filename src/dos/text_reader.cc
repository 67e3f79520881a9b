// The DOS reading rules over a buffered file.
#include "dos/text_reader.h"

#include <algorithm>
#include <utility>

#include "dos/blocks.h"

namespace zandrel::dos {

namespace {

constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';

}  // namespace

namespace {

// The block of the reader closed last, for the next one: a run reads a thousand tickets one
// after the other, and need not ask for a block each time.
thread_local std::unique_ptr<std::uint8_t[]> spare_block;

}  // namespace

TextReader::TextReader(std::unique_ptr<FileHandle> file, FailurePoint at)
    : file_(std::move(file)),
      at_(std::move(at)),
      // Not cleared: a ticket of a hundred bytes is read into it.
      buffer_(spare_block ? std::move(spare_block)
                          : std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize)) {}

TextReader::~TextReader() {
  if (file_) file_->Close();
  if (!spare_block) spare_block = std::move(buffer_);
}

void TextReader::Fill() {
  pos_ = 0;
  len_ = 0;
  // A read that came back short met the end of the file: a ticket costs one read, not two.
  if (at_file_end_) return;
  std::size_t got = 0;
  if (const Status error = file_->ReadAt(offset_, {buffer_.get(), kBlockSize}, got)) {
    at_.Fail(error);
  }
  len_ = got;
  offset_ += got;
  at_file_end_ = got < kBlockSize;
}

std::optional<std::uint8_t> TextReader::Peek() {
  if (ended_ || !file_) return std::nullopt;
  if (pos_ == len_) Fill();
  if (pos_ == len_ || buffer_[pos_] == kEndOfFile) {
    ended_ = true;
    return std::nullopt;
  }
  return buffer_[pos_];
}

std::string TextReader::ReadLine() {
  std::string line;
  while (Peek()) {
    // Take the run of ordinary bytes up to a CR, an LF, a 0x1A or the end of the buffer at once.
    const std::uint8_t* begin = buffer_.get() + pos_;
    const std::uint8_t* end = buffer_.get() + len_;
    const std::uint8_t* stop = begin;
    while (stop != end && *stop != kCarriageReturn && *stop != kLineFeed && *stop != kEndOfFile) {
      ++stop;
    }
    const std::size_t room = kMaxLine - line.size();
    line.append(reinterpret_cast<const char*>(begin),
                std::min<std::size_t>(room, static_cast<std::size_t>(stop - begin)));
    pos_ += static_cast<std::size_t>(stop - begin);
    if (stop == end) continue;
    if (*stop == kLineFeed) {
      ++pos_;
      return line;
    }
    if (*stop == kCarriageReturn) {
      ++pos_;
      // The LF of a CR LF may stand in the next block.
      if (const auto next = Peek(); next && *next == kLineFeed) ++pos_;
      return line;
    }
  }
  return line;
}

bool TextReader::AtEnd() { return !Peek().has_value(); }

void TextReader::Close() {
  if (!file_) return;
  const Status error = file_->Close();
  file_.reset();
  ended_ = true;
  if (error != platform::kOk) at_.Fail(error);
}

}  // namespace zandrel::dos
