// How a test shows a failure value that it did not expect: its number, words and path.
#pragma once

#include <ostream>
#include <string>

#include "platform/failure.h"

namespace zandrel::platform {

// Two answers alike, as the tests compare them: by their numbers.
inline bool operator==(const Status& a, const Status& b) { return a.number() == b.number(); }

inline void PrintTo(const Status& status, std::ostream* out) {
  *out << status.number();
  if (!status.ok()) *out << " (" << status.words() << ") " << status.path();
}

}  // namespace zandrel::platform

namespace zandrel::testing {

// A test's trace of answers: a status by its number, as std::to_string gives other numbers.
inline std::string to_string(const platform::Status& status) {
  return std::to_string(status.number());
}
using std::to_string;

}  // namespace zandrel::testing
