// Where a failed operation on an open file ends the run: the caller's place in the program, and
// the file, with the platform that can say why it failed.
#pragma once

#include <string>

#include "platform/failure.h"
#include "platform/platform.h"

namespace zandrel::dos {

struct FailurePoint {
  platform::SourceLocation where;
  std::string path;                        // native
  platform::Platform* platform = nullptr;  // none: the failure is described by its number

  // Ends the run through the failure stop, naming the file and the reason.
  [[noreturn]] void Fail(platform::ErrorNumber error) const;
};

}  // namespace zandrel::dos
