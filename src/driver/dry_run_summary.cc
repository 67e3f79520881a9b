// The dry run's list of what a real run would have changed, read from the copy-on-write layer.
#include "driver/dry_run_summary.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dirfile/dir_file_shape.h"
#include "dirfile/dir_record.h"
#include "dirfile/update.h"
#include "dos/file_names.h"
#include "platform/terminal.h"

namespace zandrel {
namespace {

using Change = platform::CopyOnWritePlatform::Change;

constexpr std::string_view kTextIndent = "  | ";

// Writes by length, not up to a NUL, so a line taken from a file comes out whole whatever bytes it
// holds.
void Put(std::FILE* out, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// A file read in blocks, so that the list holds none of them whole. One that cannot be read
// reads as empty.
class Content {
 public:
  Content(platform::Platform& platform, const std::string& path) {
    if (platform.Open(path, platform::OpenMode::kRead, file_) != platform::kOk) return;
    // Without a size the file reads as empty, yet exists() stays true because the handle is open.
    if (file_->GetSize(size_) != platform::kOk) size_ = 0;
  }
  ~Content() {
    if (file_) file_->Close();
  }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  bool exists() const { return file_ != nullptr; }
  std::uint64_t size() const { return size_; }

  // The bytes from `offset` on, at most `length` and at least one unless the file ends there.
  std::string_view At(std::uint64_t offset, std::size_t length) {
    // The view points into block_ and lasts only until the next Fill, so a caller must finish with
    // one view before asking for another offset. It also stops at the end of the block: 20 bytes
    // asked at offset 65530 of the block that starts at 0 give 6, and the caller has to ask again
    // at 65536.
    if (offset >= size_) return {};
    if (offset < start_ || offset >= start_ + block_.size()) Fill(offset);
    const std::string_view held(block_);
    return held.substr(static_cast<std::size_t>(offset - start_), length);
  }

  // Fills `out` with the bytes from `offset` on, across blocks; zeros past the end.
  void Read(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    for (std::string_view part; got < out.size(); got += part.size()) {
      part = At(offset + got, out.size() - got);
      if (part.empty()) break;
      std::memcpy(out.data() + got, part.data(), part.size());
    }
    // Clears what the loop did not fill, so a buffer used again for a short record keeps no bytes
    // of the one before.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
  }

  // Each line from `offset` on, as the program writes them: ending in CR LF, the last one
  // also without.
  void ForEachLine(std::uint64_t offset, const std::function<void(std::string_view)>& line) {
    // Carrying the unfinished line over also catches a CR LF split between blocks: "ab" CR stays
    // here unreported, and once LF "cd" is added the line "ab" is found and "cd" waits for its own
    // end.
    std::string text;  // from the start of a line not yet ended
    for (std::string_view bytes = At(offset, kBlock); !bytes.empty();
         offset += bytes.size(), bytes = At(offset, kBlock)) {
      text += bytes;
      std::string_view rest(text);
      for (std::size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
           rest.remove_prefix(end + 2)) {
        line(rest.substr(0, end));
      }
      text.erase(0, text.size() - rest.size());
    }
    if (!text.empty()) line(text);
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  // Up to the size found at the opening: no read is sent past it.
  void Fill(std::uint64_t offset) {
    block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - offset)));
    std::size_t got = 0;
    if (file_->ReadAt(offset, {reinterpret_cast<std::uint8_t*>(block_.data()), block_.size()},
                      got) != platform::kOk) {
      got = 0;
    }
    block_.resize(got);
    start_ = offset;
    if (got == 0) size_ = offset;  // ends early: read no further
  }

  std::unique_ptr<platform::FileHandle> file_;
  std::uint64_t size_ = 0;
  std::string block_;
  std::uint64_t start_ = 0;  // where block_ stands in the file
};

// How many bytes two files share from their start.
std::uint64_t CommonStart(Content& a, Content& b) {
  // The two views may differ in length, since each file has its own block. Only the shorter length
  // is compared in a round; if all of it matches, the next round goes on from there, and an empty
  // view on either side ends the count.
  std::uint64_t at = 0;
  while (true) {
    const std::string_view x = a.At(at, SIZE_MAX);
    const std::string_view y = b.At(at, x.size());
    const std::size_t n = std::min(x.size(), y.size());
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(x.begin(), x.begin() + n, y.begin()).first - x.begin());
    at += same;
    if (same < n || n == 0) return at;
  }
}

class Summary {
 public:
  Summary(RunContext& run, platform::CopyOnWritePlatform& layer, std::FILE* out)
      : run_(run), layer_(layer), out_(out), here_(layer.CurrentFolder()) {
    for (const Change& change : layer.Changes()) changes_.emplace(change.path, change.removed);
  }

  void Write() {
    Put(out_, "Dry run: nothing was written.");
    if (changes_.empty()) {
      Put(out_, "A real run would have changed no file.");
      return;
    }
    Put(out_, "A real run would have changed these files:");
    // Each entry's directory file, and what the entries put in each: areas may share one.
    std::vector<std::optional<std::string>> dir_files(run_.entries.EntryCount() + 1);
    std::map<std::string, NewRecords> new_records;
    for (std::size_t i = 1; i <= run_.entries.EntryCount(); ++i) {
      const FileEntry& entry = run_.entries[i];
      if (entry.DirFile.empty()) continue;
      dir_files[i] = run_.files.NativePath(entry.DirFile.view());
      if (dir_files[i] && entry.Outcome == EntryOutcome::kAdded) {
        NewRecords& made = new_records[*dir_files[i]];
        ++made.added;
        made.replaced += entry.Replaced;
      }
    }
    for (std::size_t i = 1; i <= run_.entries.EntryCount(); ++i) {
      const std::optional<std::string>& dir_file = dir_files[i];
      if (!dir_file) continue;
      // A failed update may have written the backup only.
      const std::optional<std::string> backup =
          run_.files.NativePath(dos::BackupName(run_.entries[i].DirFile.view()));
      if (changes_.contains(*dir_file)) DirFile(*dir_file, new_records[*dir_file]);
      if (backup && changes_.contains(*backup)) Backup(*backup, *dir_file);
    }
    if (const std::optional<std::string> announcement =
            run_.files.NativePath(dos::kAnnouncementName)) {
      if (changes_.contains(*announcement)) Announcement(*announcement);
    }
    if (run_.settings.LogPath.view() != kUnset) {
      if (const std::optional<std::string> log =
              run_.files.NativePath(run_.settings.LogPath.view());
          log && changes_.contains(*log)) {
        RunLog(*log);
      }
    }
    for (const auto& [path, removed] : changes_) {
      if (shown_.contains(path)) continue;
      if (removed) {
        Heading("Removed ", path, "");
      } else {
        Heading("File ", path, ": " + Plural(Content(layer_, path).size(), "byte", "bytes"));
      }
    }
  }

 private:
  std::string Shown(const std::string& native) const {
    // The slash belongs to the prefix so that only whole folder names match: from /bbs, /bbs/A/X
    // shows as A/X, but /bbs2/X keeps its full path.
    const std::string prefix = here_.ends_with('/') ? here_ : here_ + "/";
    return platform::Cp437TextToUtf8(native.starts_with(prefix) ? native.substr(prefix.size())
                                                                : native);
  }

  void Heading(std::string_view what, const std::string& path, const std::string& detail) {
    shown_.insert(path);
    Put(out_, "");
    Put(out_, std::string(what) + Shown(path) + detail);
  }

  void TextLines(Content& text, std::uint64_t from) {
    text.ForEachLine(from, [&](std::string_view line) {
      Put(out_, std::string(kTextIndent) + platform::Cp437TextToUtf8(line));
    });
  }

  // What the entries of one directory file put in it: their new records stand at its top.
  struct NewRecords {
    std::uint64_t added = 0;
    std::uint64_t replaced = 0;
  };

  void DirFile(const std::string& path, const NewRecords& made) {
    if (shown_.contains(path)) return;
    Content bytes(layer_, path);
    std::uint64_t added = made.added;
    const std::uint64_t replaced = made.replaced;
    DirRecord held{};
    const auto record = [&](std::uint64_t k) {
      bytes.Read(k * kDirRecordSize, held);
      return std::span<const std::uint8_t>(held);
    };
    std::string detail = ": " + Plural(added, "new record", "new records");
    if (replaced > 0) detail += ", " + std::to_string(replaced) + " replaced";
    DirFileShape shape(bytes.size());
    if (shape.records > 0) bytes.Read(0, shape.header.emplace());
    added = std::min(added, shape.actual());
    if (shape.header) detail += ", header count " + std::to_string(shape.stored());
    Heading("Directory file ", path, detail);
    for (std::uint64_t k = 1; k <= added; ++k) {
      const auto r = record(k);
      const std::uint32_t size = std::uint32_t{GetU16(r, kSizeBlocksAt)} * 128;
      const std::string line = std::string(GetText(r, kFileNameAt, kFileNameCapacity)) + "  " +
                               std::to_string(size) + " bytes  " +
                               std::string(GetText(r, kDateTextAt, kDateTextCapacity)) + "  " +
                               std::string(GetText(r, kUploaderAt, kUploaderCapacity)) + "  " +
                               std::string(GetText(r, kDescriptionAt, kDescriptionCapacity));
      Put(out_, "  " + platform::Cp437TextToUtf8(line));
    }
  }

  void Backup(const std::string& path, const std::string& dir_file) {
    if (shown_.contains(path)) return;
    Content bytes(layer_, path);
    Content old(layer_.below(), path);
    // A backup that already was a second name of its directory file (as a failed run leaves
    // it) keeps its bytes: the real run changes nothing there.
    if (old.exists() && bytes.size() == old.size() && CommonStart(old, bytes) == old.size()) {
      shown_.insert(path);
      return;
    }
    Heading("Backup ", path,
            " of " + Shown(dir_file) + ": " +
                Plural(DirFileShape(bytes.size()).records, "record", "records"));
  }

  void Announcement(const std::string& path) {
    Content bytes(layer_, path);
    std::size_t blocks = 0;
    // Adds 1 for each line that starts a block. The heading needs the count first, so the file is
    // gone through twice.
    bytes.ForEachLine(0, [&](std::string_view line) { blocks += line.starts_with("File : "); });
    Heading("Announcement ", path, ": " + Plural(blocks, "block", "blocks"));
    TextLines(bytes, 0);
  }

  void RunLog(const std::string& path) {
    Content bytes(layer_, path);
    Content old(layer_.below(), path);
    // What lies past the common start is this run's text. If the old log had 100 bytes and the new
    // one differs from byte 99 on, 99 are kept, and being fewer than 100 they show that the old
    // end was cut. With no old log nothing is shared and the whole file is listed.
    const std::uint64_t kept = CommonStart(old, bytes);
    std::size_t lines = 0;
    bytes.ForEachLine(kept, [&](std::string_view) { ++lines; });
    std::string detail =
        ": " + Plural(lines, "line", "lines") + (old.exists() ? " appended" : " in a new file");
    if (kept < old.size()) detail += ", after its end-of-file mark was cut";
    Heading("Run log ", path, detail);
    TextLines(bytes, kept);
  }

  RunContext& run_;
  platform::CopyOnWritePlatform& layer_;
  std::FILE* out_;
  std::string here_;
  std::map<std::string, bool> changes_;  // by path: whether removed
  std::set<std::string> shown_;
};

}  // namespace

// RunProgram calls this after closing the run log, so the log's last lines are already in the
// layer when they are read here.
void WriteDryRunSummary(RunContext& run, platform::CopyOnWritePlatform& layer, std::FILE* out) {
  Summary(run, layer, out).Write();
  std::fflush(out);
}

}  // namespace zandrel
