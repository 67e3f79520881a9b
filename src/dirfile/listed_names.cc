// REPLACE NAME: the old records of a list held against its new entries by name, size and date.
#include "dirfile/listed_names.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dirfile/dir_record.h"
#include "dirfile/replaces_mask.h"
#include "dos/dos_path.h"

namespace zandrel {
namespace {

// The screen: one bit for each length and first two letters (folded) that the group's names
// have, looked at for every old record before anything else is.
constexpr std::size_t kScreenBits = 1 << 14;

std::size_t ScreenBit(std::size_t length, char first, char second) {
  return ((length << 10) ^ (static_cast<std::size_t>(static_cast<unsigned char>(first)) << 5) ^
          static_cast<unsigned char>(second)) &
         (kScreenBits - 1);
}

std::size_t ScreenBit(std::string_view folded) {
  return ScreenBit(folded.size(), folded.empty() ? '\0' : folded[0],
                   folded.size() < 2 ? '\0' : folded[1]);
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
    const auto [at, fresh] = by_name.emplace(dos::FoldUpper(entries[first + k].FileName.view()), k);
    if (!fresh) found.listed[k] = true;
  }

  // REPLACE TICKET: the entries whose tickets name old records of their uploader to leave out.
  struct Masked {
    std::size_t k;
    std::vector<std::string_view> masks;
  };
  std::vector<Masked> masked;
  for (std::size_t k = 0; k < count; ++k) {
    Masked m{k, {}};
    for (const std::string& mask : entries[first + k].Replaces) {
      if (ReplacesMaskUsable(mask)) m.masks.push_back(mask);
    }
    if (!m.masks.empty()) masked.push_back(std::move(m));
  }

  // Old records that an entry may leave out, in record order: of its name, or named by its
  // masks. A record that makes an entry listed already is none: it stays.
  std::vector<std::pair<std::uint32_t, std::size_t>> candidates;  // old record, entry
  // Most old records share no name with the group: a name whose length and first two letters
  // no entry has is passed over before it is looked up.
  std::bitset<kScreenBits> screen;
  for (const auto& [name, k] : by_name) screen.set(ScreenBit(name));
  std::array<char, kFileNameCapacity> folded{};
  old.ForEachBlock(1, [&](std::uint32_t number, std::span<const std::uint8_t> block) {
    for (std::size_t at = 0; at < block.size(); at += kDirRecordSize, ++number) {
      const std::span<const std::uint8_t> record = block.subspan(at, kDirRecordSize);
      // The name's length byte, taken as its capacity when it says more; bytes after the
      // name's end count as none.
      const std::size_t length = std::min<std::size_t>(record[kFileNameAt], kFileNameCapacity);
      const auto letter = [&](std::size_t i) {
        return i < length ? dos::FoldChar(static_cast<char>(record[kFileNameAt + 1 + i])) : '\0';
      };
      if (screen.test(ScreenBit(length, letter(0), letter(1)))) {
        const std::string_view name = GetText(record, kFileNameAt, kFileNameCapacity);
        for (std::size_t i = 0; i < name.size(); ++i) folded[i] = dos::FoldChar(name[i]);
        const auto match = by_name.find(std::string_view(folded.data(), name.size()));
        if (match != by_name.end()) {
          const FileEntry& entry = entries[first + match->second];
          if (GetU16(record, kSizeBlocksAt) == entry.SizeBlocks &&
              GetText(record, kDateTextAt, kDateTextCapacity) == entry.DateText.view()) {
            found.listed[match->second] = true;
            continue;
          }
          candidates.emplace_back(number, match->second);
        }
      }
      if (masked.empty()) continue;
      const std::string_view uploader = GetText(record, kUploaderAt, kUploaderCapacity);
      const std::string_view name = GetText(record, kFileNameAt, kFileNameCapacity);
      for (const Masked& m : masked) {
        if (entries[first + m.k].Uploader.view() != uploader) continue;
        if (std::any_of(m.masks.begin(), m.masks.end(),
                        [&](std::string_view mask) { return ReplacesMaskMatches(mask, name); })) {
          candidates.emplace_back(number, m.k);
        }
      }
    }
  });
  // A file listed already leaves nothing out; a new version leaves out every old record of its
  // name and those its masks name, each record once.
  for (const auto& [r, k] : candidates) {
    if (found.listed[k] || (!found.left_out.empty() && found.left_out.back() == r)) continue;
    found.left_out.push_back(r);
    found.replaced_by.push_back(k);
  }
  return found;
}

}  // namespace zandrel
