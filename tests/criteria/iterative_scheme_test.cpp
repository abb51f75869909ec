#include "criteria/iterative_scheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "criteria/entropy.h"
#include "criteria/variance.h"
#include "support/histogram_samples.h"
#include "support/literal_criteria.h"

namespace {

using samples::Counts;

// The refinement and the scheme exactly as first described: every sweep up to
// L, slices copied, the search for each count run from scratch.
std::vector<int> LiteralRefine(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo,
                               std::vector<int> ind) {
  const std::size_t K = ind.size();
  if (K == 0) return {};
  const double J0 = ofms(Histo, ind);
  for (std::size_t sweep = 0; sweep < Histo.size(); ++sweep) {
    for (std::size_t i = 1; i + 1 < K; ++i) {
      const std::vector<double> slice(Histo.begin() + ind[i - 1], Histo.begin() + ind[i + 1]);
      ind[i] = ind[i - 1] + ms(slice);
    }
    if (ofms(Histo, ind) > J0) return ind;
  }
  return ind;
}

std::vector<int> LiteralScheme(CountHistogram counts, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil) {
  double N = 0.0;
  for (std::int64_t c : counts) N += static_cast<double>(c);
  if (N == 0.0) return {};
  std::vector<double> p;
  for (std::int64_t c : counts) p.push_back(static_cast<double>(c) / N);
  const int L = static_cast<int>(p.size());
  if (nbseuil <= 0) nbseuil = 1;
  int occupied = 0;
  for (double w : p) occupied += w > 0 ? 1 : 0;
  if (nbseuil >= occupied - 1) return {};
  std::vector<int> B = {0, ms(p), L - 1};
  for (int r = 1; r <= nbseuil - 1; ++r) {
    std::vector<double> d;
    for (std::size_t k = 0; k + 1 < B.size(); ++k) {
      double S0 = 0.0, S1 = 0.0, pmax = 0.0;
      int gpeak = B[k];
      for (int g = B[k]; g <= B[k + 1]; ++g) {
        S0 += p[g];
        S1 += g * p[g];
        if (p[g] > pmax) {
          pmax = p[g];
          gpeak = g;
        }
      }
      const double mean = S0 != 0 ? S1 / S0 : 0;
      const int c = static_cast<int>(std::ceil(mean));
      const double v = c >= 0 && c <= L - 1 ? p[c] : p[gpeak];
      d.push_back(std::fabs(v - pmax));
    }
    std::size_t chosen = 0;
    for (std::size_t k = 1; k < d.size(); ++k) {
      if (d[k] > d[chosen]) chosen = k;
    }
    const std::vector<double> slice(p.begin() + B[chosen], p.begin() + B[chosen + 1]);
    B.push_back(ms(slice) + B[chosen]);
    std::sort(B.begin(), B.end());
    B = LiteralRefine(ms, ofms, p, B);
  }
  return std::vector<int>(B.begin() + 1, B.end() - 1);
}

// The production criteria next to their literal references.
struct Pair {
  const char* name;
  ThresholdCriterion ms;
  ThresholdObjective ofms;
  ThresholdCriterion literal_ms;
  ThresholdObjective literal_ofms;
};
const Pair kPairs[] = {
    {"MVI", &MVI, &MVIObjFunc, &literal::MVI, &literal::MVIObjFunc},
    {"Entropie", &Entropie, &EntropieObjFunc, &literal::Entropie, &literal::EntropieObjFunc},
    {"Entropie floue", &EntropieFloue, &EntropieFloueObjFunc, &literal::EntropieFloue, &literal::EntropieFloueObjFunc},
};

std::vector<int> Mvi(const Counts& counts, int nbseuil) {
  return SegHistoIteScheme(CountHistogram(counts), &literal::MVI, &literal::MVIObjFunc, nbseuil);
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
  const Counts counts = samples::ThreeClusters();
  std::vector<double> p;
  for (std::int64_t c : counts) p.push_back(static_cast<double>(c) / 640.0);
  EXPECT_EQ(SegHistoIteScheme(WeightHistogram(p), &literal::MVI, &literal::MVIObjFunc, 3),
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
  const Counts counts = samples::ThreeClusters();
  std::vector<double> p;
  for (std::int64_t c : counts) p.push_back(static_cast<double>(c) / 640.0);
  // (0, 42, 123, 255) is a fixed point of the sweep: it comes back unchanged.
  const std::vector<int> fixed = {0, 42, 123, 255};
  EXPECT_EQ(IteModifSeuilScheme(&literal::MVI, &literal::MVIObjFunc, p, fixed), fixed);
  EXPECT_TRUE(IteModifSeuilScheme(&literal::MVI, &literal::MVIObjFunc, p, {}).empty());
}

TEST(SegHistoIteScheme, SameAsLiteralSchemeOnRandomHistograms) {
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> length(3, 48);
  for (int trial = 0; trial < 100; ++trial) {
    const Counts histo = samples::Random(random, length(random));
    for (const Pair& pair : kPairs) {
      for (int nbseuil = 1; nbseuil <= 8; ++nbseuil) {
        ASSERT_EQ(SegHistoIteScheme(CountHistogram(histo), pair.ms, pair.ofms, nbseuil),
                  LiteralScheme(histo, pair.literal_ms, pair.literal_ofms, nbseuil))
            << pair.name << " trial " << trial << " nbseuil " << nbseuil;
      }
    }
  }
}

TEST(SegHistoIteScheme, SameAsLiteralSchemeOnFullHistograms) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 4; ++trial) {
    const Counts histo = trial < 2 ? samples::NoisyPhases(random) : samples::Random(random, 256);
    for (const Pair& pair : kPairs) {
      for (int nbseuil : {2, 5}) {
        ASSERT_EQ(SegHistoIteScheme(CountHistogram(histo), pair.ms, pair.ofms, nbseuil),
                  LiteralScheme(histo, pair.literal_ms, pair.literal_ofms, nbseuil))
            << pair.name << " trial " << trial << " nbseuil " << nbseuil;
      }
    }
  }
}

TEST(SegHistoIteSchemeCounts, EveryCountFromOneRun) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> length(3, 40);
  for (int trial = 0; trial < 60; ++trial) {
    const Counts histo = samples::Random(random, length(random));
    for (const Pair& pair : kPairs) {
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
  const auto none = SegHistoIteSchemeCounts(CountHistogram(Counts(256, 0)), &literal::MVI, &literal::MVIObjFunc, 9);
  EXPECT_EQ(none, (std::vector<std::vector<int>>{{}}));
  const auto short_run = SegHistoIteSchemeCounts(CountHistogram(samples::ThreeClusters()), &literal::MVI,
                                                 &literal::MVIObjFunc, 3);
  EXPECT_EQ(short_run, (std::vector<std::vector<int>>{{42}, {42, 123}, {41, 42, 123}}));
}
