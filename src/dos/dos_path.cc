// The DOS naming rules: folding, separators, drive letters, wildcards.
#include "dos/dos_path.h"

#include <algorithm>
#include <utility>

namespace zandrel::dos {

std::string FoldUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view text) {
  // Asked for every name of a big folder: a plain loop, not a search per character.
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '*' || c == '?'; });
}

NamePattern::NamePattern(std::string_view pattern) : pattern_(pattern) {
  // "*.TIC" and the like, tried on every name of a big folder: the names that end in the text
  // behind the star. (A pattern that ends in "." also takes a name without a dot, below.)
  suffix_only_ = pattern.size() > 1 && pattern[0] == '*' && pattern.back() != '.' &&
                 !HasWildcard(pattern.substr(1));
  if (suffix_only_) suffix_ = FoldUpper(pattern.substr(1));
}

bool NamePattern::Matches(std::string_view name) const {
  if (suffix_only_) {
    if (name.size() < suffix_.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix_.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (FoldChar(tail[i]) != suffix_[i]) return false;
    }
    return true;
  }
  const std::string_view pattern = pattern_;
  // Greedy match with one point to come back to: the last '*' seen.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // As on DOS, "NAME.*" and "NAME." also match a NAME that has no extension.
  if (p < pattern.size() && pattern[p] == '.' && name.find('.') == std::string_view::npos) {
    ++p;
    while (p < pattern.size() && pattern[p] == '*') ++p;
  }
  return p == pattern.size();
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return NamePattern(pattern).Matches(name);
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '\\' || c == '/' || c == ':' || c == '*' || c == '?';
  });
}

DosPath ParseDosPath(std::string_view path) {
  DosPath out;
  std::size_t i = 0;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = FoldChar(path[0]);
    if (letter >= 'A' && letter <= 'Z') {
      out.drive = letter;
      i = 2;
    }
  }
  out.absolute = i < path.size() && IsSeparator(path[i]);
  // Each component taken whole, between its separators.
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > i) out.components.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  out.ends_in_separator = !path.empty() && IsSeparator(path.back());
  return out;
}
std::string FolderOfNative(std::string_view native) {
  const std::size_t slash = native.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(native.substr(0, slash));
}

std::vector<std::string> SplitNativePath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace zandrel::dos
