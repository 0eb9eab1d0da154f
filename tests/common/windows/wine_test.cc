// The tests' answer to "under wine?" against how the build runs them.
#include "windows/wine.h"

#include <gtest/gtest.h>

namespace {

TEST(Wine, AnswerAgreesWithHowTheBuildRunsTheTests) {
  if (KREL_TEST_EMULATOR_IS_WINE) {
    EXPECT_EQ(running_under_wine().rfind("wine ", 0), 0u) << running_under_wine();
    EXPECT_TRUE(under_wine("a quirk"));
  } else {
    EXPECT_EQ(running_under_wine(), "");
    EXPECT_FALSE(under_wine("a quirk"));
  }
}

}  // namespace
