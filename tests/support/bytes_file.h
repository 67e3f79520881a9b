// An open file of the tests that holds fixed bytes and may be read from several threads at once;
// a test's own kind overrides ReadAt to fail or to wait, and reads the bytes through ReadBytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace zandrel::testing {

class BytesFile : public platform::FileHandle {
 public:
  explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}

  platform::Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) override {
    got = ReadBytes(offset, out);
    return platform::kOk;
  }
  bool ReadsConcurrently() const override { return true; }
  platform::Status WriteAt(std::uint64_t, std::span<const std::uint8_t>, std::size_t&) override {
    return platform::kAccessDenied;
  }
  platform::Status GetSize(std::uint64_t& size) override {
    size = bytes_.size();
    return platform::kOk;
  }
  platform::Status Truncate(std::uint64_t) override { return platform::kAccessDenied; }
  platform::Status Sync() override { return platform::kOk; }
  platform::Status Close() override { return platform::kOk; }

 protected:
  // Copies what the file holds at `offset` into `out`; how many bytes.
  std::size_t ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= bytes_.size()) return 0;
    const std::size_t got = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, got);
    return got;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  const std::string bytes_;
};

}  // namespace zandrel::testing
