#include "criteria/uniformity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<std::int64_t> Flat() { return std::vector<std::int64_t>(256, 1); }

std::vector<std::int64_t> TwoLevels() {
  std::vector<std::int64_t> histo(256, 0);
  histo[10] = 5;
  histo[200] = 5;
  return histo;
}

double U(const std::vector<std::int64_t>& histo, std::vector<int> thresholds) {
  return Uniformite(CountHistogram(histo), std::span<const int>(thresholds));
}

}  // namespace

TEST(Uniformite, WorkedValues) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> histo;
    std::vector<int> thresholds;
    double expected;
  };
  const std::vector<Case> cases = {
      // S = 625955 over R = 190, N = 10, one threshold.
      {"two levels, 105", TwoLevels(), {105}, 1.0 - 625955.0 / (190.0 * 10.0 * 190.0) * 2.0},
      {"flat, 128", Flat(), {128}, 0.9584967320},
      {"flat, 85 170", Flat(), {85, 170}, 0.9631127451},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(U(c.histo, c.thresholds), c.expected, 5e-11) << c.name;
  }
  EXPECT_NEAR(U(TwoLevels(), {105}), -2.4678947368, 5e-11);
}

TEST(Uniformite, EmptyListOrTinyHistogramIsZero) {
  EXPECT_EQ(U(Flat(), {}), 0.0);
  EXPECT_EQ(U({3, 4}, {1}), 0.0);
  EXPECT_EQ(U({}, {1}), 0.0);
}

TEST(Uniformite, ThresholdsReducedToEightBits) {
  const std::vector<std::int64_t> flat = Flat();
  // 256 is 0 and -1 is 255: neither adds a boundary, so only 128 splits.
  EXPECT_EQ(U(flat, {256, 128, -1}), U(flat, {0, 128, 255}));
  EXPECT_EQ(U(flat, {300}), U(flat, {44}));
  // A threshold at 0 or 255 lowers the class factor like a missing one.
  EXPECT_EQ(U(flat, {0, 128}), U(flat, {128, 255}));
  EXPECT_EQ(U(flat, {0}), 1.0);
}

TEST(Uniformite, TopLevelCountsOnlyInTotalAndExtremes) {
  std::vector<std::int64_t> histo = TwoLevels();
  histo[255] = 10;
  // N = 20, gmax = 255; the classes and their means are unchanged.
  const double S = 625955.0;
  EXPECT_EQ(U(histo, {105}), 1.0 - (S / ((245.0 * 20.0) * 245.0)) * 2.0);
}

TEST(Uniformite, DegenerateInputGivesIeeeResults) {
  // An empty interval from descending thresholds adds nothing to the spread.
  const std::vector<std::int64_t> flat = Flat();
  EXPECT_FALSE(std::isnan(U(flat, {170, 85})));
  // A non-empty class without counts has a 0/0 mean.
  EXPECT_TRUE(std::isnan(U(TwoLevels(), {50, 105})));
  // A single occupied level: R = 0.
  std::vector<std::int64_t> single(256, 0);
  single[40] = 7;
  EXPECT_FALSE(std::isfinite(U(single, {100})));
  EXPECT_TRUE(std::isnan(U(std::vector<std::int64_t>(256, 0), {100})));
}

TEST(Uniformite, ShortHistogramWithHighThresholdStaysInside) {
  // Classes reaching above a short histogram see no counts there.
  // Class [0, 200) has mean 2 and spread 2567900; [200, 3) is empty.
  const std::vector<std::int64_t> histo = {1, 2, 3, 4};
  EXPECT_NEAR(U(histo, {200}), 1.0 - 2567900.0 / 90.0 * 2.0, 1e-6);
}

TEST(Uniformite, EightBitFormEqualsWideForm) {
  const std::vector<std::int64_t> flat = Flat();
  const std::vector<unsigned char> narrow = {85, 170};
  EXPECT_EQ(Uniformite(CountHistogram(flat), std::span<const unsigned char>(narrow)), U(flat, {85, 170}));
  const std::vector<unsigned char> zeros = {40, 0, 0};
  const std::vector<std::int64_t> two = TwoLevels();
  const double wide = U(two, {40, 0, 0});
  const double eight = Uniformite(CountHistogram(two), std::span<const unsigned char>(zeros));
  EXPECT_TRUE(wide == eight || (std::isnan(wide) && std::isnan(eight)));
  EXPECT_EQ(Uniformite(CountHistogram(flat), std::span<const unsigned char>()), 0.0);
}
