// Where a failed operation on an open file ends the run: the caller's place in the program, and
// the file it was opened as.
#pragma once

#include <string>

#include "platform/failure.h"

namespace zandrel::dos {

struct FailurePoint {
  platform::SourceLocation where;
  std::string path;  // native

  // Ends the run through the failure stop with `failure`, about the file.
  [[noreturn]] void Fail(const platform::Status& failure) const;
};

}  // namespace zandrel::dos
