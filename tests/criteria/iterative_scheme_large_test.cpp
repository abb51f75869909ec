// The fast iterative scheme against one literal run on full noisy histograms,
// for every count up to 254 thresholds: the literal search for n thresholds
// is its first n - 1 passes.
#include <gtest/gtest.h>

#include <random>

#include "criteria/iterative_scheme.h"
#include "support/histogram_samples.h"
#include "support/literal_criteria.h"
#include "support/literal_schemes.h"

TEST(SegHistoIteSchemeCounts, EveryCountOnFullNoisyHistograms) {
  for (std::uint32_t seed : {1u, 9u, 23u, 37u}) {
    std::mt19937 random(seed);
    const samples::Counts histo = samples::NoisyPhases(random);
    for (const literal::CriterionPair& pair : literal::kCriterionPairs) {
      std::vector<std::vector<int>> literal_counts;
      literal::LiteralScheme(histo, pair.literal_ms, pair.ofms, 254,
                             [&](int, const std::vector<int>& thresholds) { literal_counts.push_back(thresholds); });
      const auto fast = SegHistoIteSchemeCounts(CountHistogram(histo), pair.ms, pair.ofms, 254);
      ASSERT_EQ(fast.size(), literal_counts.size()) << pair.name << " seed " << seed;
      for (std::size_t k = 0; k < fast.size(); ++k) {
        ASSERT_EQ(fast[k], literal_counts[k]) << pair.name << " seed " << seed << " count " << k + 1;
      }
    }
  }
}
