// Real files for the tests that run over the file system or run the built programs: a fresh
// temporary folder, whole files read and written, a file's date set, a run log's stamps masked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zandrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// Its path is empty when it could not be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Sets the file's modification (and access) time to noon local time of that day; false with
// errno set when it could not.
bool SetModificationDate(const std::filesystem::path& path, int year, int month, int day);

// What a name in a folder tree is, as lstat and the bytes tell it.
struct TreeNode {
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;  // changes with every change of the file's names or metadata
  std::string bytes;          // a file's content, a link's target

  bool operator==(const TreeNode&) const = default;
};
// Every name below a folder, by its path relative to it.
using Tree = std::map<std::string, TreeNode>;
Tree Snapshot(const std::filesystem::path& root);

// A run log with its time and date stamps, which no two runs share, read as "at TIME".
std::string WithoutTimes(const std::string& log);

}  // namespace zandrel::testing
