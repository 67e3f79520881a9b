// Failure numbers and the failure stop: a file operation that no phase handles ends the run here.
#pragma once

#include <cstdint>
#include <source_location>

namespace zandrel::platform {

// A DOS failure number; 0 means success.
using ErrorNumber = int;

inline constexpr ErrorNumber kOk = 0;
inline constexpr ErrorNumber kFileNotFound = 2;
inline constexpr ErrorNumber kPathNotFound = 3;
inline constexpr ErrorNumber kTooManyOpenFiles = 4;
inline constexpr ErrorNumber kAccessDenied = 5;
inline constexpr ErrorNumber kInvalidDrive = 15;
inline constexpr ErrorNumber kRecordShort = 100;
inline constexpr ErrorNumber kDiskFull = 101;
inline constexpr ErrorNumber kWriteProtected = 150;
inline constexpr ErrorNumber kWriteFault = 160;
inline constexpr ErrorNumber kReadFault = 161;
inline constexpr ErrorNumber kGeneralFailure = 162;
inline constexpr ErrorNumber kOutOfMemory = 203;

// Thrown by FailRun and caught only where the run ends. Deliberately not a std::exception,
// so that no generic handler can swallow it.
struct RunFailed {
  ErrorNumber failure_number;
  std::uint32_t location;  // shown as XXXX:XXXX in the failure report
};

// A stable code location for a failure point: the same file and line give the same value.
std::uint32_t CodeLocation(const std::source_location& where);

// Ends the run through the failure stop.
[[noreturn]] void FailRun(ErrorNumber number,
                          std::source_location where = std::source_location::current());

}  // namespace zandrel::platform
