// The DOS naming rules as pure functions: letter folding, separators, drive letters and
// wildcards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::dos {

// a-z to A-Z; every other byte, code page 437 letters included, stays. Inline: it is asked
// for every byte of every name of a big folder.
inline char FoldChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string FoldUpper(std::string_view text);
bool EqualFolded(std::string_view a, std::string_view b);

bool IsSeparator(char c);  // '\' or '/'
bool HasWildcard(std::string_view text);
// DOS wildcards over one name: '*' any run of characters, '?' any one; case ignored.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// The same, for one pattern tried on every name of a folder: what can be worked out from the
// pattern alone is worked out once.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool Matches(std::string_view name) const;

 private:
  std::string pattern_;
  bool suffix_only_ = false;  // "*" and then a text without wildcards
  std::string suffix_;        // that text, upper-cased
};
// A name inside a folder: no separator, colon or wildcard, and not "." or "..".
bool IsPlainName(std::string_view name);

struct DosPath {
  std::optional<char> drive;  // upper case
  bool absolute = false;      // began with a separator (after the drive)
  std::vector<std::string> components;
  bool ends_in_separator = false;
};
DosPath ParseDosPath(std::string_view path);

// The folder that holds the last component of a native path: "/" for one in the root, "." for a
// relative name without a folder.
std::string FolderOfNative(std::string_view native);

// The components of a native ('/'-separated) path; empty ones are dropped.
std::vector<std::string> SplitNativePath(std::string_view path);

}  // namespace zandrel::dos
