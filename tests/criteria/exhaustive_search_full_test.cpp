// The fast exact searches against the literal enumeration on full 256-level
// histograms, for two and three thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "criteria/entropy.h"
#include "criteria/exhaustive_search.h"
#include "criteria/exhaustive_search_literal.h"
#include "support/histogram_samples.h"

namespace {

using Counts = std::vector<std::int64_t>;
using samples::Kind;

std::vector<Counts> FullHistograms(int count) {
  std::vector<Counts> histograms = {samples::SampledPhases(256, 1), samples::Make(Kind::Sparse, 256, 2),
                                    samples::Make(Kind::Huge, 256, 3), samples::Make(Kind::Symmetric, 256, 4),
                                    samples::Make(Kind::TwoLevels, 256, 5)};
  histograms.resize(static_cast<std::size_t>(count));
  return histograms;
}

double Start(int K) { return K == 2 ? -1.0 : 0.0; }

void CompareObjective(ThresholdObjective ms, int K, int histograms) {
  for (const Counts& counts : FullHistograms(histograms)) {
    const CountHistogram h(counts);
    const std::vector<int> fast = K == 2 ? FModeleEntropie3(h, ms) : FModeleEntropie4(h, ms);
    EXPECT_EQ(fast, LiteralObjectiveSearch(h, K, ms, Start(K)));
  }
}

void CompareVariance(int K, int histograms) {
  for (const Counts& counts : FullHistograms(histograms)) {
    const CountHistogram h(counts);
    EXPECT_EQ(K == 2 ? MVI3(h) : MVI4(h), LiteralVarianceSearch(h, K));
  }
}

}  // namespace

TEST(ExhaustiveSearchFull, VarianceTwoThresholds) { CompareVariance(2, 5); }
TEST(ExhaustiveSearchFull, EntropyTwoThresholds) { CompareObjective(EntropieObjFunc, 2, 5); }
TEST(ExhaustiveSearchFull, FuzzyTwoThresholds) { CompareObjective(EntropieFloueObjFunc, 2, 5); }
TEST(ExhaustiveSearchFull, VarianceThreeThresholds) { CompareVariance(3, 3); }
TEST(ExhaustiveSearchFull, EntropyThreeThresholds) { CompareObjective(EntropieObjFunc, 3, 2); }
TEST(ExhaustiveSearchFull, FuzzyThreeThresholds) { CompareObjective(EntropieFloueObjFunc, 3, 2); }
