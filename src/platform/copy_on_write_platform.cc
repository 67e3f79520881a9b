// The dry run's layer: reads go through to the platform below until a name is written; what is
// written is held here, in pages, and what is copied from files below as references to them.
#include "platform/copy_on_write_platform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/links.h"

namespace zandrel::platform {

namespace {

// Written bytes are held in pages of at most this size: a file grows without being copied,
// and a write to a file below takes only the pages it touches into memory.
constexpr std::size_t kPageSize = 64 * 1024;

// Makes `page` `length` bytes long, the new ones zero; room grows by doubling up to a page.
void Extend(std::vector<std::uint8_t>& page, std::size_t length) {
  if (length > page.capacity()) {
    page.reserve(std::min(kPageSize, std::max(length, 2 * page.capacity())));
  }
  page.resize(length);
}

}  // namespace

struct CopyOnWritePlatform::Inode {
  // A range of the file that a copy took from a file below: its bytes are those of the file at
  // `path` below from `offset` on, read when asked for (zeros for an empty path).
  struct Reference {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  using References = std::map<std::uint64_t, Reference>;

  // The file below that this one reads from: until the first write all of it, its size too;
  // from then on its first `below_length` bytes, wherever neither a page nor a reference holds
  // them. Empty for a file the run made or emptied.
  std::optional<std::string> below;
  bool written = false;
  std::uint64_t size = 0;          // once written
  std::uint64_t below_length = 0;  // once written; never more than `size`
  // By offset / kPageSize; an empty one is not held. A held page holds every byte of the file
  // in its range: kPageSize of them, fewer in the last page, so that a small file takes
  // little room.
  std::vector<std::vector<std::uint8_t>> pages;
  // By their offset in this file, where no page is held: ranges copied from files below, which
  // cost no memory. They never overlap and end within `size`.
  References references;
  // What opening it for writing meets, its permissions; of a file below, asked for when first
  // needed.
  std::optional<Status> write_error;
  DosDate date;

  bool Holds(std::size_t page) const { return page < pages.size() && !pages[page].empty(); }
  // How many bytes of the file lie in `page` at `file_size`.
  static std::size_t PageLength(std::size_t page, std::uint64_t file_size) {
    const std::uint64_t at = page * std::uint64_t{kPageSize};
    return file_size <= at
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, file_size - at));
  }
  // The file made `length` bytes long: the bytes added are zero, those cut are gone.
  void Resize(std::uint64_t length) {
    if (length < size) {
      pages.resize(
          std::min(pages.size(), static_cast<std::size_t>((length + kPageSize - 1) / kPageSize)));
      below_length = std::min(below_length, length);
      Unreference(length, size);
    }
    // The page where the file ends now or ended before: only it can change its length.
    if (const std::uint64_t end = std::min(size, length); end > 0) {
      const std::size_t last = static_cast<std::size_t>((end - 1) / kPageSize);
      if (Holds(last)) Extend(pages[last], PageLength(last, length));
    }
    size = length;
  }
  // The reference that holds `offset`, else the first after it.
  References::const_iterator ReferenceAt(std::uint64_t offset) const {
    auto at = references.upper_bound(offset);
    if (at != references.begin()) {
      const auto before = std::prev(at);
      if (before->first + before->second.length > offset) return before;
    }
    return at;
  }
  // No reference holds [start, end) any more.
  void Unreference(std::uint64_t start, std::uint64_t end) {
    auto at = references.lower_bound(start);
    if (at != references.begin()) {
      Reference& before = std::prev(at)->second;
      const std::uint64_t before_at = std::prev(at)->first;
      if (before_at + before.length > end) {
        // Cut in two.
        Reference tail = before;
        tail.offset += end - before_at;
        tail.length = before_at + before.length - end;
        references.emplace(end, std::move(tail));
      }
      before.length = std::min(before.length, start - before_at);
    }
    while (at != references.end() && at->first < end) {
      const std::uint64_t ends_at = at->first + at->second.length;
      if (ends_at > end) {
        Reference tail = at->second;
        tail.offset += end - at->first;
        tail.length = ends_at - end;
        references.erase(at);
        references.emplace(end, std::move(tail));
        break;
      }
      at = references.erase(at);
    }
  }
  // [at, at + reference.length) held by `reference` from now on, one with the reference before
  // it when it goes on from there.
  void Refer(std::uint64_t at, Reference reference) {
    Unreference(at, at + reference.length);
    const auto next = references.lower_bound(at);
    if (next != references.begin()) {
      const auto before = std::prev(next);
      Reference& last = before->second;
      if (before->first + last.length == at && last.path == reference.path &&
          (last.path.empty() || last.offset + last.length == reference.offset)) {
        last.length += reference.length;
        return;
      }
    }
    references.emplace(at, std::move(reference));
  }
};

namespace {

using Inode = CopyOnWritePlatform::Inode;

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return (slash == 0 || slash == std::string::npos) ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string Join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

DosDate DateOf(const CalendarDate& today) { return {today.year, today.month, today.day}; }

// An open file of the layer. Reads come from the file below while the inode's content is
// still there; the first write makes the inode the file, and takes into memory only the pages
// written. A copy from a file below, or from a layer file's own ranges below, is recorded as
// references to those ranges: it takes nothing into memory.
class LayerFile : public FileHandle {
 public:
  // Called with the inode at the first write, so that the layer holds it from then on.
  using Adopt = std::function<void(const std::shared_ptr<Inode>&)>;

  // `appending`: every write lands at the end of the file, whatever its offset. `below`: the
  // file below, when it is open already.
  LayerFile(Platform& base, std::shared_ptr<Inode> inode, bool writable, bool appending,
            Adopt adopt = {}, std::unique_ptr<FileHandle> below = {})
      : base_(base),
        inode_(std::move(inode)),
        writable_(writable),
        appending_(appending),
        adopt_(std::move(adopt)),
        below_(std::move(below)) {}

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (closed_) return kGeneralFailure;
    const Inode& inode = *inode_;
    if (!inode.written) {
      if (const Status error = OpenBelow()) return error;
      return below_->ReadAt(offset, out, got);
    }
    if (offset >= inode.size) return kOk;
    const std::uint64_t end = offset + std::min<std::uint64_t>(out.size(), inode.size - offset);
    for (std::uint64_t at = offset; at < end;) {
      const std::size_t page = static_cast<std::size_t>(at / kPageSize);
      std::uint64_t next = std::min<std::uint64_t>(end, (page + 1) * std::uint64_t{kPageSize});
      std::uint8_t* into = out.data() + (at - offset);
      if (inode.Holds(page)) {
        std::memcpy(into, inode.pages[page].data() + at % kPageSize, next - at);
      } else {
        // The pages not held that follow, in one read below.
        while (next < end && !inode.Holds(static_cast<std::size_t>(next / kPageSize))) {
          next = std::min<std::uint64_t>(end, next + kPageSize);
        }
        if (const Status error = FillUnwritten(at, {into, next - at})) return error;
      }
      at = next;
    }
    got = static_cast<std::size_t>(end - offset);
    return kOk;
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override {
    written = 0;
    if (const Status error = PrepareWrite()) return error;
    Inode& inode = *inode_;
    if (appending_) offset = inode.size;
    const std::uint64_t size_before = inode.size;
    if (offset + in.size() > inode.size) inode.Resize(offset + in.size());
    const Status error = Put(offset, in, written);
    // The file keeps what went out so far, and grows no further than that.
    if (error) inode.Resize(std::max(size_before, offset + written));
    return error;
  }

  // Between two files of this layer: what the source reads from below is referred to, what it
  // holds in pages is copied; from any other file, through a buffer.
  Status CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length, std::uint64_t at,
                  std::uint64_t& copied) override {
    copied = 0;
    auto* in = dynamic_cast<LayerFile*>(&Unwrapped(source));
    if (in == nullptr || &in->base_ != &base_) {
      return FileHandle::CopyFrom(source, from, length, at, copied);
    }
    if (closed_) return kGeneralFailure;
    if (!writable_) return kAccessDenied;
    if (in->closed_) return kGeneralFailure;
    std::uint64_t size = 0;
    if (const Status error = in->GetSize(size)) return error;
    const std::uint64_t taken = from < size ? std::min(length, size - from) : 0;
    if (taken == 0) return kOk;
    // Taken before anything is written: the source may be this file.
    const std::vector<Piece> pieces = in->Pieces(from, taken);
    if (const Status error = PrepareWrite()) return error;
    Inode& inode = *inode_;
    if (appending_) at = inode.size;
    const std::uint64_t size_before = inode.size;
    if (at + taken > inode.size) inode.Resize(at + taken);
    for (const Piece& piece : pieces) {
      std::size_t written = 0;
      const Status error = piece.reference ? Refer(at + copied, *piece.reference)
                                           : Put(at + copied, piece.bytes, written);
      if (error) {
        // A reference is taken whole or not at all; held bytes as far as they went.
        copied += written;
        inode.Resize(std::max(size_before, at + copied));
        return error;
      }
      copied += piece.reference ? piece.reference->length : piece.bytes.size();
    }
    return kOk;
  }

  Status GetSize(std::uint64_t& size) override {
    size = 0;
    if (closed_) return kGeneralFailure;
    if (!inode_->written) {
      if (const Status error = OpenBelow()) return error;
      return below_->GetSize(size);
    }
    size = inode_->size;
    return kOk;
  }

  Status Truncate(std::uint64_t size) override {
    if (const Status error = PrepareWrite()) return error;
    inode_->Resize(size);
    return kOk;
  }

  Status Sync() override { return closed_ ? kGeneralFailure : kOk; }

  Status Close() override {
    if (closed_) return kGeneralFailure;
    closed_ = true;
    CloseBelow();
    return kOk;
  }

 private:
  // A run of the file's bytes as a copy takes them: held bytes, or a reference.
  struct Piece {
    std::vector<std::uint8_t> bytes;
    std::optional<Inode::Reference> reference;
  };

  // What [from, from + length) of the file, within its size, is made of, the pieces that go on
  // from one another joined.
  std::vector<Piece> Pieces(std::uint64_t from, std::uint64_t length) const {
    const Inode& inode = *inode_;
    std::vector<Piece> pieces;
    const auto refer = [&pieces](const std::string& path, std::uint64_t offset, std::uint64_t n) {
      if (!pieces.empty() && pieces.back().reference) {
        Inode::Reference& last = *pieces.back().reference;
        if (last.path == path && (path.empty() || last.offset + last.length == offset)) {
          last.length += n;
          return;
        }
      }
      pieces.push_back({{}, Inode::Reference{path, offset, n}});
    };
    if (!inode.written) {
      refer(*inode.below, from, length);
      return pieces;
    }
    const std::uint64_t end = from + length;
    for (std::uint64_t at = from; at < end;) {
      const std::size_t page = static_cast<std::size_t>(at / kPageSize);
      std::uint64_t next = std::min<std::uint64_t>(end, (page + 1) * std::uint64_t{kPageSize});
      if (inode.Holds(page)) {
        if (pieces.empty() || pieces.back().reference) pieces.emplace_back();
        const std::uint8_t* bytes = inode.pages[page].data() + at % kPageSize;
        pieces.back().bytes.insert(pieces.back().bytes.end(), bytes, bytes + (next - at));
        at = next;
        continue;
      }
      while (next < end && !inode.Holds(static_cast<std::size_t>(next / kPageSize))) {
        next = std::min<std::uint64_t>(end, next + kPageSize);
      }
      // Where no page is held: the references, the file below, then zeros.
      for (auto reference = inode.ReferenceAt(at); at < next;) {
        if (reference != inode.references.end() && reference->first <= at) {
          const std::uint64_t stop = std::min(next, reference->first + reference->second.length);
          refer(reference->second.path, reference->second.offset + (at - reference->first),
                stop - at);
          at = stop;
          ++reference;
          continue;
        }
        const std::uint64_t stop =
            reference == inode.references.end() ? next : std::min(next, reference->first);
        const std::uint64_t below_end = std::clamp(inode.below_length, at, stop);
        if (at < below_end) refer(*inode.below, at, below_end - at);
        if (below_end < stop) refer({}, 0, stop - below_end);
        at = stop;
      }
    }
    return pieces;
  }

  Status OpenBelow() {
    if (below_) return kOk;
    return base_.Open(*inode_->below, OpenMode::kRead, below_);
  }

  void CloseBelow() {
    if (below_) below_->Close();
    below_.reset();
    for (auto& [path, file] : referenced_) file->Close();
    referenced_.clear();
  }

  // Writes `in` at `offset`, within the file's size, each page it touches taken into memory
  // around it. `written`: how much went in before a failure.
  Status Put(std::uint64_t offset, std::span<const std::uint8_t> in, std::size_t& written) {
    written = 0;
    Inode& inode = *inode_;
    const std::uint64_t end = offset + in.size();
    for (std::uint64_t at = offset; at < end;) {
      const std::size_t page = static_cast<std::size_t>(at / kPageSize);
      const std::uint64_t page_at = page * std::uint64_t{kPageSize};
      const std::uint64_t next = std::min<std::uint64_t>(end, page_at + kPageSize);
      if (!inode.Holds(page)) {
        if (inode.pages.size() <= page) inode.pages.resize(page + 1);
        std::vector<std::uint8_t> taken(Inode::PageLength(page, inode.size));
        const std::span<std::uint8_t> bytes(taken);
        Status error = FillUnwritten(page_at, bytes.first(at - page_at));
        if (error == kOk) error = FillUnwritten(next, bytes.subspan(next - page_at));
        if (error != kOk) {
          written = static_cast<std::size_t>(at - offset);
          return error;
        }
        inode.pages[page] = std::move(taken);
      }
      std::memcpy(inode.pages[page].data() + (at - page_at), in.data() + (at - offset), next - at);
      at = next;
    }
    written = in.size();
    return kOk;
  }

  // [at, at + reference.length) of the file, within its size, read through `reference` from now
  // on: the pages wholly inside give way, and a held page that it covers in part takes those of
  // its bytes in.
  Status Refer(std::uint64_t at, const Inode::Reference& reference) {
    Inode& inode = *inode_;
    const std::uint64_t end = at + reference.length;
    const std::size_t first = static_cast<std::size_t>(at / kPageSize);
    const std::size_t last = static_cast<std::size_t>((end - 1) / kPageSize);
    // Whether the range covers the page at `page` in part, and then which of its bytes.
    const auto part = [&](std::size_t page, std::uint64_t& from, std::uint64_t& to) {
      const std::uint64_t page_at = page * std::uint64_t{kPageSize};
      from = std::max(at, page_at);
      to = std::min(end, page_at + Inode::PageLength(page, inode.size));
      return from != page_at || to != page_at + Inode::PageLength(page, inode.size);
    };
    // Only the first and the last page can be covered in part; each read before any change.
    const std::size_t edges[] = {first, last};
    for (std::size_t k = 0; k < (first == last ? 1u : 2u); ++k) {
      const std::size_t page = edges[k];
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      if (!inode.Holds(page) || !part(page, from, to)) continue;
      const std::span<std::uint8_t> into(inode.pages[page].data() + from % kPageSize, to - from);
      if (const Status error = ReadReference(reference, from - at, into)) return error;
    }
    for (std::size_t page = first; page <= last && page < inode.pages.size(); ++page) {
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      if (inode.Holds(page) && !part(page, from, to)) inode.pages[page] = {};
    }
    inode.Refer(at, reference);
    return kOk;
  }

  // Bytes of a reference, from `skip` bytes into it: those the file below gives, then zeros.
  Status ReadReference(const Inode::Reference& reference, std::uint64_t skip,
                       std::span<std::uint8_t> out) {
    std::size_t got = 0;
    if (!reference.path.empty() && !out.empty()) {
      std::unique_ptr<FileHandle>& file = referenced_[reference.path];
      if (!file) {
        if (const Status error = base_.Open(reference.path, OpenMode::kRead, file)) {
          referenced_.erase(reference.path);
          return error;
        }
      }
      if (const Status error = file->ReadAt(reference.offset + skip, out, got)) return error;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
    return kOk;
  }

  // Bytes of a written file that no page holds: those of the references, else those the file
  // below still gives, then zeros. A file below that has meanwhile become shorter gives zeros
  // too.
  Status FillUnwritten(std::uint64_t offset, std::span<std::uint8_t> out) {
    const Inode& inode = *inode_;
    const std::uint64_t end = offset + out.size();
    std::uint64_t at = offset;
    for (auto reference = inode.ReferenceAt(offset); at < end;) {
      const std::span<std::uint8_t> rest = out.subspan(static_cast<std::size_t>(at - offset));
      if (reference != inode.references.end() && reference->first <= at) {
        const std::uint64_t stop = std::min(end, reference->first + reference->second.length);
        if (const Status error = ReadReference(reference->second, at - reference->first,
                                               rest.first(static_cast<std::size_t>(stop - at)))) {
          return error;
        }
        at = stop;
        ++reference;
        continue;
      }
      const std::uint64_t stop =
          reference == inode.references.end() ? end : std::min(end, reference->first);
      if (const Status error = FillBelow(at, rest.first(static_cast<std::size_t>(stop - at)))) {
        return error;
      }
      at = stop;
    }
    return kOk;
  }

  // Bytes of the file below at `offset`, as far as `below_length` reaches, then zeros.
  Status FillBelow(std::uint64_t offset, std::span<std::uint8_t> out) {
    const Inode& inode = *inode_;
    std::size_t got = 0;
    if (offset < inode.below_length) {
      const auto length = static_cast<std::size_t>(
          std::min<std::uint64_t>(out.size(), inode.below_length - offset));
      if (const Status error = OpenBelow()) return error;
      if (const Status error = below_->ReadAt(offset, out.first(length), got)) return error;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
    return kOk;
  }

  // The inode held by the layer, written from now on (its bytes stay below until written
  // over), the date of a write.
  Status PrepareWrite() {
    if (closed_) return kGeneralFailure;
    if (!writable_) return kAccessDenied;
    if (adopt_) {
      adopt_(inode_);
      adopt_ = nullptr;
    }
    if (!inode_->written) {
      std::uint64_t size = 0;
      if (const Status error = OpenBelow()) return error;
      if (const Status error = below_->GetSize(size)) return error;
      inode_->written = true;
      inode_->size = size;
      inode_->below_length = size;
    }
    inode_->date = DateOf(base_.Today());
    return kOk;
  }

  Platform& base_;
  std::shared_ptr<Inode> inode_;
  bool writable_;
  bool appending_;
  Adopt adopt_;
  std::unique_ptr<FileHandle> below_;  // the file below, opened at its first use
  // The files below that references read, by path, each opened at its first use.
  std::map<std::string, std::unique_ptr<FileHandle>, std::less<>> referenced_;
  bool closed_ = false;
};

}  // namespace

CopyOnWritePlatform::CopyOnWritePlatform(Platform& base) : PlatformWrapper(base) {}
CopyOnWritePlatform::~CopyOnWritePlatform() = default;

std::shared_ptr<Inode>* CopyOnWritePlatform::Held(const std::string& path) {
  const auto folder = folders_.find(ParentOf(path));
  if (folder == folders_.end()) return nullptr;
  const auto name = folder->second.find(NameOf(path));
  return name == folder->second.end() ? nullptr : &name->second;
}

std::shared_ptr<Inode>& CopyOnWritePlatform::Hold(const std::string& path) {
  return folders_[ParentOf(path)][NameOf(path)];
}

std::shared_ptr<Inode> CopyOnWritePlatform::NewInode() {
  auto inode = std::make_shared<Inode>();
  inode->written = true;
  inode->write_error = kOk;
  inode->date = DateOf(target().Today());
  return inode;
}

std::string CopyOnWritePlatform::LinkEnd(const std::string& path) {
  // As the system follows them: through links below, up to a name the layer holds (none of
  // which is a link) or that is no link below; where a link cannot be followed, the walk stops.
  std::string at = path;
  (void)FollowLinks(at, LinkWalk{[this](const std::string& name, LinkInfo& out) {
    out = LinkInfo{};
    return Held(name) ? Status() : target().ReadLink(name, out);
  }});
  return at;
}

std::string CopyOnWritePlatform::Followed(const std::string& path) {
  const std::string end = LinkEnd(path);
  return Held(end) ? end : path;
}

bool CopyOnWritePlatform::IsLinkBelow(const std::string& path) {
  LinkInfo link;
  return !Held(path) && target().ReadLink(path, link) == kOk && link.is_link;
}

bool CopyOnWritePlatform::IsFolder(const std::string& path) {
  bool is_folder = false;
  // The layer holds files only, and removes no folder.
  return !Held(path) && Probe(path, is_folder) == kOk && is_folder;
}

std::size_t CopyOnWritePlatform::NamesOf(const Inode* inode) const {
  std::size_t names = 0;
  for (const auto& [folder, held] : folders_) {
    for (const auto& [name, file] : held) names += file.get() == inode ? 1 : 0;
  }
  return std::max<std::size_t>(names, 1);  // a file below has its own
}

Status CopyOnWritePlatform::Probe(const std::string& path, bool& is_folder) {
  is_folder = path == "/";
  if (is_folder) return kOk;
  NativeEntry entry;
  entry.name = NameOf(path);
  const Status error = target().ReadEntry(ParentOf(path), entry);
  is_folder = entry.is_folder;
  return error;
}

std::shared_ptr<Inode> CopyOnWritePlatform::Lookup(const std::string& path, Status& error) {
  error = kOk;
  if (const std::shared_ptr<Inode>* held = Held(Followed(path))) {
    if (!*held) error = kFileNotFound;
    return *held;
  }
  bool is_folder = false;
  if ((error = Probe(path, is_folder)) != kOk) return nullptr;
  if (is_folder) {
    error = FolderFailure(path);  // a folder opened as a file
    return nullptr;
  }
  return ViewOf(LinkEnd(path));
}

std::shared_ptr<Inode> CopyOnWritePlatform::ViewOf(const std::string& below) {
  if (views_.size() >= prune_views_at_) {
    std::erase_if(views_, [](const auto& view) { return view.second.expired(); });
    prune_views_at_ = std::max<std::size_t>(64, 2 * views_.size());
  }
  std::weak_ptr<Inode>& view = views_[below];
  std::shared_ptr<Inode> inode = view.lock();
  if (!inode) {
    inode = std::make_shared<Inode>();
    inode->below = below;
    view = inode;
  }
  return inode;
}

Status CopyOnWritePlatform::WriteError(Inode& inode) {
  if (!inode.write_error) inode.write_error = target().CheckWrite(*inode.below);
  return *inode.write_error;
}

Status CopyOnWritePlatform::CheckCreate(const std::string& path) {
  const std::string folder = ParentOf(path);
  bool is_folder = false;
  if (const Status error = Probe(folder, is_folder)) {
    return error == kFileNotFound ? kPathNotFound : error;
  }
  if (!is_folder) return kPathNotFound;
  return target().CheckWrite(folder);
}

Status CopyOnWritePlatform::ListFolder(const std::string& folder,
                                            std::vector<NativeEntry>& out) {
  if (const Status error = target().ListFolder(folder, out)) return error;
  // Read when asked about, through ReadEntry: a link below may lead to a file the layer holds.
  if (!folders_.empty()) {
    for (NativeEntry& entry : out) entry.complete = false;
  }
  const auto held = folders_.find(folder);
  if (held == folders_.end()) return kOk;
  std::erase_if(out, [&](const NativeEntry& entry) { return held->second.contains(entry.name); });
  // By name only too: one that was renamed unwritten is read below only when asked about.
  for (const auto& [name, inode] : held->second) {
    if (!inode) continue;
    NativeEntry& entry = out.emplace_back();
    entry.name = name;
    entry.complete = false;
  }
  return kOk;
}

Status CopyOnWritePlatform::ReadEntry(const std::string& folder, NativeEntry& entry) {
  const std::shared_ptr<Inode>* held = Held(Followed(Join(folder, entry.name)));
  if (!held) return target().ReadEntry(folder, entry);
  if (!*held) return kFileNotFound;
  const Inode& inode = **held;
  if (!inode.written) {
    // Renamed or linked but never written: the size and date of the file below.
    NativeEntry below;
    below.name = NameOf(*inode.below);
    if (const Status error = target().ReadEntry(ParentOf(*inode.below), below)) return error;
    entry.size = below.size;
    entry.date = below.date;
  } else {
    entry.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(inode.size, std::numeric_limits<std::uint32_t>::max()));
    entry.date = inode.date;
  }
  entry.is_folder = false;
  entry.complete = true;
  return kOk;
}

Status CopyOnWritePlatform::Open(const std::string& named, OpenMode mode,
                                 std::unique_ptr<FileHandle>& out) {
  out.reset();
  if (mode == OpenMode::kReadRegular) return OpenRegular(named, out);
  const bool create =
      mode == OpenMode::kCreate || mode == OpenMode::kCreateNew || mode == OpenMode::kAppend;
  Status error = kOk;
  // A name to be created is never reached through a link (O_NOFOLLOW): what the link leads to
  // only decides whether the failure is that of a file that cannot be written.
  if (create && IsLinkBelow(named)) {
    const std::shared_ptr<Inode> led_to = Lookup(named, error);
    if (mode != OpenMode::kCreateNew && error == kAccessDenied) return error;  // a folder
    if (mode != OpenMode::kCreateNew && led_to && WriteError(*led_to) != kOk) {
      return WriteError(*led_to);
    }
    return kGeneralFailure;
  }
  // The others open what the name's links lead to.
  const std::string end = LinkEnd(named);
  const bool held = Held(end) != nullptr;
  const std::string path = held ? end : named;
  std::unique_ptr<FileHandle> below;
  if (!held && mode == OpenMode::kRead) {
    // Read below until the file is written, through another handle.
    if ((error = target().Open(named, mode, below)) != kOk) return error;
    out = std::make_unique<LayerFile>(target(), ViewOf(end), false, false, LayerFile::Adopt{},
                                      std::move(below));
    return kOk;
  }
  std::shared_ptr<Inode> inode = Lookup(named, error);
  const bool appending = mode == OpenMode::kAppend;
  if (!inode) {
    if (mode == OpenMode::kCreateNew && IsFolder(path)) return kGeneralFailure;  // it exists
    if (!create || error != kFileNotFound) return error;
    if ((error = CheckCreate(path)) != kOk) return error;
    inode = NewInode();
    Hold(path) = inode;
    out = std::make_unique<LayerFile>(target(), std::move(inode), true, appending);
    return kOk;
  }
  if (mode == OpenMode::kCreateNew) return kGeneralFailure;  // the name exists
  if (mode != OpenMode::kRead && WriteError(*inode) != kOk) return WriteError(*inode);
  if (!held && mode != OpenMode::kCreate) {
    // The open itself must succeed as a real one would: the file below can be read.
    if ((error = target().Open(named, OpenMode::kRead, below)) != kOk) return error;
  }
  if (mode == OpenMode::kCreate) {
    inode->below.reset();
    inode->written = true;
    inode->size = 0;
    inode->below_length = 0;
    inode->pages.clear();
    inode->references.clear();
    inode->date = DateOf(target().Today());
    Hold(path) = inode;
  }
  LayerFile::Adopt adopt;
  if (!held && (mode == OpenMode::kReadWrite || appending)) {
    // Held by the layer from the first write on, at the name its links lead to, unless the
    // name is another file's or none by then.
    adopt = [this, end = *inode->below](const std::shared_ptr<Inode>& file) {
      if (!Held(end)) Hold(end) = file;
    };
  }
  out = std::make_unique<LayerFile>(target(), std::move(inode), mode != OpenMode::kRead, appending,
                                    std::move(adopt), std::move(below));
  return kOk;
}

// A file of the layer is a regular file; others are as the platform below has them.
Status CopyOnWritePlatform::OpenRegular(const std::string& path,
                                        std::unique_ptr<FileHandle>& out) {
  if (Held(path)) return Open(path, OpenMode::kRead, out);
  std::unique_ptr<FileHandle> below;
  if (const Status error = target().Open(path, OpenMode::kReadRegular, below)) return error;
  // Reads the layer's bytes once another handle writes the file.
  out = std::make_unique<LayerFile>(target(), ViewOf(path), false, false, LayerFile::Adopt{},
                                    std::move(below));
  return kOk;
}

Status CopyOnWritePlatform::ReadLink(const std::string& path, LinkInfo& out) {
  if (!Held(path)) return target().ReadLink(path, out);
  out = LinkInfo{};
  return kOk;
}

// In the order of the real platform: what `to` is, then rename(2)'s checks of the names.
Status CopyOnWritePlatform::Rename(const std::string& from, const std::string& to) {
  Status from_error = kOk;
  std::shared_ptr<Inode> inode = Lookup(from, from_error);
  Status to_error = kOk;
  const std::shared_ptr<Inode> replaced = Lookup(to, to_error);
  if (replaced) {
    // A read-only file is not replaced, as it would not be written.
    if (WriteError(*replaced) != kOk) return WriteError(*replaced);
    if (!inode) return from_error;
    if (from == to) return kOk;
    if (inode == replaced) {
      // Two names of one file: only the target's stays.
      if (const Status error = CheckCreate(from)) return error;
      Hold(from) = nullptr;
      return kOk;
    }
    // The replaced file's permissions, but a file with other names keeps its own; taken even
    // where the rename then fails.
    if (NamesOf(inode.get()) == 1 && WriteError(*inode).number() != WriteError(*replaced).number()) {
      inode->write_error = WriteError(*replaced);
      if (!Held(from)) Hold(from) = inode;
    }
  }
  if (!IsFolder(ParentOf(from)) || !IsFolder(ParentOf(to))) return kPathNotFound;
  if (!inode) return from_error;
  if (from == to) return kOk;
  if (from.starts_with(to + "/")) return kGeneralFailure;         // onto its own folder: ENOTEMPTY
  if (const Status error = CheckCreate(from)) return error;  // its folder loses the name
  if (const Status error = CheckCreate(to)) return error;
  if (!replaced && to_error != kFileNotFound) return to_error;  // a folder
  Hold(to) = std::move(inode);
  Hold(from) = nullptr;
  return kOk;
}

// As unlink(2): also a symbolic link below that leads nowhere.
Status CopyOnWritePlatform::Remove(const std::string& path) {
  Status error = kOk;
  if (!Lookup(path, error) && !IsLinkBelow(path)) return error;
  if ((error = CheckCreate(path)) != kOk) return error;
  Hold(path) = nullptr;
  return kOk;
}

Status CopyOnWritePlatform::ClearTemporaryName(const std::string& path, bool /*listed*/) {
  const Status error = Remove(path);
  // The name is the layer's own from now on, also where nothing stood at it yet: what another
  // run puts there is neither seen nor changed.
  if (error == kOk || error == kFileNotFound) {
    Hold(path) = nullptr;
    own_names_.insert(path);
  }
  return error;
}

// In linkat(2)'s order: the existing name, the new one's folder, the new name, permission, and
// last whether the file can have another name (a folder cannot).
Status CopyOnWritePlatform::Link(const std::string& existing, const std::string& name) {
  Status error = kOk;
  std::shared_ptr<Inode> inode = Lookup(existing, error);
  const bool is_folder = !inode && error == kAccessDenied;
  if (!inode && !is_folder) {
    return error == kFileNotFound && !IsFolder(ParentOf(name)) ? kPathNotFound : error;
  }
  if (!IsFolder(ParentOf(name))) return kPathNotFound;
  Status taken_error = kOk;
  // Any name there, a link that leads nowhere too.
  if (Lookup(name, taken_error) || taken_error != kFileNotFound || IsLinkBelow(name)) {
    return kGeneralFailure;
  }
  if ((error = CheckCreate(name)) != kOk) return error;
  if (is_folder) return kCannotLink;
  // Both names hold the one inode from now on: a write through either shows in both.
  Hold(existing) = inode;
  Hold(name) = std::move(inode);
  return kOk;
}

Status CopyOnWritePlatform::SyncFolder(const std::string& folder) {
  bool is_folder = false;
  const Status error = Probe(folder, is_folder);
  if (error == kOk && is_folder) return kOk;
  return error == kOk || error == kFileNotFound ? kPathNotFound : error;
}

Status CopyOnWritePlatform::CheckWrite(const std::string& path) {
  const std::shared_ptr<Inode>* held = Held(Followed(path));
  if (!held) return target().CheckWrite(path);
  return *held ? WriteError(**held) : kFileNotFound;
}

Status CopyOnWritePlatform::Lock(const std::string& named, std::chrono::milliseconds /*wait*/,
                                 std::unique_ptr<HeldLock>& out) {
  out.reset();
  // A real lock opens what the name leads to (a log the layer has just created at the target
  // of a dangling link is there).
  const std::string path = Followed(named);
  if (const std::shared_ptr<Inode>* held = Held(path)) return *held ? kOk : kFileNotFound;
  bool is_folder = false;
  return Probe(named, is_folder);
}

Status CopyOnWritePlatform::FolderKeyOf(const std::string& folder, FolderKey& out) {
  // The layer makes no folders: every folder it could lock stands below.
  if (Held(folder)) return kPathNotFound;
  return target().FolderKeyOf(folder, out);
}

std::uint64_t CopyOnWritePlatform::HeldBytes() const {
  std::set<const Inode*> counted;
  std::uint64_t bytes = 0;
  const auto count = [&](const Inode* inode) {
    if (inode == nullptr || !counted.insert(inode).second) return;
    for (const std::vector<std::uint8_t>& page : inode->pages) bytes += page.capacity();
  };
  for (const auto& [folder, names] : folders_) {
    for (const auto& [name, inode] : names) count(inode.get());
  }
  for (const auto& [below, view] : views_) count(view.lock().get());
  return bytes;
}

std::vector<CopyOnWritePlatform::Change> CopyOnWritePlatform::Changes() {
  std::vector<Change> changes;
  for (const auto& [folder, names] : folders_) {
    for (const auto& [name, inode] : names) {
      const std::string path = Join(folder, name);
      if (!inode && own_names_.contains(path)) continue;
      // The file below at its own name, which the layer holds only because it got a second
      // name.
      if (inode && !inode->written && inode->below == path) continue;
      // A name removed that was there below; a temporary file made and removed again is none.
      bool is_folder = false;
      if (inode || Probe(path, is_folder) == kOk) changes.push_back({path, !inode});
    }
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.path < b.path; });
  return changes;
}

}  // namespace zandrel::platform
