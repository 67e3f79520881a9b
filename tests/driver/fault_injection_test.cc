// Fails each file operation of a reference run in turn, with each of four failure numbers, and
// checks what is left: the failure stop's exit code and report, directory files that hold
// their old or their new content, backups that are whole before their directory file is
// replaced, and a run log that keeps every line written before the failure. Cuts each write
// short in turn, and cuts the power after each operation, likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/run_context.h"
#include "dirfile/dir_record.h"
#include "dos/dos_files.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/platform_wrapper.h"
#include "support/builders.h"
#include "support/memory_platform.h"
#include "support/test_run.h"

namespace zandrel {
namespace {

using platform::FileHandle;
using platform::OpenMode;
using platform::Status;
using testing::MemoryPlatform;
using testing::OldDirFileBuilder;
using testing::TicketText;

// ---------------------------------------------------------------------------------------------
// The reference run: two areas with directory files (one header with a wrong count), a run log
// that ends in an end-of-file mark, three tickets (one whose received file is missing) and one
// description file.

constexpr std::string_view kConfig = "/bbs/zandrel.cfg";
constexpr std::string_view kLog = "/bbs/zandrel.log";
constexpr std::string_view kOldLog = "Begin Run - earlier\r\nEnd Run   - earlier\r\n";
constexpr std::string_view kAnnouncement = "/bbs/TEMP.OUT";
constexpr std::string_view kReport = "/bbs/report.jsonl";
constexpr std::string_view kReportTemporary = "/bbs/report.jsonl.tmp";
constexpr std::string_view kOldReport = "the report of an earlier run\n";

struct Area {
  std::string_view dir;
  std::string_view bak;
  std::string_view name;
  int header_count;  // as the old header says
  int old_records;   // file records behind the header
};
constexpr Area kAreas[] = {
    {"/bbs/files/UTILS.DIR", "/bbs/files/UTILS.BAK", "UTILS", 2, 2},
    {"/bbs/files/games/games.dir", "/bbs/files/games/games.bak", "GAMES", 7, 3},
};

// An old record: opaque bytes, none of them zero, that must come through unchanged.
std::string OldRecord(int seed) {
  std::string record(kDirRecordSize, '\0');
  for (std::size_t k = 0; k < record.size(); ++k) {
    record[k] = static_cast<char>(1 + (seed * 37 + k * 11) % 250);
  }
  return record;
}

// With `replace_name` the lists of a run with REPLACE NAME: UTILS holds an older version of
// NEWUTIL.ZIP, GAMES lists tetrix.zip already.
std::string OldDirFile(const Area& area, bool replace_name) {
  OldDirFileBuilder file(area.old_records, [&](std::size_t k) {
    return OldRecord(k == 0 ? 100 + area.header_count
                            : area.header_count * 10 + static_cast<int>(k));
  });
  file.StoredCount(static_cast<std::uint16_t>(area.header_count));
  if (replace_name && area.name == "UTILS") file.List(1, "newutil .zip", 7, "03/05/96");
  if (replace_name && area.name == "GAMES") file.List(2, "tetrix  .zip", 40, "12/31/01");
  return file.Bytes();
}

void AddReferenceFiles(MemoryPlatform& fs, bool replace_name) {
  fs.SetCurrentFolder("/bbs");
  fs.SetClock({23, 59, 58}, {2024, 2, 29, 4});
  fs.AddFile(kConfig,
             "IN inbound\r\n"
             "DEFAULT AREANAME.DIR\r\n"
             "LOG zandrel.log\r\n"
             "AREA files/utils.dir UTILS File_Hub\r\n"
             "AREA files/games/ GAMES ; a folder: GAMES.DIR in it\r\n" +
                 std::string(replace_name ? "REPLACE NAME\r\n" : ""));
  fs.AddFile(kLog, std::string(kOldLog) + "\x1A");
  fs.AddFile(kReport, kOldReport);
  fs.AddFile("/bbs/inbound/UTILS01.TIC",
             TicketText({"Area UTILS", "Origin 2:250/1", "File NEWUTIL.ZIP", "Desc Tree printer",
                         "Path 2:250/1"}));
  fs.AddFile("/bbs/inbound/LOST.TIC",
             TicketText({"Area UTILS", "Origin 2:250/3", "File LOSTFILE.ZIP", "Desc Never came",
                         "Path 2:250/3"}));
  fs.AddFile("/bbs/inbound/games02.tic",
             TicketText({"File tetrix.zip", "Area games", "Desc Falling blocks", "Origin 2:250/7",
                         "Path 2:250/7"}));
  fs.AddFile("/bbs/inbound/Hub.fle",
             "Area: GAMES\r\nMAZE.ZIP\r\nA maze in text mode\r\nOrigin: 2:250/9\r\n\r\n");
  fs.AddFile("/bbs/inbound/newutil.zip", std::string(3000, 'n'), {1996, 3, 5});
  fs.AddFile("/bbs/inbound/tetrix.zip", std::string(5120, 't'), {2001, 12, 31});
  fs.AddFile("/bbs/inbound/maze.zip", std::string(200, 'm'), {1985, 1, 1});
  for (const Area& area : kAreas) fs.AddFile(area.dir, OldDirFile(area, replace_name));
}

// ---------------------------------------------------------------------------------------------
// A journal of the file operations, numbered as MemoryPlatform counts them, with the run log's
// bytes as they stood before each one.

struct Operation {
  enum Kind {
    kList,
    kOpen,
    kRename,
    kRemove,
    kLink,
    kSyncFolder,
    kLock,
    kFolderKey,
    kRead,
    kWrite,
    kCopy,
    kSize,
    kTruncate,
    kSync,
    kClose
  };
  Kind kind;
  std::string path;
  OpenMode mode = OpenMode::kRead;  // of the open, or of the handle the call is made on
  std::string log_before;
  bool log_locked = false;    // whether the run log's lock was held when it was made
  std::size_t log_turns = 0;  // how often the run log's lock had been taken by then
};

std::string Describe(const Operation& op) {
  static constexpr const char* kNames[] = {"ListFolder", "Open",       "Rename",   "Remove",
                                           "Link",       "SyncFolder", "Lock",     "FolderKeyOf",
                                           "ReadAt",     "WriteAt",    "CopyFrom", "GetSize",
                                           "Truncate",   "Sync",       "Close"};
  static constexpr const char* kModes[] = {" (read)", " (read/write)", " (create)", " (append)",
                                           " (create new)"};
  return std::string(kNames[op.kind]) + " " + op.path + kModes[static_cast<int>(op.mode)];
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file that a failure of `op` names: a rename's is the name it replaces.
std::string FailedPath(const Operation& op) {
  if (const std::size_t arrow = op.path.find(" -> "); arrow != std::string::npos) {
    return op.path.substr(arrow + 4);
  }
  return op.path;
}

class JournalPlatform;

class JournalHandle : public FileHandle {
 public:
  JournalHandle(JournalPlatform& journal, std::unique_ptr<FileHandle> file, std::string path,
                OpenMode mode)
      : journal_(journal), file_(std::move(file)), path_(std::move(path)), mode_(mode) {}

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override;
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                 std::size_t& written) override;
  // One operation of the file written, as the platform counts it.
  Status CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length, std::uint64_t at,
                  std::uint64_t& copied) override;
  FileHandle* Wrapped() override { return file_.get(); }
  Status GetSize(std::uint64_t& size) override;
  Status Truncate(std::uint64_t size) override;
  Status Sync() override;
  Status Close() override;

 private:
  JournalPlatform& journal_;
  std::unique_ptr<FileHandle> file_;
  std::string path_;
  OpenMode mode_;
};

class JournalPlatform : public platform::PlatformWrapper {
 public:
  explicit JournalPlatform(MemoryPlatform& fs) : PlatformWrapper(fs), fs_(fs) {}

  template <typename Call>
  Status Record(Operation::Kind kind, const std::string& path, OpenMode mode, Call call) {
    const std::uint64_t before = fs_.OperationCount();
    std::string log = fs_.Contents(kLog);
    const bool log_locked = fs_.IsLocked(kLog);
    const auto log_turns = static_cast<std::size_t>(
        std::count(fs_.LockEvents().begin(), fs_.LockEvents().end(), "+" + std::string(kLog)));
    const Status error = call();
    if (fs_.OperationCount() != before) {
      operations[fs_.OperationCount()] =
          Operation{kind, path, mode, std::move(log), log_locked, log_turns};
    }
    return error;
  }

  Status ListFolder(const std::string& folder, std::vector<platform::NativeEntry>& out) override {
    return Record(Operation::kList, folder, OpenMode::kRead,
                  [&] { return fs_.ListFolder(folder, out); });
  }
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<FileHandle>& out) override {
    std::unique_ptr<FileHandle> file;
    // A regular file's open is a read, as the journal names it.
    const OpenMode named = mode == OpenMode::kReadRegular ? OpenMode::kRead : mode;
    const Status error =
        Record(Operation::kOpen, path, named, [&] { return fs_.Open(path, mode, file); });
    out.reset();
    if (file) out = std::make_unique<JournalHandle>(*this, std::move(file), path, named);
    return error;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return Record(Operation::kRename, from + " -> " + to, OpenMode::kRead,
                  [&] { return fs_.Rename(from, to); });
  }
  Status Remove(const std::string& path) override {
    return Record(Operation::kRemove, path, OpenMode::kRead, [&] { return fs_.Remove(path); });
  }
  Status Link(const std::string& existing, const std::string& name) override {
    return Record(Operation::kLink, existing + " -> " + name, OpenMode::kRead,
                  [&] { return fs_.Link(existing, name); });
  }
  Status SyncFolder(const std::string& folder) override {
    return Record(Operation::kSyncFolder, folder, OpenMode::kRead,
                  [&] { return fs_.SyncFolder(folder); });
  }
  Status Lock(const std::string& path, std::chrono::milliseconds wait,
              std::unique_ptr<platform::HeldLock>& out,
              platform::LockKind kind = platform::LockKind::kOwnRuns) override {
    return Record(Operation::kLock, path, OpenMode::kRead,
                  [&] { return fs_.Lock(path, wait, out, kind); });
  }
  Status LockName(const std::string& path, std::chrono::milliseconds wait,
                  std::unique_ptr<platform::HeldLock>& out) override {
    return Record(Operation::kLock, path, OpenMode::kRead,
                  [&] { return fs_.LockName(path, wait, out); });
  }
  Status FolderKeyOf(const std::string& folder, platform::FolderKey& out) override {
    return Record(Operation::kFolderKey, folder, OpenMode::kRead,
                  [&] { return fs_.FolderKeyOf(folder, out); });
  }

  std::map<std::uint64_t, Operation> operations;

 private:
  MemoryPlatform& fs_;
};

Status JournalHandle::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) {
  return journal_.Record(Operation::kRead, path_, mode_,
                         [&] { return file_->ReadAt(offset, out, got); });
}
Status JournalHandle::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> in,
                              std::size_t& written) {
  return journal_.Record(Operation::kWrite, path_, mode_,
                         [&] { return file_->WriteAt(offset, in, written); });
}
Status JournalHandle::CopyFrom(FileHandle& source, std::uint64_t from, std::uint64_t length,
                               std::uint64_t at, std::uint64_t& copied) {
  return journal_.Record(Operation::kCopy, path_, mode_,
                         [&] { return file_->CopyFrom(source, from, length, at, copied); });
}
Status JournalHandle::GetSize(std::uint64_t& size) {
  return journal_.Record(Operation::kSize, path_, mode_, [&] { return file_->GetSize(size); });
}
Status JournalHandle::Truncate(std::uint64_t size) {
  return journal_.Record(Operation::kTruncate, path_, mode_, [&] { return file_->Truncate(size); });
}
Status JournalHandle::Sync() {
  return journal_.Record(Operation::kSync, path_, mode_, [&] { return file_->Sync(); });
}
Status JournalHandle::Close() {
  return journal_.Record(Operation::kClose, path_, mode_, [&] { return file_->Close(); });
}

// ---------------------------------------------------------------------------------------------
// One run of the reference fixture through RunProgram.

struct Outcome {
  int exit_code = -1;
  std::string report;                        // standard output
  std::map<std::string, std::string> files;  // every file after the run
  std::uint64_t operations = 0;
  std::uint64_t writes = 0;
  std::map<std::uint64_t, Operation> journal;  // only when asked for
  std::vector<std::string> lock_events;        // up to the end of the run, the process's not
};

std::string ReadBack(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, got);
  }
  return text;
}

// What the reference run meets.
struct Disturbance {
  std::uint64_t fail_at = 0;  // this operation fails with `error`; 0: none
  Status error = platform::kOk;
  // The power is cut once this operation is done, or at the run's end when it has fewer; 0:
  // never.
  std::uint64_t cut_after = 0;
  bool cannot_link = false;   // a file system without hard links: the backups are copied
  bool replace_name = false;  // the configuration says REPLACE NAME, the lists as OldDirFile's
  // This write (counted as MemoryPlatform counts writes) takes part of its bytes as `shape`
  // says and fails with 101, as a full disk does; 0: none.
  std::uint64_t short_write = 0;
  MemoryPlatform::ShortWrite shape = MemoryPlatform::ShortWrite::kOneByte;
};

Outcome RunReference(const Disturbance& disturbance, bool keep_journal = false) {
  MemoryPlatform fs;
  AddReferenceFiles(fs, disturbance.replace_name);
  const std::uint64_t set_up = fs.OperationCount();  // AddFile counts nothing, but be sure
  if (disturbance.fail_at != 0) fs.FailOperation(set_up + disturbance.fail_at, disturbance.error);
  if (disturbance.cut_after != 0) fs.CutPowerAfter(set_up + disturbance.cut_after);
  if (disturbance.cannot_link) fs.FailLinks(platform::kCannotLink);
  if (disturbance.short_write != 0) {
    fs.ShortenWrite(fs.WriteCount() + disturbance.short_write, disturbance.shape);
  }
  JournalPlatform journal(fs);
  platform::Platform& platform = keep_journal ? static_cast<platform::Platform&>(journal) : fs;
  dos::DosFiles files(platform);
  testing::RecordingDisplay display;
  Console console(display);
  RunContext run(files, console, {});
  RunRequest request;
  request.report_path = std::string(kReport);
  request.report_platform = &platform;
  request.timestamp = [] { return std::string("2024-02-29T23:59:58+01:00"); };

  Outcome outcome;
  std::FILE* report = std::tmpfile();
  outcome.exit_code = RunProgram(run, report, request);
  outcome.report = ReadBack(report);
  std::fclose(report);
  if (disturbance.cut_after != 0 && !fs.PowerIsCut()) fs.CutPower();
  for (const std::string& path : fs.FilePaths()) outcome.files[path] = fs.Contents(path);
  outcome.lock_events = fs.LockEvents();
  outcome.operations = fs.OperationCount() - set_up;
  outcome.writes = fs.WriteCount();
  for (auto& [n, op] : journal.operations) outcome.journal[n - set_up] = std::move(op);
  return outcome;
}

std::string FileOf(const Outcome& outcome, std::string_view path) {
  const auto it = outcome.files.find(std::string(path));
  return it == outcome.files.end() ? std::string() : it->second;
}

// Nothing that the run only reads changes, and no temporary file stays behind.
void ExpectReadFilesKept(const Outcome& got, const MemoryPlatform& original,
                         const std::set<std::string>& changing) {
  for (const auto& [path, bytes] : got.files) {
    if (changing.count(path) != 0) continue;
    EXPECT_TRUE(original.Exists(path)) << "left behind: " << path;
    EXPECT_EQ(bytes, original.Contents(path)) << path;
  }
}

bool Has(const Outcome& outcome, std::string_view path) {
  return outcome.files.count(std::string(path)) != 0;
}

std::string FailureReportPattern(Status error) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", error.number());
  return std::string("Runtime error ") + number + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n";
}

// The records of a directory file, each as its bytes.
std::vector<std::string> RecordsOf(const std::string& file) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kDirRecordSize <= file.size(); at += kDirRecordSize) {
    records.push_back(file.substr(at, kDirRecordSize));
  }
  return records;
}

// The file name of a record, folded to upper case, as REPLACE NAME compares them.
std::string FoldedName(const std::string& record) {
  const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(record[0]), 12);
  return Upper(record.substr(1, length));
}

// A directory file updated with some of the new records of the clean run, in their order: a
// header of its area with the true count, then new records, then every old record (with
// REPLACE NAME, every old one whose name none of the new records has).
::testing::AssertionResult IsAnUpdate(const Area& area, const std::string& file,
                                      const std::string& clean, bool replace_name) {
  if (file.size() % kDirRecordSize != 0) return ::testing::AssertionFailure() << "partial record";
  const std::vector<std::string> records = RecordsOf(file);
  const std::vector<std::string> clean_records = RecordsOf(clean);
  const std::vector<std::string> old_records = RecordsOf(OldDirFile(area, replace_name));
  if (records.empty()) return ::testing::AssertionFailure() << "no header";
  const std::string& header = records.front();
  const std::size_t count = static_cast<std::uint8_t>(header[kSizeBlocksAt]) |
                            static_cast<std::uint8_t>(header[kSizeBlocksAt + 1]) << 8;
  if (header.substr(0, 1 + area.name.size()) !=
          std::string(1, static_cast<char>(area.name.size())) + std::string(area.name) ||
      count != records.size() - 1) {
    return ::testing::AssertionFailure() << "header of another area or count";
  }
  const std::set<std::string> old_set(old_records.begin() + 1, old_records.end());
  std::vector<std::string> clean_new;
  for (std::size_t i = 1; i < clean_records.size(); ++i) {
    if (!old_set.contains(clean_records[i])) clean_new.push_back(clean_records[i]);
  }
  // The new ones: a subsequence of the clean run's new records.
  std::size_t added = 0;
  std::set<std::string> new_names;
  for (std::size_t from = 0; 1 + added < records.size(); ++added, ++from) {
    while (from < clean_new.size() && clean_new[from] != records[1 + added]) ++from;
    if (from == clean_new.size()) break;
    new_names.insert(FoldedName(records[1 + added]));
  }
  std::vector<std::string> kept;
  for (std::size_t i = 1; i < old_records.size(); ++i) {
    if (!replace_name || !new_names.contains(FoldedName(old_records[i]))) {
      kept.push_back(old_records[i]);
    }
  }
  if (std::vector<std::string>(records.begin() + 1 + static_cast<std::ptrdiff_t>(added),
                               records.end()) != kept) {
    return ::testing::AssertionFailure() << "old records changed after " << added << " new";
  }
  return ::testing::AssertionSuccess();
}

// The operation's failure may be one that the program handles itself: a folder listing (a
// search finds nothing), the log's append attempt before its first line, or the close of the
// configuration file, which is read whole and never needed again, or the removal of whatever
// stands at a temporary name before the file is made there.
bool MayBeHandled(const Operation& op, const std::map<std::uint64_t, Operation>& journal,
                  std::uint64_t n) {
  if (op.kind == Operation::kList) return true;
  // The temporary names: "X.$$$" and the backup's "X.BA$".
  if (op.kind == Operation::kRemove && op.path.ends_with('$')) return true;
  if (op.kind == Operation::kClose && op.path == kConfig) return true;
  // The removal of a run report's temporary file that a killed run may have left.
  if (op.kind == Operation::kRemove && op.path == kReportTemporary) return true;
  if (op.path != kLog || op.mode != OpenMode::kAppend) return false;
  for (auto it = journal.begin(); it != journal.end() && it->first < n; ++it) {
    if (it->second.path == kLog && it->second.kind == Operation::kWrite) return false;
  }
  return true;
}

// Whether the run log was open when operation n failed: written to (by n itself, perhaps),
// and not yet closed.
bool LogWasOpen(const std::map<std::uint64_t, Operation>& journal, std::uint64_t n) {
  bool written = false;
  for (auto it = journal.begin(); it != journal.end() && it->first <= n; ++it) {
    if (it->second.path != kLog) continue;
    if (it->second.kind == Operation::kWrite) written = true;
    // Closed at the end, or opened again once locked (before anything is written).
    if (it->second.kind == Operation::kClose) written = false;
  }
  return written;
}

void FailEachOperationInTurn(const Disturbance& setup) {
  const Outcome clean = RunReference(setup, /*keep_journal=*/true);
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(clean.report, "");
  ASSERT_EQ(clean.journal.size(), clean.operations);
  const std::string clean_log = FileOf(clean, kLog);
  ASSERT_TRUE(clean_log.starts_with(std::string(kOldLog) + "\r\nBegin Run - Zandrel v"))
      << clean_log;
  ASSERT_NE(clean_log.find("\r\nEnd Run   - Zandrel v"), std::string::npos) << clean_log;
  ASSERT_NE(clean_log.find("- File Not in InBound Directory: LOSTFILE.ZIP"), std::string::npos);
  ASSERT_TRUE(Has(clean, kAnnouncement));
  if (setup.replace_name) {
    ASSERT_NE(clean_log.find("- Replaced newutil .zip in AREA UTILS\r\n"), std::string::npos);
    ASSERT_NE(clean_log.find("- Already Listed: tetrix  .zip in AREA GAMES\r\n"),
              std::string::npos);
  }

  // Where the clean run puts each new directory file in place.
  std::map<std::string_view, std::uint64_t> replaced_at;
  for (const auto& [n, op] : clean.journal) {
    for (const Area& area : kAreas) {
      if (op.kind == Operation::kRename && op.path.ends_with(" -> " + std::string(area.dir))) {
        replaced_at[area.dir] = n;
      }
    }
  }
  for (const Area& area : kAreas) {
    SCOPED_TRACE(area.dir);
    ASSERT_EQ(replaced_at.count(area.dir), 1u);
    ASSERT_NE(FileOf(clean, area.dir), OldDirFile(area, setup.replace_name));
    ASSERT_EQ(FileOf(clean, area.bak), OldDirFile(area, setup.replace_name));
  }

  MemoryPlatform original;
  AddReferenceFiles(original, setup.replace_name);
  const std::set<std::string> changing = {std::string(kLog),          std::string(kAnnouncement),
                                          std::string(kAreas[0].dir), std::string(kAreas[0].bak),
                                          std::string(kAreas[1].dir), std::string(kAreas[1].bak),
                                          std::string(kReport)};
  ASSERT_TRUE(
      FileOf(clean, kReport)
          .ends_with("{\"type\":\"end\",\"exit_code\":0,\"failure\":null,\"signal\":null,"
                     "\"dry_run\":false,"
                     "\"warnings\":[\"Count corrected: FILES/GAMES/GAMES.DIR said 7, "
                     "holds 3\"],\"announced\":" +
                     std::string(setup.replace_name ? "2" : "3") +
                     ",\"version\":\"2.6f\u00DF\",\"started\":\"2024-02-29T23:59:58+01:00\","
                     "\"ended\":\"2024-02-29T23:59:58+01:00\"}\n"))
      << FileOf(clean, kReport);

  const Status errors[] = {platform::kFileNotFound, platform::kAccessDenied, platform::kDiskFull,
                           platform::kReadFault, platform::kSharingViolation};
  std::map<std::string, int> handled;  // what the handled cases came to, for the record
  int cases = 0;
  int locks = 0;
  int links = 0;
  int folder_syncs = 0;
  for (std::uint64_t n = 1; n <= clean.operations; ++n) {
    const Operation& op = clean.journal.at(n);
    locks += op.kind == Operation::kLock;
    links += op.kind == Operation::kLink;
    folder_syncs += op.kind == Operation::kSyncFolder;
    for (const Status& error : errors) {
      // A lock kept by another run is met by a lock operation only.
      if (error == platform::kSharingViolation && op.kind != Operation::kLock) continue;
      SCOPED_TRACE("operation " + std::to_string(n) + ": " + Describe(op) + ", failure " +
                   std::to_string(error.number()));
      ++cases;
      const Outcome got = RunReference({.fail_at = n,
                                        .error = error,
                                        .cannot_link = setup.cannot_link,
                                        .replace_name = setup.replace_name});

      ExpectReadFilesKept(got, original, changing);
      // A directory file is old or updated; once updated, its backup is whole.
      for (const Area& area : kAreas) {
        SCOPED_TRACE(area.dir);
        const std::string dir = FileOf(got, area.dir);
        if (dir != OldDirFile(area, setup.replace_name)) {
          EXPECT_EQ(FileOf(got, area.bak), OldDirFile(area, setup.replace_name));
        }
      }

      // The run report: the earlier one or none when its own writing failed, else whole, with
      // how this run ended.
      const std::string run_report = FileOf(got, kReport);
      if (Has(got, kReport) && run_report != kOldReport) {
        const std::string last =
            run_report.substr(run_report.rfind('\n', run_report.size() - 2) + 1);
        EXPECT_TRUE(last.starts_with(
            "{\"type\":\"end\",\"exit_code\":" + std::to_string(got.exit_code) + ","))
            << run_report;
        EXPECT_TRUE(run_report.ends_with("}\n")) << run_report;
      }
      if (Has(got, kReport) && run_report != kOldReport && !got.report.empty()) {
        EXPECT_NE(run_report.find("\"path\":\"" + FailedPath(op) + "\""), std::string::npos)
            << run_report;
      }

      const std::string log = FileOf(got, kLog);
      if (!got.report.empty()) {
        // The failure stop: its number, its report, and the state of the moment it failed.
        EXPECT_EQ(got.exit_code, error);
        EXPECT_TRUE(std::regex_match(got.report, std::regex(FailureReportPattern(error))))
            << got.report;
        for (const Area& area : kAreas) {
          SCOPED_TRACE(area.dir);
          EXPECT_EQ(FileOf(got, area.dir), replaced_at[area.dir] < n
                                               ? FileOf(clean, area.dir)
                                               : OldDirFile(area, setup.replace_name));
        }
        const std::string failed_path = FailedPath(op);
        // Every line written before the failure, whole; the one being written may follow. The
        // failure's own line and the one naming its file end the log whenever it was open.
        std::string lines = log;
        if (LogWasOpen(clean.journal, n)) {
          const std::string failure_lines =
              "* " + got.report + "* Failed on: " + failed_path + " (";
          const std::size_t at = log.rfind(failure_lines);
          EXPECT_TRUE(at != std::string::npos && log.ends_with(")\r\n") &&
                      log.find('\n', at + failure_lines.size()) == log.size() - 1)
              << log;
          if (at != std::string::npos) lines.resize(at);
          // A group cut after its "+ Adding" lines says so before the failure's line.
          const std::size_t last_line = lines.rfind("\n", lines.size() - 2) + 1;
          if (lines.substr(last_line).starts_with("* DirFile Not Updated: ")) {
            const std::string shown = lines.substr(last_line + 23, lines.size() - last_line - 25);
            const Area* cut = nullptr;
            for (const Area& area : kAreas) {
              if (Lower(std::string(area.dir))
                      .ends_with(Lower(shown.substr(shown.rfind('/') + 1)))) {
                cut = &area;
              }
            }
            ASSERT_NE(cut, nullptr) << shown;
            EXPECT_EQ(FileOf(got, cut->dir), OldDirFile(*cut, setup.replace_name)) << shown;
            EXPECT_NE(lines.find("* Directory = " + shown + "\r\n"), std::string::npos) << log;
            lines.resize(last_line);
          }
        } else {
          EXPECT_EQ(log.find("Runtime error"), std::string::npos) << log;
        }
        EXPECT_TRUE(lines.starts_with(op.log_before)) << log;
        EXPECT_TRUE(lines == original.Contents(kLog) ||
                    (clean_log.starts_with(lines) && lines.ends_with("\r\n")))
            << log;
        EXPECT_TRUE(FileOf(clean, kAnnouncement).starts_with(FileOf(got, kAnnouncement)));
        continue;
      }

      // A handled failure: the run goes on and ends as the program documents it. A lock that
      // another run holds at first is waited for, and the run goes on.
      EXPECT_TRUE(MayBeHandled(op, clean.journal, n) || error == platform::kSharingViolation)
          << "ended " << got.exit_code;
      if (error == platform::kSharingViolation) {
        EXPECT_EQ(got.files, clean.files);
      }
      EXPECT_TRUE(got.exit_code == 0 || got.exit_code == 1) << got.exit_code;
      std::string what;
      if (got.files == clean.files) {
        what = "as the clean run";
      } else if (got.exit_code == 1) {
        what = "configuration not found";
        EXPECT_EQ(got.files.size(), original.FilePaths().size());
        EXPECT_EQ(log, original.Contents(kLog));
      } else if (op.path == kLog) {
        what = "run without a log";
        EXPECT_EQ(log, original.Contents(kLog));  // the earlier runs' lines are kept
        for (const auto& [path, bytes] : clean.files) {
          if (path == kReport) {
            // The same report, whose end says first that the log was not opened, and why.
            const std::string report = FileOf(got, path);
            const std::string warning = "\"warnings\":[\"Log not opened: " + std::string(kLog) +
                                        " (" + platform::FailureNumberText(error.number()) + ")\"";
            const std::size_t at = report.find(warning);
            ASSERT_NE(at, std::string::npos) << report;
            std::string without = report;
            without.erase(at + 12,
                          warning.size() - 12 + (report[at + warning.size()] == ',' ? 1 : 0));
            EXPECT_EQ(without, bytes);
          } else if (path != kLog) {
            EXPECT_EQ(FileOf(got, path), bytes) << path;
          }
        }
      } else {
        what = "a search found nothing";
        for (const Area& area : kAreas) {
          SCOPED_TRACE(area.dir);
          const std::string dir = FileOf(got, area.dir);
          if (dir != OldDirFile(area, setup.replace_name)) {
            EXPECT_TRUE(IsAnUpdate(area, dir, FileOf(clean, area.dir), setup.replace_name));
          }
        }
        EXPECT_TRUE(log.starts_with(std::string(kOldLog) + "\r\nBegin Run - Zandrel v")) << log;
        EXPECT_TRUE(log.ends_with(clean_log.substr(clean_log.rfind("End Run   - ")))) << log;
      }
      ++handled[what];
    }
  }
  // The configuration and its name, the log, two directory folders and TEMP.OUT's, and the two
  // directory files against every program.
  EXPECT_EQ(locks, 8);
  EXPECT_EQ(links, 2);         // one backup each, tried also where linking fails
  EXPECT_EQ(folder_syncs, 4);  // after each directory file, TEMP.OUT and the report put in place
  ::testing::Test::RecordProperty("operations", static_cast<int>(clean.operations));
  ::testing::Test::RecordProperty("cases", cases);
  for (const auto& [what, count] : handled) {
    ::testing::Test::RecordProperty("handled: " + what, count);
  }
}

TEST(FaultInjectionTest, EveryFailedOperationEndsInTheFailureStopOrAHandledPath) {
  FailEachOperationInTurn({});
}

TEST(FaultInjectionTest, WithBackupsCopiedEveryFailedOperationEndsSoToo) {
  FailEachOperationInTurn({.cannot_link = true});
}

TEST(FaultInjectionTest, WithReplaceNameEveryFailedOperationEndsSoToo) {
  FailEachOperationInTurn({.replace_name = true});
}

// A run log after a failed run, taken apart: the clean run's log up to a line end, then
// perhaps the line of a group cut short, then the failure's two lines. `before` gets the
// clean run's part.
::testing::AssertionResult IsCleanLogThenFailure(const std::string& log,
                                                 const std::string& clean_log,
                                                 const std::string& failure_lines,
                                                 std::string& before) {
  before.clear();
  const std::size_t at = log.rfind(failure_lines);
  if (at == std::string::npos || !log.ends_with(")\r\n") ||
      log.find('\n', at + failure_lines.size()) != log.size() - 1) {
    return ::testing::AssertionFailure() << "no failure lines at the end";
  }
  std::string lines = log.substr(0, at);
  if (lines.size() < 3 || !lines.ends_with("\r\n")) {
    return ::testing::AssertionFailure() << "failure line glued on";
  }
  if (const std::size_t last_line = lines.rfind('\n', lines.size() - 3) + 1;
      lines.compare(last_line, 23, "* DirFile Not Updated: ") == 0) {
    lines.resize(last_line);
  }
  if (!clean_log.starts_with(lines)) {
    const auto differs =
        std::mismatch(lines.begin(), lines.end(), clean_log.begin(), clean_log.end());
    const std::size_t common = static_cast<std::size_t>(differs.first - lines.begin());
    const std::size_t line = common == 0 ? std::string::npos : lines.rfind('\n', common - 1);
    return ::testing::AssertionFailure() << "a line the clean run has not: "
                                         << lines.substr(line == std::string::npos ? 0 : line + 1);
  }
  before = std::move(lines);
  return ::testing::AssertionSuccess();
}

// Cuts each write of the reference run short in turn (one byte of it written, half of it, or
// a whole block short), as a disk that fills up does. The log holds whole lines only: the
// clean run's up to a line end, then the failure's lines, whole. A log line whose write was
// cut is taken back whole: the log is as it was before that write, and the failure follows.
// Directory files stay old or new.
TEST(ShortWriteTest, EveryWriteCutShortLeavesWholeLogLinesAndTakesTheCutLineBack) {
  const Outcome clean = RunReference({}, /*keep_journal=*/true);
  ASSERT_EQ(clean.exit_code, 0);
  const std::string clean_log = FileOf(clean, kLog);
  std::vector<std::uint64_t> writes;  // the operation of each write, a copy's too
  for (const auto& [n, op] : clean.journal) {
    if (op.kind == Operation::kWrite || op.kind == Operation::kCopy) writes.push_back(n);
  }
  ASSERT_EQ(writes.size(), clean.writes);
  ::testing::Test::RecordProperty("writes", static_cast<int>(writes.size()));

  using Shape = MemoryPlatform::ShortWrite;
  const std::pair<Shape, const char*> shapes[] = {
      {Shape::kOneByte, "one byte"}, {Shape::kHalf, "half"}, {Shape::kBlockShort, "a block short"}};
  for (const auto& [shape, shape_name] : shapes) {
    int cut_log_writes = 0;
    for (std::uint64_t k = 1; k <= writes.size(); ++k) {
      const std::uint64_t n = writes[k - 1];
      const Operation& op = clean.journal.at(n);
      SCOPED_TRACE("write " + std::to_string(k) + " (" + Describe(op) + ") " + shape_name);
      const Outcome got = RunReference({.short_write = k, .shape = shape});
      EXPECT_EQ(got.exit_code, platform::kDiskFull);
      EXPECT_TRUE(
          std::regex_match(got.report, std::regex(FailureReportPattern(platform::kDiskFull))))
          << got.report;
      for (const Area& area : kAreas) {
        const std::string dir = FileOf(got, area.dir);
        EXPECT_TRUE(dir == OldDirFile(area, false) || dir == FileOf(clean, area.dir)) << area.dir;
      }
      EXPECT_TRUE(!Has(got, kAnnouncement) ||
                  FileOf(got, kAnnouncement) == FileOf(clean, kAnnouncement));

      const std::string log = FileOf(got, kLog);
      if (!LogWasOpen(clean.journal, n)) {
        EXPECT_EQ(log, clean_log);
        continue;
      }
      std::string before;
      EXPECT_TRUE(IsCleanLogThenFailure(
          log, clean_log, "* " + got.report + "* Failed on: " + FailedPath(op) + " (", before))
          << log;
      EXPECT_TRUE(log.starts_with(op.log_before)) << log;
      if (op.path == kLog) {
        ++cut_log_writes;
        EXPECT_EQ(before, op.log_before) << log;
      }
    }
    // The log's own writes were among those cut.
    EXPECT_GT(cut_log_writes, 0) << shape_name;
    ::testing::Test::RecordProperty(std::string("cut log writes, ") + shape_name, cut_log_writes);
  }
}

// The locks of the reference run, in order: the configuration's and its name's from the start
// to the end of the process, then the folders of both directory files and of TEMP.OUT, in the
// order of their keys (here the order they were made) whatever the order of the groups, all
// before the first change and kept until TEMP.OUT is in place; after them the directory files
// themselves, against every program, in the order of their paths, each let go of once its new
// file is in place. The log's is held only while
// the log is worked on: for the cut at its end-of-file mark, for each of its writes and across
// a group's record lines, let go of between them, so that no other lock is ever waited for
// while it is held.
TEST(FaultInjectionTest, TheReferenceRunLocksEveryFolderItChangesBeforeTheFirstChange) {
  const Outcome clean = RunReference({}, /*keep_journal=*/true);
  ASSERT_EQ(clean.exit_code, 0);
  std::vector<std::string> others;
  int log_turns = 0;
  for (const std::string& event : clean.lock_events) {
    if (event.substr(1) != kLog) {
      others.push_back(event);
    } else if (event[0] == '+') {
      ++log_turns;
    }
  }
  EXPECT_EQ(others, (std::vector<std::string>{
                        "+/bbs/zandrel.cfg",
                        "+name:/bbs/zandrel.cfg",
                        "+/bbs",
                        "+/bbs/files",
                        "+/bbs/files/games",
                        "+/bbs/files/UTILS.DIR",
                        "+/bbs/files/games/games.dir",
                        "-/bbs/files/games/games.dir",
                        "-/bbs/files/UTILS.DIR",
                        "-/bbs",
                        "-/bbs/files",
                        "-/bbs/files/games",
                    }));
  // The lines of each write to the log, and the turn it was made in: a group's record lines
  // share the turn of its "* Directory = " line, every other write has a turn of its own.
  std::vector<std::pair<std::string, std::size_t>> log_writes;
  for (auto it = clean.journal.begin(); it != clean.journal.end(); ++it) {
    const Operation& op = it->second;
    SCOPED_TRACE(Describe(op));
    if (op.path != kLog) {
      EXPECT_FALSE(op.log_locked);
    } else if (op.kind == Operation::kWrite) {
      EXPECT_TRUE(op.log_locked);
      const auto next = std::next(it);
      const std::string after =
          next == clean.journal.end() ? FileOf(clean, kLog) : next->second.log_before;
      log_writes.emplace_back(after.substr(op.log_before.size()), op.log_turns);
    }
  }
  ASSERT_FALSE(log_writes.empty());
  std::size_t turns_begun = 1;
  for (std::size_t i = 1; i < log_writes.size(); ++i) {
    const auto& [lines, turn] = log_writes[i];
    SCOPED_TRACE(lines);
    const bool record_line = lines.starts_with("+ Adding ") || lines.starts_with("- Already ");
    EXPECT_EQ(turn == log_writes[i - 1].second, record_line);
    if (!record_line) ++turns_begun;
  }
  EXPECT_EQ(log_turns, 1 + turns_begun);  // the cut at the end-of-file mark, then the writes'
  std::uint64_t last_lock = 0;
  std::uint64_t first_change = 0;
  for (const auto& [n, op] : clean.journal) {
    if (op.kind == Operation::kLock) last_lock = n;
    const bool changes = op.kind == Operation::kRename || op.kind == Operation::kLink ||
                         (op.kind == Operation::kOpen && op.mode == OpenMode::kCreateNew &&
                          op.path != kReportTemporary);
    if (changes && first_change == 0) first_change = n;
  }
  EXPECT_LT(last_lock, first_change);
}

// Cuts the power after each operation of the reference run in turn, and looks at what a
// restart would find: only the bytes of files that were synced, under the names of folders that
// were synced. Every directory file is old or new, a new one's backup whole, the log a prefix of
// the clean run's, and nothing else changed. Once the clean run had flushed the folder after
// putting a file in place, the file stays new: the run's work survives a power loss after it.
void CutThePowerAfterEachOperation(const Disturbance& setup) {
  const Outcome clean = RunReference(setup, /*keep_journal=*/true);
  ASSERT_EQ(clean.exit_code, 0);
  const std::string clean_log = FileOf(clean, kLog);

  // The operation after which each replaced file is new for good in the clean run: the first
  // flush of its folder after the rename into its name.
  std::map<std::string, std::uint64_t> durable_at;
  std::vector<std::string> replaced = {std::string(kAnnouncement)};
  for (const Area& area : kAreas) replaced.emplace_back(area.dir);
  for (const std::string& path : replaced) {
    const std::string folder = path.substr(0, path.rfind('/'));
    std::uint64_t renamed = 0;
    for (const auto& [n, op] : clean.journal) {
      if (op.kind == Operation::kRename && op.path.ends_with(" -> " + path)) renamed = n;
      if (renamed != 0 && n > renamed && op.kind == Operation::kSyncFolder && op.path == folder) {
        durable_at[path] = n;
        break;
      }
    }
    EXPECT_EQ(durable_at.count(path), 1u) << path << ": its folder is never flushed after it";
  }
  // Every directory file is durable before the announcement, which speaks of its records,
  // is put in place.
  std::uint64_t announced = 0;
  for (const auto& [n, op] : clean.journal) {
    if (op.kind == Operation::kRename && op.path.ends_with(" -> " + std::string(kAnnouncement))) {
      announced = n;
    }
  }
  for (const Area& area : kAreas) {
    EXPECT_LT(durable_at[std::string(area.dir)], announced) << area.dir << " flushed too late";
  }

  MemoryPlatform original;
  AddReferenceFiles(original, setup.replace_name);
  std::set<std::string> changing = {std::string(kLog), std::string(kAnnouncement),
                                    std::string(kReport)};
  for (const Area& area : kAreas) {
    changing.emplace(area.dir);
    changing.emplace(area.bak);
  }
  for (std::uint64_t n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE("power cut after operation " + std::to_string(n) + ": " +
                 Describe(clean.journal.at(n)));
    const Outcome got = RunReference(
        {.cut_after = n, .cannot_link = setup.cannot_link, .replace_name = setup.replace_name});
    ExpectReadFilesKept(got, original, changing);
    for (const Area& area : kAreas) {
      SCOPED_TRACE(area.dir);
      const std::string dir = FileOf(got, area.dir);
      EXPECT_TRUE(dir == OldDirFile(area, setup.replace_name) || dir == FileOf(clean, area.dir))
          << "neither old nor new: " << dir.size() << " bytes";
      if (dir != OldDirFile(area, setup.replace_name)) {
        EXPECT_EQ(FileOf(got, area.bak), OldDirFile(area, setup.replace_name));
      }
    }
    EXPECT_TRUE(!Has(got, kAnnouncement) ||
                FileOf(got, kAnnouncement) == FileOf(clean, kAnnouncement));
    // The report under its name: the earlier one, or this run's whole, never one cut short.
    EXPECT_TRUE(FileOf(got, kReport) == kOldReport ||
                FileOf(got, kReport) == FileOf(clean, kReport))
        << FileOf(got, kReport);
    for (const auto& [path, at] : durable_at) {
      if (n >= at) {
        EXPECT_EQ(FileOf(got, path), FileOf(clean, path)) << path << " lost after the flush";
      }
    }
    const std::string log = FileOf(got, kLog);
    EXPECT_TRUE(log == original.Contents(kLog) || clean_log.starts_with(log)) << log;
  }
}

TEST(PowerLossTest, AfterEveryOperationFilesAreOldOrNewAndWhatWasFlushedStays) {
  CutThePowerAfterEachOperation({});
}

TEST(PowerLossTest, WithBackupsCopiedAfterEveryOperationFilesAreOldOrNewSoToo) {
  CutThePowerAfterEachOperation({.cannot_link = true});
}

TEST(PowerLossTest, WithReplaceNameAfterEveryOperationFilesAreOldOrNewSoToo) {
  CutThePowerAfterEachOperation({.replace_name = true});
}

}  // namespace
}  // namespace zandrel
