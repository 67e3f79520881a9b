/*
 * Turns the case folders of the source tree into material for tests. A case's input is copied
 * first and dated afterwards from its mtimes file, which goes through the same line reader as its
 * args file. Both files and the input folder are optional.
 */
#include "end_to_end/case_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "support/real_files.h"

namespace zandrel::testing {

namespace fs = std::filesystem;

fs::path CasesFolder() { return fs::path(ZANDREL_SOURCE_DIR) / "tests/end_to_end/cases"; }

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a cases folder that cannot be opened gives an empty list, not an
  // exception.
  for (const auto& entry : fs::directory_iterator(CasesFolder(), error)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool PrepareCase(const std::string& name, const fs::path& folder) {
  const fs::path input = CasesFolder() / name / "input";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  if (fs::exists(input)) {
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
      const fs::path target = folder / fs::relative(entry.path(), input);
      // A folder holding only .keep arrives empty.
      if (entry.is_directory()) {
        fs::create_directories(target);
      } else if (entry.path().filename() != ".keep") {
        fs::create_directories(target.parent_path());
        // Without an overwrite option an existing target is an error, so `folder` must not hold
        // these files yet.
        fs::copy_file(entry.path(), target);
      }
    }
  }
  const fs::path mtimes = CasesFolder() / name / "mtimes";
  if (!fs::exists(mtimes)) return true;
  for (const std::string& line : ReadLines(mtimes)) {
    if (line.empty()) continue;
    // The last blank splits the line, so paths may contain blanks: "a b.zip 2001-02-03" dates "a
    // b.zip".
    const std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos) return false;
    int year = 0, month = 0, day = 0;
    if (std::sscanf(line.c_str() + blank + 1, "%d-%d-%d", &year, &month, &day) != 3) return false;
    if (!SetModificationDate(folder / line.substr(0, blank), year, month, day)) return false;
  }
  return true;
}

std::vector<std::string> CaseArgs(const std::string& name) {
  const fs::path args = CasesFolder() / name / "args";
  return fs::exists(args) ? ReadLines(args) : std::vector<std::string>{};
}

std::string CaseTestName(const std::string& name) {
  std::string test = name;
  for (char& c : test) {
    // Names differing only in punctuation collide: "a-b" and "a_b" both give "a_b".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return test;
}

}  // namespace zandrel::testing
