#include "clustering/kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clustering/automatic_class_count.h"
#include "criteria/uniformity.h"
#include "clustering/test_histograms.h"

namespace {

using Thresholds = std::vector<unsigned char>;

struct FixedCase {
  const char* name;
  std::vector<std::int64_t> histogram;
  unsigned char k;
  std::vector<double> centres;
  Thresholds thresholds;
};

TEST(Kmeans, FixedClassCount) {
  const FixedCase cases[] = {
      {"one class: the weighted mean", SparseHistogram({{10, 1}, {20, 3}}), 1, {17.5}, {}},
      {"two levels", SparseHistogram({{10, 5}, {200, 5}}), 2, {10, 200}, {105}},
      {"a light level joins the heavy one", SparseHistogram({{0, 1000}, {10, 1}, {250, 1000}}), 2,
       {10.0 / 1001.0, 250}, {126}},
      {"midpoint 75.5 rounds up", SparseHistogram({{50, 1}, {101, 1}}), 2, {50, 101}, {76}},
      // Level 50 starts nearer centre 2 (66), leaving centre 1 empty at 33.
      {"integral midpoint", SparseHistogram({{50, 1}, {100, 1}}), 2, {50, 100}, {75}},
      // Starting centres 8 and 16: level 12 is as far from both and joins centre 1.
      {"equal distances join the lower centre", SparseHistogram({{12, 2}, {13, 3}, {25, 1}}), 2, {12.6, 25}, {19}},
      // Starting centres 63, 127, 191: the middle cluster never gets a level.
      {"an empty cluster keeps its centre", SparseHistogram({{0, 1}, {1, 1}, {2, 1}, {255, 1}}), 3, {1, 127, 255},
       {64, 191}},
      {"no occupied level", std::vector<std::int64_t>(256, 0), 3, {0, 0, 0}, {0, 0}},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KmeansCentres(c.histogram, c.k), c.centres);
    EXPECT_EQ(Kmeans(c.histogram, 0, c.k), c.thresholds);
    EXPECT_EQ(Kmeans(c.histogram, 200, c.k), c.thresholds) << "the maximum is ignored for a fixed count";
  }
}

TEST(Kmeans, MoreClassesThanOccupiedLevels) {
  // A class count of 255 on three levels: most centres start on the same
  // levels and stay empty, and every threshold stays a valid grey level.
  const auto histogram = SparseHistogram({{3, 7}, {90, 2}, {200, 4}});
  const Thresholds thresholds = Kmeans(histogram, 255, 255);
  EXPECT_EQ(thresholds.size(), 254u);
  for (double centre : KmeansCentres(histogram, 255)) EXPECT_TRUE(std::isfinite(centre));
}

TEST(Kmeans, AutomaticClassCountKeepsTheMostUniformList) {
  const auto histogram = NoisyMultiPhaseHistogram(4, 7);
  Thresholds best;
  double bestUniformity = 0.0;
  for (unsigned char k = 2; k <= 8; ++k) {
    const Thresholds list = Kmeans(histogram, 0, k);
    const double u = Uniformite(histogram, std::span<const unsigned char>(list));
    if (k == 2 || u > bestUniformity) {
      best = list;
      bestUniformity = u;
    }
  }
  EXPECT_EQ(Kmeans(histogram, 8, 0), best);
  EXPECT_EQ(Kmeans(histogram, 2, 0), Kmeans(histogram, 0, 2)) << "a maximum of 2 tries k = 2 only";
}

TEST(Kmeans, AutomaticWithAMaximumBelowTwoGivesNoThreshold) {
  const auto histogram = SparseHistogram({{10, 5}, {200, 5}, {220, 1}});
  EXPECT_EQ(Kmeans(histogram, 0, 0), Thresholds{});
  EXPECT_EQ(Kmeans(histogram, 1, 0), Thresholds{});
}

TEST(MostUniformThresholds, SmallestCountWinsTiesAndNaNNeverWins) {
  // A last threshold of 255 adds no boundary, so (105) and (105, 255) make
  // the same classes and the same uniformity.
  const auto histogram = SparseHistogram({{10, 5}, {200, 5}, {230, 5}});
  auto lists = [](std::vector<Thresholds> byCount) {
    return [byCount](int k) { return byCount[k - 2]; };
  };
  ASSERT_EQ(Uniformite(histogram, std::span<const unsigned char>(Thresholds{105})),
            Uniformite(histogram, std::span<const unsigned char>(Thresholds{105, 255})));
  EXPECT_EQ(MostUniformThresholds(histogram, 3, lists({{105}, {105, 255}})), Thresholds{105});
  // A strictly more uniform later list replaces the first.
  const Thresholds better{105, 215};
  ASSERT_GT(Uniformite(histogram, std::span<const unsigned char>(better)),
            Uniformite(histogram, std::span<const unsigned char>(Thresholds{50})));
  EXPECT_EQ(MostUniformThresholds(histogram, 3, lists({{50}, better})), better);
  // A level strictly inside an empty class gives NaN: it never replaces the
  // best, and a NaN for k = 2 keeps the list of k = 2.
  const Thresholds empty{20, 30};
  ASSERT_TRUE(std::isnan(Uniformite(histogram, std::span<const unsigned char>(empty))));
  EXPECT_EQ(MostUniformThresholds(histogram, 3, lists({{105}, empty})), Thresholds{105});
  EXPECT_EQ(MostUniformThresholds(histogram, 3, lists({empty, {105}})), empty);
  EXPECT_EQ(MostUniformThresholds(histogram, 1, lists({})), Thresholds{});
}

}  // namespace
