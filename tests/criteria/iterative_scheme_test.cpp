#include "criteria/iterative_scheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "criteria/entropy.h"
#include "criteria/variance.h"
#include "support/histogram_samples.h"
#include "support/literal_criteria.h"
#include "support/literal_schemes.h"

namespace {

using samples::Counts;
using literal::LiteralRefine;
using literal::LiteralScheme;

using literal::CriterionPair;
using literal::kCriterionPairs;

std::vector<int> Mvi(const Counts& counts, int nbseuil) {
  return SegHistoIteScheme(CountHistogram(counts), &literal::MVI, &MVIObjFunc, nbseuil);
}

// A criterion of the slice length alone and a constant objective: from
// (0, 5, 6, 7, 11) the sweeps reach a cycle of two lists and never improve.
int LengthCriterion(WeightHistogram slice) {
  const int n = static_cast<int>(slice.size());
  return n % 2 ? (2 * n) / 3 : n / 3;
}
double FlatObjective(WeightHistogram, ThresholdSet) { return 0.0; }

}  // namespace

TEST(SegHistoIteScheme, ThreeClustersWithVariance) {
  const Counts histo = samples::ThreeClusters();
  EXPECT_EQ(Mvi(histo, 1), (std::vector<int>{42}));
  EXPECT_EQ(Mvi(histo, 2), (std::vector<int>{42, 123}));
  EXPECT_EQ(Mvi(histo, 3), (std::vector<int>{41, 42, 123}));
}

TEST(SegHistoIteScheme, CountBelowOneMeansOne) {
  const Counts histo = samples::ThreeClusters();
  EXPECT_EQ(Mvi(histo, 0), (std::vector<int>{42}));
  EXPECT_EQ(Mvi(histo, -3), (std::vector<int>{42}));
}

TEST(SegHistoIteScheme, TooFewOccupiedLevelsGiveNothing) {
  const Counts two = samples::AtLevels({10, 200}, {5, 5});
  const Counts three = samples::AtLevels({10, 100, 200}, {5, 5, 5});
  for (int nbseuil : {1, 2, 5}) EXPECT_TRUE(Mvi(two, nbseuil).empty()) << nbseuil;
  EXPECT_EQ(Mvi(three, 1).size(), 1u);
  EXPECT_TRUE(Mvi(three, 2).empty());
  EXPECT_TRUE(Mvi(Counts(256, 0), 1).empty());
  EXPECT_TRUE(Mvi(Counts(), 1).empty());
}

TEST(SegHistoIteScheme, WeightFormTakesTheNormalisedHistogram) {
  const std::vector<double> p = samples::Normalised(samples::ThreeClusters());
  EXPECT_EQ(SegHistoIteScheme(WeightHistogram(p), &literal::MVI, &MVIObjFunc, 3),
            (std::vector<int>{41, 42, 123}));
}

TEST(IteModifSeuilScheme, CycleEndsWhereTheLastSweepWouldLeaveIt) {
  const std::vector<int> start = {0, 5, 6, 7, 11};
  for (std::size_t L : {12u, 13u, 14u, 40u, 41u}) {
    const std::vector<double> histo(L, 1.0 / static_cast<double>(L));
    EXPECT_EQ(IteModifSeuilScheme(&LengthCriterion, &FlatObjective, histo, start),
              LiteralRefine(&LengthCriterion, &FlatObjective, histo, start))
        << L;
  }
  const std::vector<double> twelve(12, 1.0 / 12.0), thirteen(13, 1.0 / 13.0);
  EXPECT_EQ(IteModifSeuilScheme(&LengthCriterion, &FlatObjective, twelve, start), (std::vector<int>{0, 3, 4, 8, 11}));
  EXPECT_EQ(IteModifSeuilScheme(&LengthCriterion, &FlatObjective, thirteen, start),
            (std::vector<int>{0, 1, 5, 7, 11}));
}

TEST(IteModifSeuilScheme, FixedPointAndEmptyList) {
  const std::vector<double> p = samples::Normalised(samples::ThreeClusters());
  // (0, 42, 123, 255) is a fixed point of the sweep: it comes back unchanged.
  const std::vector<int> fixed = {0, 42, 123, 255};
  EXPECT_EQ(IteModifSeuilScheme(&literal::MVI, &MVIObjFunc, p, fixed), fixed);
  EXPECT_TRUE(IteModifSeuilScheme(&literal::MVI, &MVIObjFunc, p, {}).empty());
}

TEST(SegHistoIteScheme, SameAsLiteralScheme) {
  struct Family {
    const char* name;
    int trials;
    std::function<Counts(std::mt19937&)> make;
    std::vector<int> counts;
  };
  std::uniform_int_distribution<int> length(3, 48);
  const Family families[] = {
      {"short random", 100, [&](std::mt19937& r) { return samples::Random(r, length(r)); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"full noisy", 2, [](std::mt19937& r) { return samples::NoisyPhases(r); }, {2, 5}},
      {"full random", 2, [](std::mt19937& r) { return samples::Random(r, 256); }, {2, 5}},
  };
  std::mt19937 random(20261220);
  for (const Family& family : families) {
    for (int trial = 0; trial < family.trials; ++trial) {
      const Counts histo = family.make(random);
      for (const CriterionPair& pair : kCriterionPairs) {
        for (int nbseuil : family.counts) {
          ASSERT_EQ(SegHistoIteScheme(CountHistogram(histo), pair.ms, pair.ofms, nbseuil),
                    LiteralScheme(histo, pair.literal_ms, pair.ofms, nbseuil))
              << family.name << " " << pair.name << " trial " << trial << " nbseuil " << nbseuil;
        }
      }
    }
  }
}

TEST(SegHistoIteSchemeCounts, EveryCountFromOneRun) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> length(3, 40);
  for (int trial = 0; trial < 60; ++trial) {
    const Counts histo = samples::Random(random, length(random));
    for (const CriterionPair& pair : kCriterionPairs) {
      const int most = static_cast<int>(histo.size()) + 2;
      const auto all = SegHistoIteSchemeCounts(CountHistogram(histo), pair.ms, pair.ofms, most);
      ASSERT_FALSE(all.empty());
      for (int n = 1; n <= most; ++n) {
        const std::vector<int> expected = SegHistoIteScheme(CountHistogram(histo), pair.ms, pair.ofms, n);
        if (n <= static_cast<int>(all.size())) {
          ASSERT_EQ(all[static_cast<std::size_t>(n - 1)], expected) << pair.name << " trial " << trial << " n " << n;
        } else {
          ASSERT_TRUE(expected.empty()) << pair.name << " trial " << trial << " n " << n;
        }
      }
      // Stopped at the first empty count, which is kept.
      for (std::size_t k = 0; k + 1 < all.size(); ++k) ASSERT_FALSE(all[k].empty());
    }
  }
  const auto none = SegHistoIteSchemeCounts(CountHistogram(Counts(256, 0)), &literal::MVI, &MVIObjFunc, 9);
  EXPECT_EQ(none, (std::vector<std::vector<int>>{{}}));
  const auto short_run = SegHistoIteSchemeCounts(CountHistogram(samples::ThreeClusters()), &literal::MVI,
                                                 &MVIObjFunc, 3);
  EXPECT_EQ(short_run, (std::vector<std::vector<int>>{{42}, {42, 123}, {41, 42, 123}}));
}
