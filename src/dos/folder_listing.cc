// The folder listing: a hash table of positions over the entries, and the choice of a name.
#include "dos/folder_listing.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "dos/dos_path.h"

namespace zandrel::dos {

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
  for (std::size_t at = 0; at < entries_.size(); ++at) Index(at);
}

void FolderListing::Index(std::size_t at) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashUpper(entries_[at].name) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(at + 1);
}

std::size_t FolderListing::Find(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HashUpper(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t at = slots_[slot] - 1;
    if (entries_[at].name == name) return at;
  }
  return std::string_view::npos;
}

bool FolderListing::Lists(std::string_view name) const {
  const std::size_t at = Find(name);
  return at != std::string_view::npos && !gone_[at];
}

void FolderListing::Changed(std::string_view name) {
  if (const std::size_t at = Find(name); at != std::string_view::npos) {
    entries_[at].complete = false;
    gone_[at] = false;
    return;
  }
  NativeEntry entry;
  entry.name = std::string(name);
  entry.complete = false;
  entries_.push_back(std::move(entry));
  gone_.push_back(false);
  if (2 * entries_.size() + 2 > slots_.size()) {
    // Grown past half full: the index is made anew, twice as large.
    slots_.assign(slots_.size() * 2, 0);
    for (std::size_t at = 0; at < entries_.size(); ++at) Index(at);
  } else {
    Index(entries_.size() - 1);
  }
}

void FolderListing::Removed(std::string_view name) {
  if (const std::size_t at = Find(name); at != std::string_view::npos) gone_[at] = true;
}

bool FolderListing::Present(std::size_t at) {
  NativeEntry& entry = entries_[at];
  if (gone_[at]) return false;
  if (!entry.complete) {
    // One that cannot be read (a link that leads nowhere yet) is asked again next time: what
    // it leads to may be made meanwhile, through another name.
    if (!read_ || !read_(entry)) return false;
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

}  // namespace zandrel::dos
