// Directory searches of the DOS file layer: wildcards and single names in cached listings.
#include <string>
#include <vector>

#include "dos/dos_files.h"

namespace zandrel::dos {
namespace {

using platform::NativeEntry;

bool IsDots(std::string_view component) { return component == "." || component == ".."; }

DirEntry ToDirEntry(const std::string& folder, const NativeEntry& entry) {
  DirEntry found;
  // The root already ends in the separator: "/" gives "/A.TXT", while "/data" gives "/data/A.TXT".
  found.native = (folder == "/" ? folder : folder + "/") + entry.name;
  found.exists = true;
  found.is_folder = entry.is_folder;
  found.size = entry.is_folder ? 0u : entry.size;
  found.date = entry.date;
  return found;
}

}  // namespace

// An empty result stands both for no match and for a folder that cannot be listed; CheckSearch
// gives the reason for the latter.
std::vector<DirEntry> DosFiles::FindFiles(std::string_view pattern) {
  Resolving(pattern);
  const DosPath parsed = ParseDosPath(pattern);
  if (parsed.components.empty() || parsed.ends_in_separator) return {};
  const std::string& name = parsed.components.back();
  if (IsDots(name)) return {};
  // Wildcards count only in the last component, so a pattern such as "A*\B.TXT" finds nothing.
  for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
    if (HasWildcard(parsed.components[i])) return {};
  }
  Status error;
  std::string folder;
  FolderListing* listing = walker_.ListingOfFolder(parsed, error, &folder);
  if (listing == nullptr) return {};

  std::vector<DirEntry> found;
  if (!HasWildcard(name)) {
    // Without a wildcard the listing picks at most one entry, so the result holds one name or
    // none.
    if (const NativeEntry* entry = listing->Pick(name)) found.push_back(ToDirEntry(folder, *entry));
    return found;
  }
  // By the upper-cased name, ties by the bytes, so every run sees the same order.
  const NamePattern wildcards(name);
  const auto matches = [&wildcards](std::string_view entry) { return wildcards.Matches(entry); };
  for (const NativeEntry* entry : listing->Select(matches)) {
    found.push_back(ToDirEntry(folder, *entry));
  }
  return found;
}

// No separator is added: "C:\DATA\" and "A.TXT" look up A.TXT in DATA, but "C:\DATA" and "A.TXT"
// look up DATAA.TXT in the root. That is why the entry is picked by the last component of the
// joined path and not by `name`.
std::optional<DirEntry> DosFiles::LookUpName(std::string_view folder, std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  // The name is put behind the folder as written, as a DOS program would.
  const std::string path = std::string(folder) + std::string(name);
  Resolving(path);
  const DosPath parsed = ParseDosPath(path);
  if (parsed.components.empty() || parsed.ends_in_separator) return std::nullopt;
  Status error;
  std::string native_folder;
  FolderListing* listing = walker_.ListingOfFolder(parsed, error, &native_folder);
  if (listing == nullptr) return std::nullopt;
  const NativeEntry* entry = listing->Pick(parsed.components.back());
  if (entry == nullptr) return std::nullopt;
  return ToDirEntry(native_folder, *entry);
}

// Applies the path tests of FindFiles and then only lists the folder. The last component is not
// matched against the entries, so a pattern that finds nothing is no failure here.
Status DosFiles::CheckSearch(std::string_view pattern) {
  Resolving(pattern);
  const DosPath parsed = ParseDosPath(pattern);
  if (parsed.components.empty() || parsed.ends_in_separator) return platform::kPathNotFound;
  for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
    if (HasWildcard(parsed.components[i])) return platform::kPathNotFound;
  }
  Status error;
  walker_.ListingOfFolder(parsed, error, nullptr);
  return error;
}

}  // namespace zandrel::dos
