// 10^8 arguments per function against MPFR (and the quick and careful
// approximations of every thousandth against their bounds).
#include <gtest/gtest.h>

#include <ios>

#include "criteria/correct_rounding_reference.h"

namespace {

using namespace correct_rounding_test;

TEST(CorrectRoundingLarge, HundredMillionArgumentsPerFunction) {
  const RunResult result = CompareWithMpfr(100'000'000, 1000, 1000);
  EXPECT_EQ(result.misrounded, 0u);
  for (double x : result.first_misrounded) ADD_FAILURE() << "misrounded at " << std::hexfloat << x;
  EXPECT_LT(result.worst_log, 1.0);
  EXPECT_LT(result.worst_exp, 1.0);
  EXPECT_LT(result.worst_quick_log, 1.0);
  EXPECT_LT(result.worst_quick_exp, 1.0);
}

}  // namespace
