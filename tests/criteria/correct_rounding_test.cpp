#include "criteria/correct_rounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "criteria/correct_rounding_reference.h"

namespace {

using namespace correct_rounding_test;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

struct Case {
  double x;
  double expected;
};

TEST(CorrectRounding, SpecialValuesOfLog) {
  const Case cases[] = {
      {0.0, -kInf}, {-0.0, -kInf}, {-kTiny, kNaN}, {-1.0, kNaN}, {-kInf, kNaN}, {kNaN, kNaN},
      {kInf, kInf}, {1.0, 0.0},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameDouble(CorrectLog(c.x), c.expected)) << c.x << " " << CorrectLog(c.x);
  // The extremes of the finite range, MPFR's values.
  for (double x : {kTiny, 2 * kTiny, std::numeric_limits<double>::min(), std::nextafter(1.0, 0.0),
                   std::nextafter(1.0, 2.0), 2.0, 0.5, kMax}) {
    EXPECT_TRUE(SameDouble(CorrectLog(x), MpfrRounded(mpfr_log, x))) << std::hexfloat << x;
  }
}

TEST(CorrectRounding, SpecialValuesOfExp) {
  // 0x1.62e42fefa39efp+9 is the largest argument with a finite result and
  // -0x1.74910d52d3051p+9 the smallest with a result above 0 (2^-1074).
  const double last_finite = 0x1.62e42fefa39efp+9;
  const double last_nonzero = -0x1.74910d52d3051p+9;
  const Case cases[] = {
      {0.0, 1.0},
      {-0.0, 1.0},
      {kInf, kInf},
      {-kInf, 0.0},
      {kNaN, kNaN},
      {std::nextafter(last_finite, kInf), kInf},
      {1000.0, kInf},
      {last_nonzero, kTiny},
      {std::nextafter(last_nonzero, -kInf), 0.0},
      {-1000.0, 0.0},
      {kTiny, 1.0},
      {-kTiny, 1.0},
      {0x1p-54, 1.0},
      {-0x1p-54, 1.0},
      {0x1p-53, 1.0 + 0x1p-52},  // just above the midpoint 1 + 2^-53
  };
  for (const Case& c : cases) EXPECT_TRUE(SameDouble(CorrectExp(c.x), c.expected)) << std::hexfloat << c.x;
  EXPECT_FALSE(std::signbit(CorrectExp(-kInf)));
  EXPECT_FALSE(std::signbit(CorrectExp(-1000.0)));
  EXPECT_LT(CorrectExp(last_finite), kInf);
  // Around the thresholds and the start of the subnormal results, MPFR's values.
  for (double x : {last_finite, std::nextafter(last_finite, 0.0), last_nonzero, std::nextafter(last_nonzero, 0.0),
                   -708.3964185322641, -708.39641853226408, -708.4, -709.0, -744.0, -745.0, 709.0, 709.78,
                   -0x1p-53, 0x1p-52}) {
    EXPECT_TRUE(SameDouble(CorrectExp(x), MpfrRounded(mpfr_exp, x))) << std::hexfloat << x;
  }
}

// The criteria run on several threads, and so does the slow path: MPFR must
// keep its caches per thread (a cross build cannot detect that by itself).
TEST(CorrectRounding, MpfrIsThreadSafe) { EXPECT_TRUE(mpfr_buildopt_tls_p()); }

// Published hard-to-round cases (V. Lefèvre and J.-M. Muller, "Some Worst
// Cases for The Table Maker's Dilemma", perso.ens-lyon.fr/jean-michel.muller/
// TMD.html, and "Worst Cases for Correct Rounding of the Elementary Functions
// in Double Precision", 2003): the results lie within about 2^-106 of a
// double or of a midpoint between two. The ones near a midpoint must pass
// both rounding tests by (they go to MPFR); the careful stage decides the
// others (the quick one may, too: they are far from a midpoint).
TEST(CorrectRounding, PublishedHardCases) {
  struct Hard {
    double x;
    bool exp;
    bool near_midpoint;
  };
  const Hard cases[] = {
      {-0x1.e8bdbfcd9144ep+3, true, false},  // e^x = 1.1111001...0100 0 0^54 1... 2^-23
      {-0x1.71e0b869b5e79p+2, true, true},   // e^x = 1.1001010...0010 0 1^52 0... 2^-9
      {-0x1.02393d5976769p+1, true, true},   // e^x = 1.0001000...1010 1 0^53 1... 2^-3
      {0x1.ac50b409c8aeep+8, false, false},  // ln x = 110.0000111...0011 1 1^60 0...
  };
  for (const Hard& c : cases) {
    const double got = c.exp ? CorrectExp(c.x) : CorrectLog(c.x);
    EXPECT_TRUE(SameDouble(got, MpfrRounded(c.exp ? mpfr_exp : mpfr_log, c.x))) << std::hexfloat << c.x;
    const bool decided = (c.exp ? correct_rounding_detail::CarefulExp(c.x) : correct_rounding_detail::CarefulLog(c.x))
                             .has_value();
    EXPECT_EQ(decided, !c.near_midpoint) << std::hexfloat << c.x;
    const bool quick = (c.exp ? correct_rounding_detail::QuickExp(c.x) : correct_rounding_detail::QuickLog(c.x)).has_value();
    if (c.near_midpoint) {
      EXPECT_FALSE(quick) << std::hexfloat << c.x;
    }
  }
}

// A million arguments per function over the whole range, each result equal
// to MPFR's; on a tenth of them the quick and careful approximations stay
// within their bounds (the rounding tests are only sound if they do). The
// quick stage decides all but a few in 100 (else it would only add time),
// the careful one all but about one in 10,000 (MPFR takes microseconds): far
// fewer than one in 1,000 go to MPFR, subnormal results of exp included.
TEST(CorrectRounding, RandomArgumentsAgainstMpfr) {
  const RunResult result = CompareWithMpfr(1'000'000, 10, 20261220);
  EXPECT_EQ(result.misrounded, 0u);
  EXPECT_LT(result.careful_log, 50'000u);
  EXPECT_LT(result.careful_exp, 50'000u);
  EXPECT_LT(result.slow_log, 1000u);
  EXPECT_LT(result.slow_exp, 1000u);
  for (double x : result.first_misrounded) ADD_FAILURE() << "misrounded at " << std::hexfloat << x;
  EXPECT_LT(result.worst_log, 1.0);
  EXPECT_LT(result.worst_exp, 1.0);
  EXPECT_LT(result.worst_quick_log, 1.0);
  EXPECT_LT(result.worst_quick_exp, 1.0);
  RecordProperty("worst_quick_log_error_in_bounds", std::to_string(result.worst_quick_log));
  RecordProperty("worst_quick_exp_error_in_bounds", std::to_string(result.worst_quick_exp));
  RecordProperty("careful_log", std::to_string(result.careful_log));
  RecordProperty("careful_exp", std::to_string(result.careful_exp));
  RecordProperty("worst_log_error_in_bounds", std::to_string(result.worst_log));
  RecordProperty("worst_exp_error_in_bounds", std::to_string(result.worst_exp));
}

// The fused multiply-add form of the evaluations against the split form, on
// the random arguments of both functions: the same approximations, bit for
// bit, and the same verdicts of the rounding test.
TEST(CorrectRounding, FusedFormMatchesSplitForm) {
  using namespace correct_rounding_detail;
  if (!FusedProductsAvailable()) GTEST_SKIP() << "this processor has no fused multiply-add";
  std::mt19937_64 rng(20261221);
  const auto same = [](const Approximation& a, const Approximation& b) {
    return SameDouble(a.hi, b.hi) && SameDouble(a.lo, b.lo) && a.scale == b.scale;
  };
  const auto same_verdict = [](std::optional<double> a, std::optional<double> b) {
    return a.has_value() == b.has_value() && (!a || SameDouble(*a, *b));
  };
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) {
    const double x = LogArgument(rng, i);
    if (!same(QuickLogApproximationFused(x), QuickLogApproximation(x)) ||
        !same(LogApproximationFused(x), LogApproximation(x)) || !same_verdict(CarefulLogFused(x), CarefulLog(x))) {
      if (++differences <= 5) ADD_FAILURE() << "log differs at " << std::hexfloat << x;
    }
    const double y = std::clamp(ExpArgument(rng, i), -745.2, 709.79);
    if (!same(ExpApproximationFused(y), ExpApproximation(y)) || !same_verdict(CarefulExpFused(y), CarefulExp(y))) {
      if (++differences <= 5) ADD_FAILURE() << "exp differs at " << std::hexfloat << y;
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace

namespace {

// Four at a time against one at a time: every length up to 41 from an even
// and an odd start, in place and not, with arguments that each path must
// hand over (|x| > 707, the subnormal results, ±inf, NaN, tiny arguments)
// mixed among ordinary ones.
TEST(CorrectRounding, ExpOfEachMatchesExpOfOne) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> wide(-760.0, 720.0);
  const double outliers[] = {kNaN, kInf, -kInf, 707.0, -707.0, 708.5, -708.5, -745.0, 709.78, -0.0, 0x1p-60};
  std::uint64_t differences = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 42);
    std::vector<double> x(n + 1);
    for (double& v : x) {
      const std::uint64_t pick = rng() % 8;
      v = pick == 0 ? outliers[rng() % std::size(outliers)] : pick == 1 ? std::ldexp(wide(rng), -int(rng() % 80)) : wide(rng);
    }
    const std::size_t start = static_cast<std::size_t>(round / 42 % 2);
    std::vector<double> y(x.size(), 7.0);
    CorrectExpOfEach(x.data() + start, y.data() + start, x.size() - start);
    std::vector<double> in_place = x;
    CorrectExpOfEach(in_place.data() + start, in_place.data() + start, x.size() - start);
    for (std::size_t i = start; i < x.size(); ++i) {
      const double expected = CorrectExp(x[i]);
      if (!SameDouble(y[i], expected) || !SameDouble(in_place[i], expected)) {
        if (++differences <= 5) ADD_FAILURE() << "differs at " << std::hexfloat << x[i];
      }
    }
    if (start == 1 && !SameDouble(y[0], 7.0)) ADD_FAILURE() << "wrote before the start";
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
