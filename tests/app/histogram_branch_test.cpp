#include "app/histogram_branch.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "support/histogram_samples.h"
#include "support/literal_schemes.h"

namespace {

using samples::Counts;

const char* const kCriteria[] = {"MVI", "Entropie", "Entropie floue"};
const char* const kSchemes[] = {"iteratif", "classique", "dichotomie"};

std::vector<int> Branch(const Counts& histo, const std::string& Critere, const std::string& type, int nbclasse,
                        bool automatic) {
  PassParameters parameters;
  parameters.Critere = Critere;
  parameters.type = type;
  parameters.nbclasse = nbclasse;
  parameters.nbclasseauto = automatic ? "true" : "false";
  return HistogramCriterionThresholds(histo, parameters);
}

}  // namespace

TEST(HistogramBranch, ThresholdCountsOfTheFixedMode) {
  std::mt19937 random(5);
  const Counts histo = samples::NoisyPhases(random);
  struct Row {
    int nbclasse;
    std::size_t iteratif, classique, dichotomie;
  };
  const Row rows[] = {{2, 1, 1, 1}, {3, 2, 2, 1},  {4, 3, 3, 3}, {5, 4, 4, 3},  {6, 5, 4, 3},
                      {8, 7, 4, 7}, {10, 9, 4, 7}, {0, 1, 1, 1}, {-5, 1, 1, 1}};
  for (const char* Critere : kCriteria) {
    for (const Row& row : rows) {
      EXPECT_EQ(Branch(histo, Critere, "iteratif", row.nbclasse, false).size(), row.iteratif) << Critere << row.nbclasse;
      EXPECT_EQ(Branch(histo, Critere, "classique", row.nbclasse, false).size(), row.classique) << Critere << row.nbclasse;
      EXPECT_EQ(Branch(histo, Critere, "dichotomie", row.nbclasse, false).size(), row.dichotomie)
          << Critere << row.nbclasse;
    }
  }
}

TEST(HistogramBranch, AnyOtherTypeIsIterative) {
  const Counts histo = samples::ThreeClusters();
  const std::vector<int> iterative = Branch(histo, "MVI", "iteratif", 4, false);
  EXPECT_EQ(iterative, (std::vector<int>{41, 42, 123}));
  for (const char* type : {"", "Classique", "Dichotomie", "exhaustif"}) {
    EXPECT_EQ(Branch(histo, "MVI", type, 4, false), iterative) << type;
  }
  EXPECT_EQ(Branch(histo, "MVI", "dichotomie", 4, false), (std::vector<int>{41, 42, 123}));
  EXPECT_EQ(Branch(histo, "MVI", "dichotomie", 8, false), (std::vector<int>{40, 41, 41, 42, 121, 123, 201}));
}

TEST(HistogramBranch, OnlyTheExactCriterionNamesMatch) {
  const Counts histo = samples::ThreeClusters();
  for (const char* Critere : {"mvi", "entropie", "Entropie Floue", "EntropieFloue", "KMeans", ""}) {
    EXPECT_TRUE(Branch(histo, Critere, "iteratif", 4, false).empty()) << Critere;
  }
}

TEST(HistogramBranch, SameAsLiteralCountLoop) {
  std::mt19937 random(31);
  std::uniform_int_distribution<int> length(3, 28);
  const int nbclasses[] = {-5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 40};
  for (int trial = 0; trial < 30; ++trial) {
    const Counts histo = samples::Random(random, length(random));
    for (const char* Critere : kCriteria) {
      for (const char* type : kSchemes) {
        for (int nbclasse : nbclasses) {
          // The literal loop repeats the four-threshold search for every count.
          if (std::string(type) == "classique" && nbclasse > 12) continue;
          for (bool automatic : {false, true}) {
            ASSERT_EQ(Branch(histo, Critere, type, nbclasse, automatic),
                      literal::LiteralBranch(histo, Critere, type, nbclasse, automatic))
                << Critere << " " << type << " nbclasse " << nbclasse << (automatic ? " auto" : " fixed") << " trial "
                << trial;
          }
        }
      }
    }
  }
}

TEST(HistogramBranch, AutomaticIterativeOnFullHistogramsMatchesLiteralLoop) {
  // 256 levels with few occupied ones, so the literal loop over every count
  // stays short.
  std::mt19937 random(77);
  std::uniform_int_distribution<int> level(0, 255);
  std::uniform_int_distribution<std::int64_t> count(1, 400);
  for (int trial = 0; trial < 3; ++trial) {
    Counts histo(256, 0);
    for (int k = 0; k < 10; ++k) histo[static_cast<std::size_t>(level(random))] = count(random);
    for (const char* Critere : kCriteria) {
      ASSERT_EQ(Branch(histo, Critere, "iteratif", 255, true), literal::LiteralBranch(histo, Critere, "iteratif", 255, true))
          << Critere << " trial " << trial;
    }
  }
}

TEST(HistogramBranch, LargestClassCountAnswersLikeTheLastUsefulOne) {
  std::mt19937 random(8);
  const Counts histo = samples::NoisyPhases(random, 40);
  const int most = std::numeric_limits<int>::max();
  for (const char* Critere : kCriteria) {
    EXPECT_EQ(Branch(histo, Critere, "iteratif", most, true), Branch(histo, Critere, "iteratif", 255, true)) << Critere;
    EXPECT_EQ(Branch(histo, Critere, "classique", most, true), Branch(histo, Critere, "classique", 5, true)) << Critere;
    EXPECT_EQ(Branch(histo, Critere, "dichotomie", most, true), Branch(histo, Critere, "dichotomie", 8, true))
        << Critere;
    // Fixed: far more thresholds than occupied levels gives none.
    EXPECT_TRUE(Branch(histo, Critere, "iteratif", most, false).empty()) << Critere;
    EXPECT_EQ(Branch(histo, Critere, "dichotomie", most, false).size(), 7u) << Critere;
  }
}

TEST(HistogramBranch, AutomaticModeCanKeepNothing) {
  // Two occupied levels: "iteratif" finds nothing for any count, rated 0.0.
  const Counts two = samples::AtLevels({10, 200}, {5, 5});
  EXPECT_TRUE(Branch(two, "MVI", "iteratif", 6, true).empty());
  // All zero: every rating is NaN and nothing is ever saved.
  EXPECT_TRUE(Branch(Counts(256, 0), "MVI", "dichotomie", 6, true).empty());
  EXPECT_EQ(Branch(Counts(256, 0), "MVI", "dichotomie", 6, false), (std::vector<int>{0, 0, 0}));
}
