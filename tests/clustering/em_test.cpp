#include "clustering/em.h"

#include <gtest/gtest.h>

#include <vector>

#include "clustering/test_histograms.h"

namespace {

using Thresholds = std::vector<unsigned char>;

TEST(EMPreparation, SmoothsFourOrMoreOccupiedLevelsAndNormalises) {
  // Counts 3, 1, 1, 1 on four levels, unoccupied levels between them skipped.
  const EMPoints smoothed = EMPreparation(SparseHistogram({{5, 3}, {9, 1}, {40, 1}, {41, 1}}));
  EXPECT_EQ(smoothed.ind, (std::vector<double>{5, 9, 40, 41}));
  EXPECT_EQ(smoothed.h, (std::vector<double>{3.0 / 34, 7.0 / 34, 12.0 / 34, 12.0 / 34}));

  const EMPoints raw = EMPreparation(SparseHistogram({{10, 3}, {200, 1}}));
  EXPECT_EQ(raw.ind, (std::vector<double>{10, 200}));
  EXPECT_EQ(raw.h, (std::vector<double>{0.75, 0.25}));
}

TEST(EMFit, TwoLevelsConvergeOnTheirOwnLevels) {
  const EMPoints points = EMPreparation(SparseHistogram({{10, 3}, {200, 1}}));
  const EMModel start = EMInitialModel(points.ind, 2);
  EXPECT_EQ(start.m, (std::vector<double>{67, 134}));
  EXPECT_EQ(start.v, (std::vector<double>{201, 201}));
  EXPECT_EQ(start.w, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(EMVarianceFloor(points.ind), 0.19);

  const EMModel fit = EMFit(points.h, points.ind, 2);
  EXPECT_EQ(fit.iterations, 2);
  EXPECT_NEAR(fit.m[0], 11, 1e-9);
  EXPECT_NEAR(fit.m[1], 201, 1e-9);
  EXPECT_NEAR(fit.v[0], 0.19, 1e-9);
  EXPECT_NEAR(fit.v[1], 0.19, 1e-9);
  EXPECT_NEAR(fit.w[0], (0.75 + 0.001) / 1.002, 1e-12);
  EXPECT_NEAR(fit.w[1], (0.25 + 0.001) / 1.002, 1e-12);

  // Between the levels both densities underflow and class 0 holds on until
  // the density of class 1 first turns positive.
  EXPECT_EQ(EMPr(points.h, points.ind, 2), Thresholds{184});
  EXPECT_EQ(EM(SparseHistogram({{10, 3}, {200, 1}}), 2, 2), Thresholds{184});
}

TEST(EMFit, EveryLevelOccupied) {
  std::vector<double> ind;
  for (int g = 0; g < 256; ++g) ind.push_back(g);
  EXPECT_EQ(EMVarianceFloor(ind), 0.001);
  const EMModel start = EMInitialModel(ind, 2);
  EXPECT_EQ(start.m, (std::vector<double>{256.0 / 3, 512.0 / 3}));
}

struct RepairCase {
  const char* name;
  std::vector<int> label;
  std::vector<int> secondBest;
  int K;
  std::vector<int> repaired;
};

TEST(EMRepairLabels, LeadingRunIrregularStepsTrailingRun) {
  const RepairCase cases[] = {
      {"regular labels stay", {0, 0, 1, 1, 2}, {1, 1, 0, 0, 1}, 3, {0, 0, 1, 1, 2}},
      // The step 0 -> 2 is irregular: both positions labelled 2 take their
      // second-best class, and the run is not examined again.
      {"step over a class", {0, 0, 2, 2, 1}, {1, 1, 1, 0, 0}, 3, {0, 0, 1, 0, 2}},
      {"step down", {0, 1, 1, 0, 2}, {1, 0, 0, 1, 1}, 3, {0, 1, 1, 1, 2}},
      // After a repaired run the next position is compared with its new last label.
      {"check goes on after the run", {0, 2, 2, 3, 3}, {1, 1, 1, 2, 1}, 4, {0, 1, 1, 2, 3}},
      {"leading run becomes class 0", {2, 2, 1, 1, 2}, {0, 0, 0, 0, 0}, 3, {0, 0, 1, 1, 2}},
      {"leading run then an irregular step", {1, 1, 3, 3}, {0, 0, 2, 1}, 4, {0, 0, 2, 3}},
      {"one non-zero class everywhere", {1, 1, 1, 1}, {0, 0, 0, 0}, 3, {0, 2, 2, 2}},
      {"trailing run spares position 0", {0, 0, 0}, {1, 1, 1}, 3, {0, 2, 2}},
      {"single position", {1}, {0}, 3, {2}},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> label = c.label;
    EMRepairLabels(label, c.secondBest, c.K);
    EXPECT_EQ(label, c.repaired);
  }
}

TEST(EMStepThresholds, KMinusOneEntriesThenZeros) {
  struct Case {
    std::vector<int> label;
    int xmin;
    int K;
    Thresholds thresholds;
  };
  const Case cases[] = {
      {{0, 0, 1, 1, 2}, 10, 3, {12, 14}},
      {{0, 0, 1, 1, 1, 2}, 10, 4, {12, 15, 0}},   // two steps for four classes
      {{0, 2, 2, 2}, 100, 3, {101, 0}},           // one step, a zero after it
      {{0, 1, 0, 1, 0, 1}, 0, 3, {1, 3}},         // further steps are ignored
      {{0}, 7, 3, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(EMStepThresholds(c.label, c.xmin, c.K), c.thresholds);
}

TEST(EM, ResultAlwaysHasOneEntryFewerThanTheClassCount) {
  // Two groups of levels fitted with four classes step up twice only.
  const auto histogram = SparseHistogram({{1, 1}, {126, 5}, {186, 5}});
  EXPECT_EQ(EM(histogram, 4, 4), (Thresholds{115, 138, 0}));
  for (unsigned char K : {2, 3, 5, 9}) EXPECT_EQ(EM(histogram, K, K).size(), K - 1u);
}

TEST(EM, SingleOrNoOccupiedLevelGivesZeros) {
  const auto histogram = SparseHistogram({{77, 1000}});
  EXPECT_EQ(EM(histogram, 3, 3), (Thresholds{0, 0}));
  EXPECT_EQ(EM(histogram, 5, 0), (Thresholds{0})) << "NaN uniformities keep the two-class result";
  // An empty volume has no occupied level at all.
  const std::vector<std::int64_t> empty(256, 0);
  EXPECT_EQ(EM(empty, 4, 4), (Thresholds{0, 0, 0}));
  EXPECT_EQ(EM(empty, 4, 0), (Thresholds{0}));
}

TEST(EM, AutomaticClassCount) {
  const auto histogram = NoisyMultiPhaseHistogram(3, 11);
  EXPECT_EQ(EM(histogram, 2, 0), EM(histogram, 9, 2)) << "a maximum of 2 tries K = 2 only";
  EXPECT_EQ(EM(histogram, 1, 0), Thresholds{});
  const Thresholds chosen = EM(histogram, 6, 0);
  bool found = false;
  for (unsigned char K = 2; K <= 6; ++K) found = found || EM(histogram, K, K) == chosen;
  EXPECT_TRUE(found);
}

}  // namespace
