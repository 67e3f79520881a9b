#include "dirfile/listed_names.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dirfile/dir_record.h"

namespace zandrel {
namespace {

// A file name folded to upper case, as the key of the look-up.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

}  // namespace

ListedNames FindListedNames(const EntryTable& entries, std::size_t first, std::size_t last,
                            dos::RecordFile& old) {
  ListedNames found;
  const std::size_t count = last - first + 1;
  found.listed.assign(count, false);
  // Each name of the group, to the first entry that has it: a later one is listed already.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> by_name;
  for (std::size_t k = 0; k < count; ++k) {
    const auto [at, fresh] = by_name.emplace(FoldedName(entries[first + k].FileName.view()), k);
    if (!fresh) found.listed[k] = true;
  }

  std::vector<std::pair<std::uint32_t, std::size_t>> same_name;  // old record, entry
  DirRecord record{};
  std::array<char, kFileNameCapacity> folded{};
  const std::uint32_t records = old.RecordCount();
  if (records > 1) old.Read(1, record);
  for (std::uint32_t r = 1; r < records; ++r) {
    if (r > 1) old.ReadNext(record);
    const std::string_view name = GetText(record, kFileNameAt, kFileNameCapacity);
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      folded[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const auto match = by_name.find(std::string_view(folded.data(), name.size()));
    if (match == by_name.end()) continue;
    const FileEntry& entry = entries[first + match->second];
    if (GetU16(record, kSizeBlocksAt) == entry.SizeBlocks &&
        GetText(record, kDateTextAt, kDateTextCapacity) == entry.DateText.view()) {
      found.listed[match->second] = true;
    } else {
      same_name.emplace_back(r, match->second);
    }
  }
  // A file listed already removes nothing; a new version leaves out every old record of its name.
  for (const auto& [r, k] : same_name) {
    if (found.listed[k]) continue;
    found.left_out.push_back(r);
    found.replaced_by.push_back(k);
  }
  return found;
}

}  // namespace zandrel
