// The names of the files the program makes, derived from the names they stand beside.
#include "dos/file_names.h"

#include <cstddef>

#include "dos/dos_path.h"

namespace zandrel::dos {
namespace {

// Where the last component of a path begins.
std::size_t LastComponentAt(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

std::string BackupName(std::string_view dir_file) {
  const std::string_view name = dir_file.substr(LastComponentAt(dir_file));
  if (name.ends_with(".DIR")) {
    return std::string(dir_file.substr(0, dir_file.size() - 3)) + "BAK";
  }
  return std::string(dir_file) + ".BAK";
}

std::string BackupSpelling(std::string_view real) {
  const std::string_view name = real.substr(LastComponentAt(real));
  if (name.size() >= 4 && EqualFolded(name.substr(name.size() - 4), ".DIR")) {
    std::string spelled(real.substr(0, real.size() - 3));
    const std::string_view ext = real.substr(real.size() - 3);
    constexpr std::string_view kBak = "BAK";
    for (std::size_t i = 0; i < kBak.size(); ++i) {
      const bool lower = ext[i] >= 'a' && ext[i] <= 'z';
      spelled += lower ? static_cast<char>(kBak[i] - 'A' + 'a') : kBak[i];
    }
    return spelled;
  }
  bool has_lower = false;
  bool has_upper = false;
  for (const char c : name) {
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  return std::string(real) + (has_lower && !has_upper ? ".bak" : ".BAK");
}

std::string BackupTemporaryName(std::string_view backup) {
  std::string temp(backup);
  temp.back() = '$';
  return temp;
}

std::string DirTemporaryName(std::string_view real) {
  const std::size_t name_at = LastComponentAt(real);
  const std::size_t dot = real.rfind('.');
  std::string temp(real);
  if (dot != std::string_view::npos && dot >= name_at) temp.resize(dot);
  temp += ".$$$";
  if (EqualFolded(temp, real)) temp = std::string(real) + ".$$$";
  return temp;
}

std::string ReportTemporaryName(std::string_view report) { return std::string(report) + ".tmp"; }

std::string LockFilePath(std::string_view folder) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path + std::string(kLockFileName);
}

}  // namespace zandrel::dos
