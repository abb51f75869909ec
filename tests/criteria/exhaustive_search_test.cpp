// Exhaustive multi-threshold searches: worked examples, the dispatch on the
// number of thresholds, and the fast exact searches against the literal
// enumeration on many histograms that stress its exact rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "criteria/entropy.h"
#include "criteria/exhaustive_search.h"
#include "criteria/exhaustive_search_literal.h"
#include "criteria/variance.h"
#include "support/histogram_samples.h"

namespace {

using Counts = std::vector<std::int64_t>;
using Thresholds = std::vector<int>;
using samples::Kind;

// The objectives behind other function pointers: the searches do not
// recognise them and enumerate literally.
double PlainEntropy(WeightHistogram h, ThresholdSet s) { return EntropieObjFunc(h, s); }
double PlainFuzzy(WeightHistogram h, ThresholdSet s) { return EntropieFloueObjFunc(h, s); }

double Start(int K) { return K == 2 ? -1.0 : 0.0; }

enum class Family { Variance, Entropy, Fuzzy };

const char* Name(Family family) {
  switch (family) {
    case Family::Variance: return "MVI";
    case Family::Entropy: return "Entropie";
    case Family::Fuzzy: return "Entropie floue";
  }
  return "?";
}

ThresholdObjective Objective(Family family) { return family == Family::Entropy ? EntropieObjFunc : EntropieFloueObjFunc; }

Thresholds Fast(Family family, const Counts& counts, int K) {
  const CountHistogram h(counts);
  if (family == Family::Variance) return K == 2 ? MVI3(h) : K == 3 ? MVI4(h) : MVI5(h);
  const ThresholdObjective ms = Objective(family);
  return K == 2 ? FModeleEntropie3(h, ms) : K == 3 ? FModeleEntropie4(h, ms) : FModeleEntropie5(h, ms);
}

Thresholds Literal(Family family, const Counts& counts, int K) {
  if (family == Family::Variance) return LiteralVarianceSearch(CountHistogram(counts), K);
  return LiteralObjectiveSearch(CountHistogram(counts), K, Objective(family), Start(K));
}

Counts Levels(int n, std::vector<std::pair<int, std::int64_t>> occupied) {
  Counts h(static_cast<std::size_t>(n), 0);
  for (auto [level, count] : occupied) h[static_cast<std::size_t>(level)] = count;
  return h;
}

// Fast against literal for one family and K on every kind of histogram, for
// the given lengths and seeds.
void CompareWithLiteral(Family family, int K, const std::vector<int>& lengths, int seeds) {
  for (Kind kind : samples::AllKinds()) {
    for (int n : lengths) {
      for (int seed = 0; seed < seeds; ++seed) {
        const Counts counts = samples::Make(kind, n, static_cast<std::uint64_t>(seed));
        ASSERT_EQ(Fast(family, counts, K), Literal(family, counts, K))
            << Name(family) << " K=" << K << " " << samples::Describe(kind, n, static_cast<std::uint64_t>(seed));
      }
    }
  }
}

const std::vector<int> kShort = {1, 2, 3, 4, 5, 6, 7, 9, 12, 16, 23, 31, 40};
const std::vector<int> kShortForFour = {1, 2, 3, 4, 5, 7, 10, 16, 24, 32, 40};

}  // namespace

TEST(ExhaustiveSearch, WorkedExamples) {
  struct Case {
    std::string name;
    Counts counts;
    int K;
    Family family;
    Thresholds expected;
  };
  const Counts small = {2, 0, 1, 1};
  const Counts two_levels = Levels(256, {{10, 5}, {200, 5}});
  const Counts clusters = Levels(32, {{2, 4}, {3, 6}, {4, 3}, {12, 5}, {13, 9}, {14, 4}, {25, 7}, {26, 3}});
  const Counts tie = {13, 1, 13, 2};
  const std::vector<Case> cases = {
      // Levels 0, 2 and 3 in classes of their own; the first such candidate.
      {"(2,0,1,1)", small, 2, Family::Variance, {1, 3}},
      {"(2,0,1,1)", small, 3, Family::Variance, {0, 1, 3}},
      {"(2,0,1,1)", small, 4, Family::Variance, {0, 0, 1, 3}},
      // The top level is in no class: levels 0 and 2 together score most.
      {"(2,0,1,1)", small, 2, Family::Entropy, {0, 0}},
      {"(2,0,1,1)", small, 3, Family::Entropy, {0, 0, 0}},
      {"(2,0,1,1)", small, 4, Family::Entropy, {0, 0, 0, 0}},
      {"levels 10 and 200", two_levels, 2, Family::Variance, {0, 11}},
      {"levels 10 and 200", two_levels, 2, Family::Entropy, {0, 0}},
      {"three clusters", clusters, 2, Family::Variance, {5, 15}},
      // (1, 3) and (2, 3) score exactly the same double; the first stays.
      {"(13,1,13,2)", tie, 2, Family::Variance, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + Name(c.family) + " K=" + std::to_string(c.K));
    EXPECT_EQ(Fast(c.family, c.counts, c.K), c.expected);
    EXPECT_EQ(Literal(c.family, c.counts, c.K), c.expected);
  }
  // Every family and K agrees with the literal enumeration on (2, 0, 1, 1).
  for (Family family : {Family::Variance, Family::Entropy, Family::Fuzzy}) {
    for (int K : {2, 3, 4}) EXPECT_EQ(Fast(family, small, K), Literal(family, small, K)) << Name(family) << " K=" << K;
  }
}

TEST(ExhaustiveSearch, NoWeightOrOneLevelGivesZeros) {
  const std::vector<std::pair<std::string, Counts>> histograms = {
      {"empty", {}},
      {"all zero", Counts(256, 0)},
      {"single level", Levels(256, {{140, 99}})},
      {"single level at the top", Levels(256, {{255, 3}})},
      {"one level only", {7}},
  };
  for (const auto& [name, counts] : histograms) {
    for (int K : {2, 3, 4}) {
      SCOPED_TRACE(name + " K=" + std::to_string(K));
      const Thresholds zeros(static_cast<std::size_t>(K), 0);
      EXPECT_EQ(Fast(Family::Variance, counts, K), zeros);
      // Every class holds at most one occupied level: every entropy is 0.
      EXPECT_EQ(Fast(Family::Entropy, counts, K), zeros);
      // The fuzzy terms of a single occupied level's empty neighbours count.
      if (name.rfind("single level", 0) != 0) {
        EXPECT_EQ(Fast(Family::Fuzzy, counts, K), zeros);
      }
    }
  }
}

TEST(ExhaustiveSearch, ThresholdCountDispatch) {
  const Counts counts = samples::Make(Kind::Modes, 24, 3);
  const CountHistogram h(counts);
  const Counts zeros(24, 0);
  struct Case {
    int nbseuil;
    std::size_t size;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 4}, {-3, 1}}) {
    SCOPED_TRACE("nbseuil " + std::to_string(c.nbseuil));
    const Thresholds mvi = MVI(h, c.nbseuil);
    ASSERT_EQ(mvi.size(), c.size);
    EXPECT_EQ(MVI(CountHistogram(zeros), c.nbseuil), Thresholds(c.size, 0));
    for (ThresholdObjective ms : {EntropieObjFunc, EntropieFloueObjFunc, MVIObjFunc}) {
      const Thresholds objective = FModeleEntropie(h, c.nbseuil, ms);
      ASSERT_EQ(objective.size(), c.size);
      EXPECT_EQ(FModeleEntropie(CountHistogram(zeros), c.nbseuil, ms), Thresholds(c.size, 0));
      if (c.size == 1) {
        EXPECT_EQ(objective[0], FModeleEntropie(h, ms));
      } else {
        EXPECT_EQ(objective, LiteralObjectiveSearch(h, static_cast<int>(c.size), ms, Start(static_cast<int>(c.size))));
      }
    }
    if (c.size == 1) {
      EXPECT_EQ(mvi[0], MVI(h));
    } else {
      EXPECT_EQ(mvi, LiteralVarianceSearch(h, static_cast<int>(c.size)));
    }
  }
}

// An objective the search does not know is called for every candidate; the
// known objectives behind another pointer give the same thresholds.
TEST(ExhaustiveSearch, OtherObjectivesEnumerateLiterally) {
  for (int seed = 0; seed < 4; ++seed) {
    const Counts counts = samples::Make(Kind::Modes, 20, static_cast<std::uint64_t>(seed));
    const CountHistogram h(counts);
    EXPECT_EQ(FModeleEntropie4(h, PlainEntropy), FModeleEntropie4(h, EntropieObjFunc));
    EXPECT_EQ(FModeleEntropie3(h, PlainFuzzy), FModeleEntropie3(h, EntropieFloueObjFunc));
    EXPECT_EQ(FModeleEntropie3(h, MVIObjFunc), LiteralObjectiveSearch(h, 2, MVIObjFunc, -1.0));
  }
}

TEST(ExhaustiveSearchDifferential, VarianceTwoThresholds) { CompareWithLiteral(Family::Variance, 2, kShort, 8); }
TEST(ExhaustiveSearchDifferential, VarianceThreeThresholds) { CompareWithLiteral(Family::Variance, 3, kShort, 5); }
TEST(ExhaustiveSearchDifferential, VarianceFourThresholds) { CompareWithLiteral(Family::Variance, 4, kShortForFour, 3); }
TEST(ExhaustiveSearchDifferential, EntropyTwoThresholds) { CompareWithLiteral(Family::Entropy, 2, kShort, 8); }
TEST(ExhaustiveSearchDifferential, EntropyThreeThresholds) { CompareWithLiteral(Family::Entropy, 3, kShort, 5); }
TEST(ExhaustiveSearchDifferential, EntropyFourThresholds) { CompareWithLiteral(Family::Entropy, 4, kShortForFour, 3); }
TEST(ExhaustiveSearchDifferential, FuzzyTwoThresholds) { CompareWithLiteral(Family::Fuzzy, 2, kShort, 8); }
TEST(ExhaustiveSearchDifferential, FuzzyThreeThresholds) { CompareWithLiteral(Family::Fuzzy, 3, kShort, 5); }
TEST(ExhaustiveSearchDifferential, FuzzyFourThresholds) { CompareWithLiteral(Family::Fuzzy, 4, kShortForFour, 3); }
