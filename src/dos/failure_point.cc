/*
 * Puts an error into words and passes it to FailRunOn.
 */
#include "dos/failure_point.h"

namespace zandrel::dos {

// Before "::", platform means the namespace; elsewhere, the member pointer.
void FailurePoint::Fail(platform::ErrorNumber error) const {
  platform::FailRunOn(
      error, path,
      platform != nullptr ? platform->FailureReason(error) : platform::FailureNumberText(error),
      where);
}

}  // namespace zandrel::dos
