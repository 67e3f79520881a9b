// The failure stop of a buffered file.
#include "dos/failure_point.h"

namespace zandrel::dos {

void FailurePoint::Fail(const platform::Status& failure) const {
  platform::FailRun(failure.About(path), where);
}

}  // namespace zandrel::dos
