// The DOS naming rules: folding, separators, drive letters, wildcards, the choice of a name.
#include "platform/dos_path.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace zandrel::platform {

char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // "*.TIC" and the like, tried on every name of a big folder: the names that end in the text
  // behind the star. (A pattern that ends in "." also takes a name without a dot, below.)
  if (pattern.size() > 1 && pattern[0] == '*' && pattern.back() != '.' &&
      !HasWildcard(pattern.substr(1))) {
    const std::string_view tail = pattern.substr(1);
    return name.size() >= tail.size() && EqualFolded(name.substr(name.size() - tail.size()), tail);
  }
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

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?") == std::string_view::npos;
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
  std::string component;
  for (; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      if (!component.empty()) out.components.push_back(std::move(component));
      component.clear();
    } else {
      component += path[i];
    }
  }
  if (!component.empty()) out.components.push_back(std::move(component));
  out.ends_in_separator = !path.empty() && IsSeparator(path.back());
  return out;
}

namespace {

// FNV-1a over the upper-cased bytes: names equal but for case hash alike.
std::size_t HashUpper(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(FoldChar(c))) * 1099511628211u;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace

FolderListing::FolderListing(std::vector<NativeEntry> entries, Reader read)
    : entries_(std::move(entries)),
      gone_(entries_.size(), false),
      slots_(std::bit_ceil(2 * entries_.size() + 2), 0),
      read_(std::move(read)) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    std::size_t slot = HashUpper(entries_[at].name) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(at + 1);
  }
}

bool FolderListing::Present(std::size_t at) {
  NativeEntry& entry = entries_[at];
  if (gone_[at]) return false;
  if (!entry.complete) {
    if (!read_ || !read_(entry)) {
      gone_[at] = true;
      return false;
    }
    entry.complete = true;
  }
  return true;
}

const NativeEntry* FolderListing::Pick(std::string_view name) {
  // Every name equal to it but for case lies on the run of used slots from its hash on.
  const std::size_t mask = slots_.size() - 1;
  const NativeEntry* first = nullptr;
  for (std::size_t slot = HashUpper(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t at = slots_[slot] - 1;
    const NativeEntry& entry = entries_[at];
    if (!EqualFolded(entry.name, name) || !Present(at)) continue;
    if (entry.name == name) return &entry;
    // std::string compares its bytes as unsigned, which is the byte order wanted here.
    if (first == nullptr || entry.name < first->name) first = &entry;
  }
  return first;
}

std::vector<const NativeEntry*> FolderListing::Select(
    const std::function<bool(std::string_view)>& accept) {
  std::vector<std::pair<std::string, const NativeEntry*>> keyed;
  for (std::size_t at = 0; at < entries_.size(); ++at) {
    if (accept(entries_[at].name) && Present(at)) {
      keyed.emplace_back(FoldUpper(entries_[at].name), &entries_[at]);
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
  });
  std::vector<const NativeEntry*> selected;
  selected.reserve(keyed.size());
  for (const auto& [upper, entry] : keyed) selected.push_back(entry);
  return selected;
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

}  // namespace zandrel::platform
