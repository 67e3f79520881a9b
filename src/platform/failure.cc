// Failure numbers, their words, and the failure stop with its stable code locations.
#include "platform/failure.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace zandrel::platform {

// Turns a failure number or a Status into the RunFailed that ends the run, and supplies the words
// a Status reports. Both FailRun overloads hash their call site through CodeLocation. The Status
// one also carries path and words, so a failure of a file operation can be reported by name.
std::uint32_t CodeLocation(const SourceLocation& where) {
  // FNV-1a over the file's base name and the line: stable across builds and checkouts.
  std::string_view file = where.file_name();
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  for (const char c : file) mix(static_cast<std::uint8_t>(c));
  for (std::uint32_t line = where.line(); line != 0; line >>= 8) mix(line & 0xFF);
  return hash;
}

void FailRun(ErrorNumber number, SourceLocation where) {
  throw RunFailed{number, CodeLocation(where)};
}

// The reason is filled even for a status holding only a number, as words() falls back to
// FailureNumberText.
void FailRun(const Status& failure, SourceLocation where) {
  throw RunFailed{failure.number(), CodeLocation(where), failure.path(), failure.words()};
}

std::string Status::words() const { return words_.empty() ? FailureNumberText(number_) : words_; }

// Reuses the strings of an expiring status; a success ignores the path.
Status Status::About(std::string path) && {
  if (number_ != kOk) path_ = std::move(path);
  return std::move(*this);
}

// Works on a copy, so the original keeps its own path.
Status Status::About(std::string path) const& { return Status(*this).About(std::move(path)); }

Status FolderFailure(std::string path) {
  // Explicit words, because kAccessDenied alone would read "Permission denied".
  return Status(kAccessDenied, std::move(path), std::strerror(EISDIR));
}

std::string FailureNumberText(ErrorNumber number) {
  switch (number) {
    case kFileNotFound:
    case kPathNotFound:
      return "No such file or directory";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "Permission denied";
    case kInvalidDrive:
      return "No DRIVE line for this drive letter";
    case kSharingViolation:
      return "Locked by another run";
    case kRecordShort:
      return "File ends inside a record";
    case kDiskFull:
      return "No space left on device";
    case kWriteProtected:
      return "Read-only file system";
    case kWriteFault:
    case kReadFault:
      return "Input/output error";
    case kOutOfMemory:
      return "Cannot allocate memory";
    // Numbers without a case land here, so kGeneralFailure gives "Failure 162".
    default:
      return "Failure " + std::to_string(number);
  }
}

}  // namespace zandrel::platform
