// The run report: one JSON object a line for each source, each entry and the run's end, written
// in one step.
#include "driver/run_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "dos/dos_path.h"
#include "dos/file_names.h"
#include "inbound/ticket_check.h"
#include "platform/terminal.h"

namespace zandrel {
namespace {

using Json = nlohmann::ordered_json;

// Code page 437 text as UTF-8. Control bytes stay what they are (the JSON writer escapes
// them), so that a name maps back to its bytes by the code page alone.
std::string Utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Without the cast a signed char such as 0x82 would be negative, pass the test below and go
    // out as a raw byte that is no UTF-8. As it is, 0x82 becomes the two bytes of "é".
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += platform::Cp437ToUtf8(byte);
    }
  }
  return out;
}

std::string_view KindText(SourceKind kind) { return kind == SourceKind::kTic ? "tic" : "fle"; }

std::string_view SourceStatusText(SourceStatus status) {
  switch (status) {
    case SourceStatus::kRead:
      return "read";
    case SourceStatus::kEmpty:
      return "empty";
    case SourceStatus::kNotRegular:
      return "not-regular";
    case SourceStatus::kNotRead:
      break;
  }
  return "not-read";
}

std::string_view EntryStatusText(const FileEntry& entry) {
  // A ticket without a File line whose "Blank" record is in its list is done with, as any.
  const bool listed =
      entry.Outcome == EntryOutcome::kAdded || entry.Outcome == EntryOutcome::kAlreadyListed;
  // A ticket refused for its sender is that, whatever it names.
  const bool refused =
      entry.Outcome == EntryOutcome::kUnknownLink || entry.Outcome == EntryOutcome::kBadPassword;
  if (entry.NamesNoFile && !listed && !refused) return "no-file-line";
  switch (entry.Outcome) {
    case EntryOutcome::kUnknownLink:
      return "unknown-link";
    case EntryOutcome::kBadPassword:
      return "bad-password";
    case EntryOutcome::kIncomplete:
      return "incomplete";
    case EntryOutcome::kSizeMismatch:
      return "size-mismatch";
    case EntryOutcome::kCrcMismatch:
      return "crc-mismatch";
    case EntryOutcome::kAdded:
      return "added";
    case EntryOutcome::kAlreadyListed:
      return "already-listed";
    case EntryOutcome::kAreaNotFound:
      return "area-not-found";
    case EntryOutcome::kNoDirFile:
      return "no-dir-file";
    case EntryOutcome::kFileNotFound:
      return "file-not-found";
    case EntryOutcome::kNotUpdated:
      break;
  }
  return "not-updated";
}

// The directory file's path as the system names it: as the update found it, else looked for
// once for every entry that names it.
class DirPaths {
 public:
  explicit DirPaths(const RunContext& run) : run_(run) {}

  const std::optional<std::string>& Of(std::string_view dir_file) {
    if (const auto known = paths_.find(dir_file); known != paths_.end()) return known->second;
    std::optional<std::string> path;
    if (const auto found = run_.dir_files.find(dir_file); found != run_.dir_files.end()) {
      path = run_.files.SystemPath(dir_file, found->second);
    } else {
      path = run_.files.SystemPath(dir_file);
    }
    return paths_.emplace(std::string(dir_file), std::move(path)).first->second;
  }

 private:
  const RunContext& run_;
  std::map<std::string, std::optional<std::string>, std::less<>> paths_;
};

Json EntryObject(DirPaths& dir_paths, const FileEntry& entry) {
  Json object;
  object["type"] = "entry";
  object["source"] = Utf8(entry.Source);
  object["file"] = entry.NamesNoFile ? Json(nullptr) : Json(Utf8(entry.WholeName));
  object["listed_as"] = entry.ListedName.empty() ? Json(nullptr) : Json(Utf8(entry.ListedName));
  object["found_as"] = entry.FoundAs ? Json(Utf8(*entry.FoundAs)) : Json(nullptr);
  object["area"] = Utf8(entry.Area.view());
  object["dir_file"] = Utf8(entry.DirFile.view());
  const std::optional<std::string> dir_path =
      entry.DirFile.empty() ? std::nullopt : dir_paths.Of(entry.DirFile.view());
  object["dir_path"] = dir_path ? Json(*dir_path) : Json(nullptr);
  object["size"] = entry.ReceivedBytes ? Json(*entry.ReceivedBytes) : Json(nullptr);
  object["date"] = entry.DateText.empty() ? Json(nullptr) : Json(Utf8(entry.DateText.view()));
  object["expected_size"] = entry.ExpectedSize ? Json(*entry.ExpectedSize) : Json(nullptr);
  object["expected_crc"] = entry.ExpectedCrc ? Json(CrcText(*entry.ExpectedCrc)) : Json(nullptr);
  object["crc"] = entry.Crc ? Json(CrcText(*entry.Crc)) : Json(nullptr);
  object["status"] = EntryStatusText(entry);
  object["replaced"] = entry.Replaced;
  return object;
}

std::string FailureLocation(std::uint32_t location) {
  char text[16];
  // High 16 bits, colon, low 16 bits: 0x0001A2B3 gives "0001:A2B3", nine characters and the
  // terminator.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(location >> 16),
                static_cast<unsigned>(location & 0xFFFF));
  return text;
}

}  // namespace

std::string RunReportText(const RunContext& run, const RunEnd& end, bool dry_run,
                          const ReportTimes& times) {
  std::string text;
  // Paths are the system's bytes: any that are no UTF-8 become U+FFFD, never a failed report.
  const auto put = [&text](const Json& object) {
    text += object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  };
  for (const SourceFile& source : run.sources) {
    put(Json{{"type", "source"},
             {"name", Utf8(source.name)},
             {"kind", KindText(source.kind)},
             {"status", SourceStatusText(source.status)}});
  }

  // Every entry a reader made, kept or dropped, in the order they were made.
  std::vector<const FileEntry*> made;
  for (std::size_t i = 1; i <= run.entries.EntryCount(); ++i) made.push_back(&run.entries[i]);
  for (const auto& entry : run.entries.Dropped()) made.push_back(entry.get());
  std::sort(made.begin(), made.end(),
            [](const FileEntry* a, const FileEntry* b) { return a->Made < b->Made; });
  DirPaths dir_paths(run);
  for (const FileEntry* entry : made) put(EntryObject(dir_paths, *entry));

  Json failure = nullptr;
  if (end.failure) {
    const platform::RunFailed& failed = *end.failure;
    const auto or_null = [](const std::string& text) {
      return text.empty() ? Json(nullptr) : Json(text);
    };
    failure = Json{{"number", failed.failure_number},
                   {"location", FailureLocation(failed.location)},
                   {"path", or_null(failed.path)},
                   {"error", or_null(failed.reason)}};
  }
  put(Json{{"type", "end"},
           {"exit_code", end.exit_code},
           {"failure", failure},
           {"signal", end.signal.empty() ? Json(nullptr) : Json(end.signal)},
           {"dry_run", dry_run},
           {"warnings", run.warnings},
           // A dry run's TEMP.OUT stays in its layer: nothing was announced.
           {"announced", run.announced && !dry_run ? Json(*run.announced) : Json(nullptr)},
           {"version", Utf8(kVersion)},
           {"started", times.started},
           {"ended", times.ended}});
  return text;
}

std::optional<platform::RunFailed> WriteReportFile(platform::Platform& platform,
                                                   const std::string& path,
                                                   const std::string& text) {
  using platform::Status;
  const std::string temporary = dos::ReportTemporaryName(path);
  const auto fail = [&](const Status& error,
                        platform::SourceLocation where = platform::SourceLocation::Current()) {
    platform.Remove(temporary);
    // Better no report than an earlier run's, which a batch step would act on.
    platform.Remove(path);
    return platform::RunFailed{error.number(), platform::CodeLocation(where), error.path(),
                               error.words()};
  };

  platform.Remove(temporary);  // left by a run that was killed
  std::unique_ptr<platform::FileHandle> file;
  if (const Status error = platform.Open(temporary, platform::OpenMode::kCreateNew, file)) {
    return fail(error.About(temporary));
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t written = 0;
  Status error = file->WriteAt(0, bytes, written);
  if (error.ok()) error = file->Sync();
  const Status closed = file->Close();
  if (error) return fail(error.About(temporary));
  if (closed) return fail(closed.About(temporary));
  if ((error = platform.Rename(temporary, path))) return fail(error.About(path));
  // Durable as the lists are: a power loss brings back this report whole, or the earlier one.
  const std::string folder = dos::FolderOfNative(path);
  if ((error = platform.SyncFolder(folder))) return fail(error.About(folder));
  return std::nullopt;
}

}  // namespace zandrel
