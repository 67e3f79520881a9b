// zandrel-dir: a directory file is opened for reading only and streamed in blocks of records
// (twice for a listing, the first pass finding the column widths); memory does not grow with
// the file.
#include "dirfile/dir_listing.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dirfile/dir_file_shape.h"
#include "dirfile/dir_record.h"
#include "dos/dos_path.h"
#include "dos/record_file.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace zandrel {
namespace {

// Prints directory files as tables, checks them, or creates a new one holding only a header. The
// command line is parsed whole before a file is touched, and then leads either to CreateDirFile or
// to ListOne for one path after another. ListOne resolves and opens the file, hands the handle to
// a DirFileReader, and must have it measured before the shape is used, because verdict, header
// lines and record loop all work from that one measurement. Errors travel back as Status values
// and become exit codes, of which the highest wins.
constexpr std::string_view kUsage =
    "Usage: zandrel-dir [--check] FILE.DIR ...\n"
    "       zandrel-dir --new FILE.DIR AREA\n"
    "Shows each BBS directory file as a table: its header (area, stored count, actual\n"
    "count) and one row per record (name, size in bytes, date, uploader, description).\n"
    "File names are looked up without regard to letter case; texts are shown as UTF-8.\n"
    "\n"
    "  --check  only verify each file (the header count agrees with the records and no\n"
    "           partial record ends the file); exit code 0 when all are sound, 1 when one\n"
    "           is not, 2 when one cannot be read\n"
    "  --new    create FILE.DIR for a new area AREA: a header that counts no record;\n"
    "           exit code 0, 1 when FILE.DIR exists already (it is left as it is), 2\n"
    "           when it cannot be made\n"
    "  --help   show this text\n"
    "\n"
    "Without --check the exit code is 0, or 2 when a file cannot be read.\n";

// The longest area a ticket can name and a run can find.
constexpr std::size_t kLongestArea = 8;

// Bounds the read buffer: 256 records of 147 bytes are 37,632 bytes, however long the file is.
constexpr std::size_t kRecordsPerBlock = 256;

std::string ErrorText(const platform::Status& error) {
  switch (error.number()) {
    case platform::kFileNotFound:
      return "file not found";
    case platform::kPathNotFound:
      return "path not found";
    case platform::kTooManyOpenFiles:
      return "too many open files";
    case platform::kAccessDenied:
      return "access denied (a folder, or not readable)";
    case platform::kReadFault:
    case platform::kRecordShort:  // a header cut short: the file shrank while it was read
      return "read fault";
    default:
      return "error " + std::to_string(error.number());
  }
}

// The code page 437 text of a record field, shown as UTF-8 and padded to `width` glyphs.
std::string Shown(std::string_view text, std::size_t width = 0) {
  std::string shown = platform::Cp437TextToUtf8(text);
  // The padding is counted from the code page 437 bytes, one glyph each, and not from the UTF-8
  // result, where a glyph may take several bytes. A 4-byte text at width 12 gets 8 blanks even if
  // its UTF-8 form is longer.
  if (text.size() < width) shown.append(width - text.size(), ' ');
  return shown;
}

// A path from the command line, with any control byte shown as '?'.
std::string ShownPath(std::string_view path) {
  std::string shown(path);
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below 0x20
    // and turn into '?', which would spoil UTF-8 names.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

std::string PadLeft(std::string text, std::size_t width) {
  // A text wider than the column is kept whole, so a number may push its row out of line but never
  // loses digits.
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// A directory file opened for reading only, with its shape.
class DirFileReader {
 public:
  explicit DirFileReader(std::unique_ptr<platform::FileHandle> file) : file_(std::move(file)) {}
  // The reader owns the handle and closes it here, which covers both the early return and the
  // normal end of ListOne.
  ~DirFileReader() {
    if (file_) file_->Close();
  }

  // Until this has succeeded, shape() is the default one: no records, no partial bytes, no header.
  platform::Status Measure() { return ReadDirFileShape(*file_, shape_); }
  const DirFileShape& shape() const { return shape_; }

  // Visits whole records first to last - 1 in blocks; a short read is a read fault.
  platform::Status ForEach(std::uint64_t first, std::uint64_t last,
                           const std::function<void(const DirRecord&)>& visit) {
    std::vector<std::uint8_t> block;
    DirRecord record;
    // The index counts records from the start of the file, so 0 is the header and the file records
    // begin at 1. For first 1 and last 601 the blocks hold 256, 256 and 88 records. With first
    // equal to last nothing is read.
    for (std::uint64_t k = first; k < last;) {
      const std::uint64_t count = std::min<std::uint64_t>(kRecordsPerBlock, last - k);
      block.resize(count * kDirRecordSize);
      std::size_t got = 0;
      const platform::Status error = file_->ReadAt(k * kDirRecordSize, block, got);
      if (error != platform::kOk) return error;
      if (got != block.size()) return platform::kReadFault;  // the file shrank meanwhile
      for (std::uint64_t r = 0; r < count; ++r) {
        // One record buffer serves all visits, so a view that a visitor takes with GetText holds
        // only until the next record is copied in. Keep a copy or a number, not the view.
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(r * kDirRecordSize), kDirRecordSize,
                    record.begin());
        visit(record);
      }
      k += count;
    }
    return platform::kOk;
  }

 private:
  std::unique_ptr<platform::FileHandle> file_;
  DirFileShape shape_;
};

// Lists the problems found, joined by "; ". A file of 745 bytes holds 5 whole records and 10 bytes
// more; with a stored count of 3 it gives "the header says 3 records, the file holds 4; a partial
// record of 10 bytes at the end".
std::string Verdict(const std::string& path, const DirFileShape& found) {
  if (found.Sound()) return path + ": sound";
  std::string problems;
  auto add = [&problems](const std::string& problem) {
    problems += problems.empty() ? "" : "; ";
    problems += problem;
  };
  // Tested first because stored() dereferences the header; a file without one gets no count
  // comparison.
  if (!found.header) {
    add("no header record");
  } else if (!found.CountsAgree()) {
    add("the header says " + std::to_string(found.stored()) + " records, the file holds " +
        std::to_string(found.actual()));
  }
  if (found.partial_bytes > 0) {
    add("a partial record of " + std::to_string(found.partial_bytes) + " bytes at the end");
  }
  return path + ": not sound: " + problems;
}

void ShowHeader(std::ostream& out, const DirFileShape& found) {
  if (!found.header) {
    out << "Header record  : none\n";
  } else {
    out << "Area           : " << Shown(found.area()) << "\n"
        << "Stored count   : " << found.stored() << "\n"
        << "Actual count   : " << found.actual() << "\n"
        << "Counts agree   : " << (found.CountsAgree() ? "yes" : "no") << "\n";
  }
  // Printed with or without a header, so a file shorter than one record still shows how many bytes
  // it has.
  out << "Partial record : ";
  if (found.partial_bytes == 0) {
    out << "none\n";
  } else {
    out << found.partial_bytes << " bytes at the end\n";
  }
}

std::string Row(std::string_view name, std::string_view bytes, std::string_view date,
                std::string_view uploader, std::size_t uploader_width,
                std::string_view description) {
  std::string row = Shown(name, kFileNameCapacity) + "  " + PadLeft(std::string(bytes), 7) + "  " +
                    Shown(date, kDateTextCapacity) + "  " + Shown(uploader, uploader_width) + "  " +
                    Shown(description);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

platform::Status ShowRecords(std::ostream& out, DirFileReader& reader) {
  const std::uint64_t whole = reader.shape().records;
  // The count includes the header, so a single record means an empty list.
  if (whole <= 1) {
    out << "(no file records)\n";
    return platform::kOk;
  }
  // A first pass finds the widest uploader, so the descriptions line up behind it.
  std::size_t uploader_width = std::string_view("Uploader").size();
  platform::Status error = reader.ForEach(1, whole, [&](const DirRecord& record) {
    uploader_width =
        std::max(uploader_width, GetText(record, kUploaderAt, kUploaderCapacity).size());
  });
  if (error != platform::kOk) return error;
  out << Row("Name", "Bytes", "Date", "Uploader", uploader_width, "Description") << "\n"
      << Row(std::string(kFileNameCapacity, '-'), std::string(7, '-'),
             std::string(kDateTextCapacity, '-'), std::string(uploader_width, '-'), uploader_width,
             std::string(11, '-'))
      << "\n";
  // The second pass reads the file again instead of keeping the rows. If an uploader has grown
  // longer in between, its row is shifted but not cut.
  return reader.ForEach(1, whole, [&](const DirRecord& record) {
    // The size is stored in blocks of 128 bytes: 10 blocks show as 1280. The largest count, 65535,
    // gives 8388480, whose seven digits just fill the Bytes column.
    const std::uint32_t bytes = std::uint32_t{GetU16(record, kSizeBlocksAt)} * 128;
    out << Row(GetText(record, kFileNameAt, kFileNameCapacity), std::to_string(bytes),
               GetText(record, kDateTextAt, kDateTextCapacity),
               GetText(record, kUploaderAt, kUploaderCapacity), uploader_width,
               GetText(record, kDescriptionAt, kDescriptionCapacity))
        << "\n";
  });
}

int ListOne(dos::DosFiles& files, const std::string& path, bool check_only, std::ostream& out,
            std::ostream& err) {
  std::unique_ptr<platform::FileHandle> handle;
  dos::ResolvedName name;
  platform::Status error = files.Resolve(path, name);
  // Opened only when the name was resolved; otherwise the error from Resolve stays in place for
  // the message below.
  if (error.ok()) error = files.Open(name, platform::OpenMode::kRead, handle);
  if (error != platform::kOk) {
    err << "zandrel-dir: " << ShownPath(path) << ": " << ErrorText(error) << "\n";
    return kDirUnreadable;
  }
  DirFileReader reader(std::move(handle));
  error = reader.Measure();
  // A reference into the reader, which lives until the function returns, so it may still be used
  // for the exit code at the end.
  const DirFileShape& found = reader.shape();
  if (error == platform::kOk) {
    if (check_only) {
      out << Verdict(ShownPath(path), found) << "\n";
    } else {
      out << ShownPath(path) << "\n";
      ShowHeader(out, found);
      if (found.header) {
        out << "\n";
        error = ShowRecords(out, reader);
      }
    }
  }
  if (error != platform::kOk) {
    // Rows may already have been written when a read fails. Flushing them first puts the error
    // message after them when both streams go to the same place.
    out.flush();
    err << "zandrel-dir: " << ShownPath(path) << ": " << ErrorText(error) << "\n";
    return kDirUnreadable;
  }
  // Disagreeing counts or a partial record change the exit code only under --check; a plain
  // listing shows them and still returns 0.
  return check_only && !found.Sound() ? kDirNotSound : kDirSound;
}

// Makes `path` a directory file for the area `area`: its header alone, flushed to disk. An
// existing file of that name, in any letter case, is never touched.
int CreateDirFile(dos::DosFiles& files, const std::string& path, const std::string& area,
                  std::ostream& err) {
  // The folded form is the one that is checked and also the one stored in the header, so both see
  // the same text.
  const std::string upper = dos::FoldUpper(area);
  if (upper.empty() || upper.size() > kLongestArea ||
      upper.find_first_of(" \t") != std::string::npos) {
    err << "zandrel-dir: " << ShownPath(area) << ": an area is one word of 1 to " << kLongestArea
        << " characters\n";
    return kDirUnreadable;
  }
  // This search catches a file spelled in another letter case, which kCreateNew alone would not
  // notice on a file system that tells cases apart. The kCreateNew below in turn covers a file
  // that appears after this search.
  if (!files.FindFiles(path).empty()) {
    err << "zandrel-dir: " << ShownPath(path) << ": exists already, left as it is\n";
    return kDirNotSound;
  }
  // A new file spelled as given, which must not exist yet in this spelling either.
  dos::ResolvedName name;
  std::unique_ptr<platform::FileHandle> handle;
  platform::Status error = files.Resolve(path, name, path);
  if (error.ok()) error = files.Open(name, platform::OpenMode::kCreateNew, handle);
  if (error) {
    err << "zandrel-dir: " << ShownPath(path) << ": "
        << (error == platform::kGeneralFailure ? "exists already, left as it is" : ErrorText(error))
        << "\n";
    // A general failure counts as an existing file and gives 1, like the search above; other
    // errors give 2.
    return error == platform::kGeneralFailure ? kDirNotSound : kDirUnreadable;
  }
  try {
    dos::RecordFile file(std::move(handle), kDirRecordSize,
                         files.At(name, platform::SourceLocation::Current()));
    // The count passed in includes the header, so 1 record in the file is stored as 0 file
    // records.
    file.Append(BuildDirHeader(upper, 1));
    file.Sync();
    file.Close();
    // Comes after the file is synced and closed: the file's content is flushed first, then the
    // folder that holds its name.
    files.SyncFolder(name.folder());
  } catch (const platform::RunFailed& failed) {
    err << "zandrel-dir: " << ShownPath(path) << ": " << failed.reason << "\n";
    // The file was created by this call, so removing it destroys nothing older. Left behind, it
    // would make the next attempt stop with "exists already".
    files.RemoveQuietly(name);
    return kDirUnreadable;
  }
  return kDirSound;
}

}  // namespace

int RunDirListing(dos::DosFiles& files, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
  bool check_only = false;
  bool create = false;
  bool options_done = false;
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    // The first "--" is swallowed and ends the options; after it even "--check" is a path. A lone
    // "-" is a path at any position, as the option test asks for more than one character.
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      // Acts at once and ignores the arguments that follow, but an unknown option standing before
      // it has already ended the run with 2.
      out << kUsage;
      return kDirSound;
    } else if (!options_done && arg == "--check") {
      check_only = true;
    } else if (!options_done && arg == "--new") {
      create = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      err << "zandrel-dir: unknown option " << ShownPath(arg) << "\n" << kUsage;
      return kDirUnreadable;
    } else {
      paths.push_back(arg);
    }
  }
  if (create) {
    if (check_only || paths.size() != 2) {
      err << "zandrel-dir: --new takes a FILE.DIR and an AREA\n" << kUsage;
      return kDirUnreadable;
    }
    return CreateDirFile(files, paths[0], paths[1], err);
  }
  if (paths.empty()) {
    err << "zandrel-dir: no directory file named\n" << kUsage;
    return kDirUnreadable;
  }
  int code = kDirSound;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A blank line separates tables; under --check the output stays at one line per readable file.
    if (i > 0 && !check_only) out << "\n";
    // The codes rise with severity, so the maximum is the worst result: 2 followed by 0 stays 2. A
    // failed file does not stop the ones after it.
    code = std::max(code, ListOne(files, paths[i], check_only, out, err));
  }
  return code;
}

}  // namespace zandrel
