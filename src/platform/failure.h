// Failure numbers and the failure stop: a file operation that no phase handles ends the run here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zandrel::platform {

// A DOS failure number; 0 means success.
using ErrorNumber = int;

inline constexpr ErrorNumber kOk = 0;
inline constexpr ErrorNumber kFileNotFound = 2;
inline constexpr ErrorNumber kPathNotFound = 3;
inline constexpr ErrorNumber kTooManyOpenFiles = 4;
inline constexpr ErrorNumber kAccessDenied = 5;
inline constexpr ErrorNumber kInvalidDrive = 15;
inline constexpr ErrorNumber kSharingViolation = 32;  // a lock another run kept too long
inline constexpr ErrorNumber kRecordShort = 100;
inline constexpr ErrorNumber kDiskFull = 101;
inline constexpr ErrorNumber kWriteProtected = 150;
inline constexpr ErrorNumber kWriteFault = 160;
inline constexpr ErrorNumber kReadFault = 161;
inline constexpr ErrorNumber kGeneralFailure = 162;
inline constexpr ErrorNumber kOutOfMemory = 203;
// No DOS number: a name that the program reads only as a regular file (in the inbound folder)
// is a symbolic link, FIFO, socket or device. Handled where it arises, never a run's failure.
inline constexpr ErrorNumber kNotRegular = -1;

// The outcome of an operation on a file: kOk, or a failure number with what the failure is
// about (a native path, where known) and the system's words for it, taken where it happened.
// As std::error_code, it is true when it holds a failure: `if (Status error = ...) return error;`.
class Status {
 public:
  Status() = default;
  // A failure known by its number alone: its words are the number's (FailureNumberText).
  Status(ErrorNumber number) : number_(number) {}  // NOLINT: numbers are statuses
  Status(ErrorNumber number, std::string path, std::string words)
      : number_(number), path_(std::move(path)), words_(std::move(words)) {}

  bool ok() const { return number_ == kOk; }
  explicit operator bool() const { return number_ != kOk; }
  ErrorNumber number() const { return number_; }
  // The native path of the file the failure is about; empty where no file was named yet.
  const std::string& path() const { return path_; }
  // The system's words for the failure, else the number's.
  std::string words() const;

  // The same failure, about `path`: the name the caller asked about, which a failure report
  // names. A success stays a success.
  Status About(std::string path) &&;
  Status About(std::string path) const&;

  friend bool operator==(const Status& status, ErrorNumber number) {
    return status.number_ == number;
  }

 private:
  ErrorNumber number_ = kOk;
  std::string path_;
  std::string words_;
};

// A point in the program's source, taken at the call site through default arguments
// (`SourceLocation where = SourceLocation::Current()`). Our own type, as the compiler builtins
// it rests on are in every compiler we build with, std::source_location not always.
class SourceLocation {
 public:
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, std::uint_least32_t line) noexcept
      : file_(file), line_(line) {}

  const char* file_;
  std::uint_least32_t line_;
};

// Thrown by FailRun and caught only where the run ends. Deliberately not a std::exception,
// so that no generic handler can swallow it.
struct RunFailed {
  ErrorNumber failure_number;
  std::uint32_t location;  // shown as XXXX:XXXX in the failure report
  // For a failure of a file operation: the file's path as the system names it, and the
  // system's words for what went wrong; both empty for any other failure.
  std::string path = {};
  std::string reason = {};
};

// A stable code location for a failure point: the same file and line give the same value.
std::uint32_t CodeLocation(const SourceLocation& where);

// Ends the run through the failure stop.
[[noreturn]] void FailRun(ErrorNumber number, SourceLocation where = SourceLocation::Current());
// Ends the run through the failure stop for a failed operation on a file: its number, the file
// it names and the words it carries.
[[noreturn]] void FailRun(const Status& failure, SourceLocation where);

// Failure 5 for a folder where a file is opened, written or replaced, in the system's words.
Status FolderFailure(std::string path = {});

// Words for a failure number, where the system gave none of its own ("Permission denied" for
// 5, "File ends inside a record" for 100).
std::string FailureNumberText(ErrorNumber number);

}  // namespace zandrel::platform
