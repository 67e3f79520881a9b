// An open file of the dry run's layer: reads from the file below until it is written, pages of
// what was written, references to the ranges a copy took from files below.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/copy_on_write_inode.h"

namespace zandrel::platform::layer {
namespace {

// An open file of the layer. Reads come from the file below while the inode's content is
// still there; the first write makes the inode the file, and takes into memory only the pages
// written. A copy from a file below, or from a layer file's own ranges below, is recorded as
// references to those ranges: it takes nothing into memory.
class LayerFile : public FileHandle {
 public:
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

std::unique_ptr<FileHandle> OpenLayerFile(Platform& base, std::shared_ptr<Inode> inode,
                                          bool writable, bool appending, Adopt adopt,
                                          std::unique_ptr<FileHandle> below) {
  return std::make_unique<LayerFile>(base, std::move(inode), writable, appending, std::move(adopt),
                                     std::move(below));
}

}  // namespace zandrel::platform::layer
