// The text writer: lines gathered in a block, written in one call.
#include "dos/text_writer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "dos/blocks.h"

namespace zandrel::dos {

namespace {

// How far back from the end a DOS end-of-file mark is looked for.
constexpr std::uint64_t kAppendLookBack = 128;

}  // namespace

TextWriter::TextWriter(std::unique_ptr<FileHandle> file, std::uint64_t start, FailurePoint at)
    : file_(std::move(file)), at_(std::move(at)), offset_(start) {
  buffer_.reserve(kBlockSize);
}

TextWriter::~TextWriter() { CloseQuietly(); }

void TextWriter::WriteText(std::string_view text) {
  Buffer(text);
  if (buffer_.size() >= kBlockSize) Flush();
}

// Buffered with its line end before a block is written: a failure never parts the two.
void TextWriter::WriteLine(std::string_view text) {
  Buffer(text);
  Buffer("\r\n");
  if (buffer_.size() >= kBlockSize) Flush();
}

void TextWriter::Buffer(std::string_view text) {
  if (!file_) return;
  if (skipping_torn_line_) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) return;
    text.remove_prefix(line_end + 1);
    skipping_torn_line_ = false;
  }
  buffer_.insert(buffer_.end(), text.begin(), text.end());
}

Status TextWriter::CutAtEndMark() {
  if (!file_) return platform::kOk;
  std::uint64_t size = 0;
  if (const Status error = file_->GetSize(size)) return error;
  const std::uint64_t look = std::min(size, kAppendLookBack);
  std::array<std::uint8_t, kAppendLookBack> tail{};
  std::size_t got = 0;
  if (look > 0) {
    if (const Status error = file_->ReadAt(
            size - look, std::span(tail).first(static_cast<std::size_t>(look)), got)) {
      return error;
    }
  }
  const auto mark = std::find(tail.begin(), tail.begin() + got, kEndOfFile);
  if (mark == tail.begin() + got) return platform::kOk;
  size = size - look + static_cast<std::uint64_t>(mark - tail.begin());
  if (const Status error = file_->Truncate(size)) return error;
  offset_ = size;
  return platform::kOk;
}

Status TextWriter::WriteBuffered(std::size_t& written) {
  written = 0;
  if (!file_ || buffer_.empty()) return platform::kOk;
  Status error = file_->WriteAt(offset_, buffer_, written);
  offset_ += written;
  if (error.ok()) buffer_.clear();
  return error;
}

void TextWriter::Flush() {
  std::size_t written = 0;
  if (const Status error = WriteBuffered(written)) {
    KeepUnwritten(written);
    at_.Fail(error);
  }
}

void TextWriter::FlushWhole() {
  std::size_t written = 0;
  if (const Status error = WriteBuffered(written)) {
    if (written != 0 && !TakeBack(written)) EndTornLine(written);
    buffer_.clear();
    at_.Fail(error);
  }
}

void TextWriter::EndTornLine(std::size_t written) {
  const std::uint8_t last = buffer_[written - 1];
  if (last == '\n') return;
  const std::string_view owed = last == '\r' ? "\n" : "\r\n";
  std::size_t ended = 0;
  // Once: the disk that cut the line may well refuse its end too.
  (void)file_->WriteAt(
      offset_, std::span(reinterpret_cast<const std::uint8_t*>(owed.data()), owed.size()), ended);
  offset_ += ended;
}

bool TextWriter::TakeBack(std::size_t written) {
  std::uint64_t size = 0;
  if (file_->GetSize(size) || size < written) return false;
  if (file_->Truncate(size - written)) return false;
  offset_ = size - written;
  return true;
}

void TextWriter::KeepUnwritten(std::size_t written) {
  const auto rest = buffer_.begin() + static_cast<std::ptrdiff_t>(written);
  if (written == 0 || buffer_[written - 1] == '\n') {
    buffer_.erase(buffer_.begin(), rest);
    return;
  }
  // Torn inside a line: a later write that finished it would land after whatever another
  // process appended meanwhile, so the line stays cut and only its line end is owed.
  const std::string_view owed = buffer_[written - 1] == '\r' ? "\n" : "\r\n";
  const auto line_end = std::find(rest, buffer_.end(), '\n');
  skipping_torn_line_ = line_end == buffer_.end();
  buffer_.erase(buffer_.begin(), skipping_torn_line_ ? line_end : line_end + 1);
  buffer_.insert(buffer_.begin(), owed.begin(), owed.end());
}

void TextWriter::Sync() {
  Flush();
  if (!file_) return;
  if (const Status error = file_->Sync()) at_.Fail(error);
}

void TextWriter::Close() {
  if (!file_) return;
  Flush();
  const Status error = file_->Close();
  file_.reset();
  if (error != platform::kOk) at_.Fail(error);
}

void TextWriter::CloseQuietly() noexcept {
  if (!file_) return;
  std::size_t written = 0;
  if (!buffer_.empty()) file_->WriteAt(offset_, buffer_, written);
  buffer_.clear();
  file_->Close();
  file_.reset();
}

}  // namespace zandrel::dos
