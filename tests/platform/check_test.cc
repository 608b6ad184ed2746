/*
 * Tests ORN_DCHECK: release builds never evaluate its condition, while other builds evaluate it
 * once and abort on false, printing the file, line and expression text.
 */
#include "platform/check.h"

#include <gtest/gtest.h>

namespace orn::platform {
namespace {

#ifdef NDEBUG
TEST(CheckTest, ReleaseBuildsNeitherEvaluateNorStop) {
  int evaluated = 0;
  auto fails = [&] {
    ++evaluated;
    return false;
  };
  ORN_DCHECK(fails());
  EXPECT_EQ(evaluated, 0);
}
#else
TEST(CheckDeathTest, AFalseConditionIsReportedWithItsPlaceAndAborts) {
  int evaluated = 0;
  auto holds = [&] {
    ++evaluated;
    return true;
  };
  ORN_DCHECK(holds());
  EXPECT_EQ(evaluated, 1);
  // The regex expects the file name, a line number and the condition exactly as written.
  EXPECT_DEATH(ORN_DCHECK(evaluated == 2), "check_test\\.cc:[0-9]+: check failed: evaluated == 2");
}
#endif

}  // namespace
}  // namespace orn::platform
