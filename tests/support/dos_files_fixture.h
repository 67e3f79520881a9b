// What the tests of the DOS file layer share: a DOS file layer over an in-memory platform that
// counts its folder listings, and the failure a call ended the run with.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_files.h"
#include "support/dos_calls.h"
#include "support/memory_platform.h"

namespace zandrel::dos::testing {

using zandrel::testing::MemoryPlatform;

// The failure number with which `body` ended the run, or 0 when it returned.
template <typename Body>
int FailureOf(Body&& body) {
  try {
    body();
  } catch (const platform::RunFailed& failure) {
    return failure.failure_number;
  }
  return 0;
}

// Counts the folder listings that reach the file system.
class ListingSpy : public MemoryPlatform {
 public:
  platform::Status ListFolder(const std::string& folder,
                              std::vector<platform::NativeEntry>& out) override {
    listed.push_back(folder);
    return MemoryPlatform::ListFolder(folder, out);
  }
  std::vector<std::string> listed;
};

class DosFilesTest : public ::testing::Test {
 protected:
  // Every line of a file as the text reader gives them, to its end.
  std::vector<std::string> LinesOf(std::string_view path) {
    std::vector<std::string> lines;
    auto reader = OpenText(files_, path);
    while (!reader->AtEnd()) lines.push_back(reader->ReadLine());
    return lines;
  }

  std::vector<std::string> NamesFound(std::string_view pattern) {
    std::vector<std::string> names;
    for (const DirEntry& entry : files_.FindFiles(pattern))
      names.push_back(std::string(entry.name()));
    return names;
  }

  ListingSpy fs_;
  DosFiles files_{fs_};
};

// A record of `size` bytes, different for each n.
inline std::vector<std::uint8_t> RecordOf(int n, std::size_t size = 147) {
  std::vector<std::uint8_t> record(size);
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(n * 7 + i);
  return record;
}

inline std::string BytesOf(const std::vector<std::uint8_t>& record) {
  return std::string(record.begin(), record.end());
}

}  // namespace zandrel::dos::testing
