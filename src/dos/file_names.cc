// The names of the files the program makes, derived from the names they stand beside.
#include "dos/file_names.h"

#include <charconv>
#include <cstddef>

#include "dos/dos_path.h"

namespace zandrel::dos {
namespace {

// Where the last component of a path begins.
std::size_t LastComponentAt(std::string_view path) {
  // The colon counts as an end too, so in "C:UTILS.DIR" the name begins at 2. A path that ends in
  // a separator gives its own size, which makes the name empty.
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// A host name as a file name may hold it: any user may set one, so only letters, digits and
// ".-_" are kept, others become '_', and no more than 64 of them.
std::string HostInName(std::string_view host) {
  constexpr std::size_t kMostHostLetters = 64;
  std::string kept;
  for (const char c : host.substr(0, kMostHostLetters)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    kept += plain ? c : '_';
  }
  return kept;
}

}  // namespace

std::string BackupName(std::string_view dir_file) {
  const std::string_view name = dir_file.substr(LastComponentAt(dir_file));
  if (name.ends_with(".DIR")) {
    // Cutting three letters keeps the dot: "C:\UTILS.DIR" is cut to "C:\UTILS." before "BAK" is
    // added.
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
      // Each letter takes the case of the one it replaces, by position: ".Dir" becomes ".Bak".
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
  // Only the name's own letters decide, not its folder's: "utils.lst" gets ".bak", while
  // "Utils.lst" and a name without letters get ".BAK".
  return std::string(real) + (has_lower && !has_upper ? ".bak" : ".BAK");
}

std::string BackupTemporaryName(std::string_view backup) {
  std::string temp(backup);
  // The name must not be empty, as back() of an empty string is undefined.
  temp.back() = '$';
  return temp;
}

std::string DirTemporaryName(std::string_view real) {
  const std::size_t name_at = LastComponentAt(real);
  const std::size_t dot = real.rfind('.');
  std::string temp(real);
  // A dot before the name belongs to a folder: "/a.b/FILES" is left whole and becomes
  // "/a.b/FILES.$$$".
  if (dot != std::string_view::npos && dot >= name_at) temp.resize(dot);
  temp += ".$$$";
  // Without this, "X.$$$" would be its own temporary name; it becomes "X.$$$.$$$".
  if (EqualFolded(temp, real)) temp = std::string(real) + ".$$$";
  return temp;
}

std::string ReportTemporaryName(std::string_view report) { return std::string(report) + ".tmp"; }

std::string LockFilePath(std::string_view folder) {
  std::string path(folder);
  // The root "/" already ends in its slash and gets no second one.
  if (!path.ends_with('/')) path += '/';
  return path + std::string(kLockFileName);
}

std::string LockFileTemporaryPath(std::string_view folder, std::uint64_t id,
                                  std::string_view host) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += kLockFileTemporaryPrefix;
  path += std::to_string(id);
  if (const std::string kept = HostInName(host); !kept.empty()) path += "." + kept;
  return path;
}

std::optional<std::uint64_t> LockFileTemporaryId(std::string_view name, std::string_view host) {
  if (!name.starts_with(kLockFileTemporaryPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kLockFileTemporaryPrefix.size());
  std::uint64_t id = 0;
  // Reading stops at the first character that is no digit; a number too big for 64 bits is an
  // error, so such a name is refused.
  const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (error != std::errc() || stop == rest.data()) return std::nullopt;
  const std::string kept = HostInName(host);
  const std::string_view after(stop, static_cast<std::size_t>(rest.data() + rest.size() - stop));
  // The whole rest must match what LockFileTemporaryPath appends, so both must pass the host
  // through HostInName. For host "bbs", "4242.bbs" gives 4242 and "4242.bbs2" nothing.
  if (kept.empty() ? !after.empty() : after != "." + kept) return std::nullopt;
  return id;
}

}  // namespace zandrel::dos
