// The library's k-means and EM against their plain transcriptions, on many
// random histograms: results must be identical.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "clustering/clustering_reference.h"
#include "clustering/em.h"
#include "clustering/kmeans.h"
#include "clustering/test_histograms.h"

namespace {

TEST(ClusteringReference, KmeansMatchesThePlainVersion) {
  std::mt19937 random(20261220);
  for (int trial = 0; trial < 400; ++trial) {
    const auto histogram = RandomHistogram(random);
    for (unsigned char k : {1, 2, 3, 4, 5, 7, 12, 40, 255})
      ASSERT_EQ(Kmeans(histogram, 0, k), reference::Kmeans(histogram, 0, k)) << "trial " << trial << " k " << +k;
    ASSERT_EQ(Kmeans(histogram, 8, 0), reference::Kmeans(histogram, 8, 0)) << "trial " << trial;
  }
}

TEST(ClusteringReference, EMMatchesThePlainVersion) {
  std::mt19937 random(1220);
  for (int trial = 0; trial < 80; ++trial) {
    const auto histogram = RandomHistogram(random);
    for (unsigned char K : {2, 3, 5, 17})
      ASSERT_EQ(EM(histogram, K, K), reference::EM(histogram, K, K)) << "trial " << trial << " K " << +K;
    ASSERT_EQ(EM(histogram, 6, 0), reference::EM(histogram, 6, 0)) << "trial " << trial;
  }
}

std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double value : values) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

void ExpectSameFit(const std::vector<double>& h, const std::vector<double>& ind, int K, const std::string& what) {
  const EMModel fit = EMFit(h, ind, K);
  const reference::EMFitted expected = reference::EMFit(h, ind, K);
  ASSERT_EQ(fit.iterations, expected.iterations) << what;
  ASSERT_EQ(Bits(fit.m), Bits(expected.m)) << what;
  ASSERT_EQ(Bits(fit.v), Bits(expected.v)) << what;
  ASSERT_EQ(Bits(fit.w), Bits(expected.w)) << what;
  const reference::EMLabels labels =
      reference::EMLabelling(fit.m, fit.v, fit.w, static_cast<int>(ind.front()), static_cast<int>(ind.back()));
  const EMScan scan = EMLabelling(fit, static_cast<int>(ind.front()), static_cast<int>(ind.back()));
  ASSERT_EQ(std::vector<double>(scan.label.begin(), scan.label.end()), labels.label) << what;
  ASSERT_EQ(std::vector<double>(scan.secondBest.begin(), scan.secondBest.end()), labels.second) << what;
}

// Fitted parameters bit for bit, and the labelling of the fit.
TEST(ClusteringReference, EMFitMatchesThePlainVersionBitForBit) {
  std::mt19937 random(51);
  for (int trial = 0; trial < 60; ++trial) {
    const EMPoints points = EMPreparation(RandomHistogram(random));
    if (points.ind.size() < 2) continue;
    for (int K : {2, 4, 9, 30})
      ExpectSameFit(points.h, points.ind, K, "trial " + std::to_string(trial) + " K " + std::to_string(K));
  }
  const EMPoints full = EMPreparation(NoisyMultiPhaseHistogram(4, 2026));
  for (int K : {2, 7, 64, 255}) ExpectSameFit(full.h, full.ind, K, "full histogram K " + std::to_string(K));
  const EMPoints sparse = EMPreparation(SparseHistogram({{3, 10}, {4, 900}, {90, 5}, {91, 7}, {250, 1}}));
  for (int K : {2, 5, 40, 255}) ExpectSameFit(sparse.h, sparse.ind, K, "sparse histogram K " + std::to_string(K));
}

// Weights that no histogram gives: zeros, infinities, NaN and negative values
// drive the updates into NaN and infinite parameters.
TEST(ClusteringReference, EMFitMatchesThePlainVersionOnOddWeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ind{2, 5, 6, 7, 30, 31, 200};
  const std::vector<std::vector<double>> weights = {
      {0, 0, 0, 0, 0, 0, 0},          {0.2, 0, 0, 0, 0, 0, 0.8},     {inf, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
      {0.1, nan, 0.1, 0.1, 0.1, 0.1, 0.1}, {-0.5, 0.5, 0.2, 0.2, 0.2, 0.2, 0.2}, {1e300, 1e300, 1, 1, 1, 1, 1e-300},
  };
  for (std::size_t c = 0; c < weights.size(); ++c)
    for (int K : {2, 3, 6}) ExpectSameFit(weights[c], ind, K, "weights " + std::to_string(c) + " K " + std::to_string(K));
}

// Equal classes tie everywhere; NaN, negative and infinite classes never win.
TEST(ClusteringReference, EMLabellingMatchesThePlainVersionOnOddModels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> m, v, w;
  };
  const Case cases[] = {
      {{30, 30, 30, 90}, {40, 40, 40, 40}, {0.2, 0.2, 0.2, 0.4}},
      {{30, 90, 30, 90}, {0.001, 40, 0.001, 40}, {0.25, 0.25, 0.25, 0.25}},
      {{nan, 30, inf, 60}, {4, nan, 4, -1}, {0.25, 0.25, 0.25, 0.25}},
      {{10, 50, 100}, {9, 9, 9}, {-0.3, nan, inf}},
      {{1e9, -1e9}, {1, 1}, {0.5, 0.5}},
  };
  for (const Case& c : cases)
    for (auto [xmin, xmax] : {std::pair{0, 255}, std::pair{20, 40}, std::pair{7, 7}}) {
      EMModel model;
      model.m = c.m;
      model.v = c.v;
      model.w = c.w;
      const EMScan scan = EMLabelling(model, xmin, xmax);
      const reference::EMLabels labels = reference::EMLabelling(c.m, c.v, c.w, xmin, xmax);
      ASSERT_EQ(std::vector<double>(scan.label.begin(), scan.label.end()), labels.label) << xmin << " " << c.m[0];
      ASSERT_EQ(std::vector<double>(scan.secondBest.begin(), scan.secondBest.end()), labels.second)
          << xmin << " " << c.m[0];
    }
}

TEST(ClusteringReference, EMLargeClassCountsMatchThePlainVersion) {
  const auto full = NoisyMultiPhaseHistogram(3, 77);
  for (unsigned char K : {100, 255}) ASSERT_EQ(EM(full, K, K), reference::EM(full, K, K)) << +K;
  std::mt19937 random(9);
  for (int trial = 0; trial < 6; ++trial) {
    const auto histogram = RandomHistogram(random);
    ASSERT_EQ(EM(histogram, 255, 255), reference::EM(histogram, 255, 255)) << "trial " << trial;
    ASSERT_EQ(EM(histogram, 24, 0), reference::EM(histogram, 24, 0)) << "trial " << trial;
  }
}

}  // namespace
