/*
 * Gives tests real files to work on and a way to compare a folder tree before and after a run.
 * Snapshot reads regular files through ReadFile and keys its result by relative path, so trees
 * under different roots have the same keys. Failures are mostly reported by an empty result rather
 * than an exception.
 */
#include "support/real_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace zandrel::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so the string holds the real path only after it succeeds.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // Keeps remove_all from throwing out of a destructor.
  std::error_code error;
  if (!path_.empty()) fs::remove_all(path_, error);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat describes a link itself, so a dangling one is recorded too.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    TreeNode node{st.st_mode,
                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
                  {}};
    if (S_ISREG(st.st_mode)) node.bytes = ReadFile(entry.path());
    if (S_ISLNK(st.st_mode)) node.bytes = fs::read_symlink(entry.path()).string();
    tree[entry.path().lexically_relative(root).string()] = std::move(node);
  }
  return tree;
}

bool SetModificationDate(const fs::path& path, int year, int month, int day) {
  std::tm noon{};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  // Lets mktime work out whether daylight saving time applies on that day.
  noon.tm_isdst = -1;
  const timespec when{std::mktime(&noon), 0};
  const timespec times[2] = {when, when};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string WithoutTimes(const std::string& log) {
  static const std::regex stamp(
      "at [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z]+, [A-Za-z]+ [0-9]{1,2}, [0-9]{4}");
  return std::regex_replace(log, stamp, "at TIME");
}

}  // namespace zandrel::testing
