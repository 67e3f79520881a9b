#include "driver/dry_run_summary.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dirfile/dir_record.h"
#include "dirfile/update.h"
#include "platform/terminal.h"

namespace zandrel {
namespace {

using Change = platform::CopyOnWritePlatform::Change;

constexpr std::string_view kTextIndent = "  | ";

void Put(std::FILE* out, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The lines of a text file as it writes them, each ending in CR LF.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

class Summary {
 public:
  Summary(RunContext& run, platform::CopyOnWritePlatform& layer, std::FILE* out)
      : run_(run), layer_(layer), out_(out), here_(layer.CurrentFolder()) {
    for (Change& change : layer.Changes()) changes_.emplace(change.path, std::move(change));
  }

  void Write() {
    Put(out_, "Dry run: nothing was written.");
    if (changes_.empty()) {
      Put(out_, "A real run would have changed no file.");
      return;
    }
    Put(out_, "A real run would have changed these files:");
    for (std::size_t i = 1; i <= run_.entries.EntryCount(); ++i) {
      const FileEntry& entry = run_.entries[i];
      if (entry.DirFile.empty()) continue;
      const std::optional<std::string> dir_file = run_.files.NativePath(entry.DirFile.view());
      if (!dir_file) continue;
      // A failed update may have written the backup only.
      const std::optional<std::string> backup =
          run_.files.NativePath(BackupName(entry.DirFile.view()));
      if (changes_.contains(*dir_file)) DirFile(*dir_file);
      if (backup && changes_.contains(*backup)) Backup(*backup, *dir_file);
    }
    if (const std::optional<std::string> announcement = run_.files.NativePath("TEMP.OUT")) {
      if (changes_.contains(*announcement)) Announcement(*announcement);
    }
    if (run_.settings.LogPath.view() != kUnset) {
      if (const std::optional<std::string> log =
              run_.files.NativePath(run_.settings.LogPath.view());
          log && changes_.contains(*log)) {
        RunLog(*log);
      }
    }
    for (const auto& [path, change] : changes_) {
      if (shown_.contains(path)) continue;
      Heading(change.bytes ? "File " : "Removed ", path,
              change.bytes ? ": " + Plural(change.bytes->size(), "byte", "bytes") : "");
    }
  }

 private:
  std::string Shown(const std::string& native) const {
    const std::string prefix = here_.ends_with('/') ? here_ : here_ + "/";
    return platform::Cp437TextToUtf8(native.starts_with(prefix) ? native.substr(prefix.size())
                                                                : native);
  }

  void Heading(std::string_view what, const std::string& path, const std::string& detail) {
    shown_.insert(path);
    Put(out_, "");
    Put(out_, std::string(what) + Shown(path) + detail);
  }

  void TextLines(std::string_view text) {
    for (const std::string_view line : Lines(text)) {
      Put(out_, std::string(kTextIndent) + platform::Cp437TextToUtf8(line));
    }
  }

  const std::string& Bytes(const std::string& path) const { return *changes_.at(path).bytes; }

  void DirFile(const std::string& path) {
    if (shown_.contains(path)) return;
    const std::string& bytes = Bytes(path);
    const std::size_t before = layer_.BaseContents(path).value_or("").size() / kDirRecordSize;
    const std::size_t after = bytes.size() / kDirRecordSize;
    const std::size_t added = after > before ? after - before : 0;
    const auto record = [&](std::size_t k) {
      return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + k * kDirRecordSize,
                       kDirRecordSize);
    };
    std::string detail = ": " + Plural(added, "new record", "new records");
    if (after > 0) detail += ", header count " + std::to_string(HeaderCount(record(0)));
    Heading("Directory file ", path, detail);
    for (std::size_t k = 1; k <= added; ++k) {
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
    Heading("Backup ", path,
            " of " + Shown(dir_file) + ": " +
                Plural(Bytes(path).size() / kDirRecordSize, "record", "records"));
  }

  void Announcement(const std::string& path) {
    const std::string& bytes = Bytes(path);
    std::size_t blocks = 0;
    for (const std::string_view line : Lines(bytes)) blocks += line.starts_with("File : ");
    Heading("Announcement ", path, ": " + Plural(blocks, "block", "blocks"));
    TextLines(bytes);
  }

  void RunLog(const std::string& path) {
    const std::string& bytes = Bytes(path);
    const std::optional<std::string> old = layer_.BaseContents(path);
    const std::string_view before = old ? std::string_view(*old) : std::string_view();
    const std::size_t kept = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), bytes.begin(), bytes.end()).first -
        before.begin());
    const std::string_view appended = std::string_view(bytes).substr(kept);
    std::string detail = ": " + Plural(Lines(appended).size(), "line", "lines") +
                         (old ? " appended" : " in a new file");
    if (old && kept < before.size()) detail += ", after its end-of-file mark was cut";
    Heading("Run log ", path, detail);
    TextLines(appended);
  }

  RunContext& run_;
  platform::CopyOnWritePlatform& layer_;
  std::FILE* out_;
  std::string here_;
  std::map<std::string, Change> changes_;
  std::set<std::string> shown_;
};

}  // namespace

void WriteDryRunSummary(RunContext& run, platform::CopyOnWritePlatform& layer, std::FILE* out) {
  Summary(run, layer, out).Write();
  std::fflush(out);
}

}  // namespace zandrel
