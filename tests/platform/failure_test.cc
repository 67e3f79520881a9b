/*
 * Checks that a failure's location identifies the source point that raised it, whichever call led
 * there.
 */
#include "platform/failure.h"

#include <gtest/gtest.h>

namespace zandrel::platform {
namespace {

TEST(FailureTest, SameFailurePointGivesSameLocation) {
  auto at = [](int line_offset) {
    (void)line_offset;
    try {
      FailRun(kFileNotFound);
    } catch (const RunFailed& failure) {
      return failure;
    }
    // Reached only if FailRun returns; both returns must have type RunFailed for the lambda to
    // compile.
    return RunFailed{0, 0};
  };
  const RunFailed first = at(0);
  const RunFailed second = at(1);
  EXPECT_EQ(first.failure_number, kFileNotFound);
  EXPECT_EQ(first.location, second.location);
  EXPECT_NE(first.location, CodeLocation(SourceLocation::Current()));
}

}  // namespace
}  // namespace zandrel::platform
