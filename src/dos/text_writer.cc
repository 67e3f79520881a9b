// The text writer: lines gathered in a block, written in one call.
#include "dos/text_writer.h"

#include <algorithm>
#include <array>
#include <span>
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
  if (!file_) return;
  buffer_.insert(buffer_.end(), text.begin(), text.end());
  if (buffer_.size() >= kBlockSize) Flush();
}

void TextWriter::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

ErrorNumber TextWriter::CutAtEndMark() {
  if (!file_) return platform::kOk;
  std::uint64_t size = 0;
  if (const ErrorNumber error = file_->GetSize(size)) return error;
  const std::uint64_t look = std::min(size, kAppendLookBack);
  std::array<std::uint8_t, kAppendLookBack> tail{};
  std::size_t got = 0;
  if (look > 0) {
    if (const ErrorNumber error = file_->ReadAt(
            size - look, std::span(tail).first(static_cast<std::size_t>(look)), got)) {
      return error;
    }
  }
  const auto mark = std::find(tail.begin(), tail.begin() + got, kEndOfFile);
  if (mark == tail.begin() + got) return platform::kOk;
  size = size - look + static_cast<std::uint64_t>(mark - tail.begin());
  if (const ErrorNumber error = file_->Truncate(size)) return error;
  offset_ = size;
  return platform::kOk;
}

void TextWriter::Flush() {
  if (!file_ || buffer_.empty()) return;
  if (const ErrorNumber error = file_->WriteAt(offset_, buffer_)) at_.Fail(error);
  offset_ += buffer_.size();
  buffer_.clear();
}

void TextWriter::Sync() {
  Flush();
  if (!file_) return;
  if (const ErrorNumber error = file_->Sync()) at_.Fail(error);
}

void TextWriter::Close() {
  if (!file_) return;
  Flush();
  const ErrorNumber error = file_->Close();
  file_.reset();
  if (error != platform::kOk) at_.Fail(error);
}

void TextWriter::CloseQuietly() noexcept {
  if (!file_) return;
  if (!buffer_.empty()) file_->WriteAt(offset_, buffer_);
  buffer_.clear();
  file_->Close();
  file_.reset();
}

}  // namespace zandrel::dos
