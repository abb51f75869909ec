// The library's k-means and EM against their plain transcriptions, on many
// random histograms: results must be identical.
#include <gtest/gtest.h>

#include <random>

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
    for (unsigned char K : {2, 3, 5})
      ASSERT_EQ(EM(histogram, K, K), reference::EM(histogram, K, K)) << "trial " << trial << " K " << +K;
    ASSERT_EQ(EM(histogram, 4, 0), reference::EM(histogram, 4, 0)) << "trial " << trial;
  }
}

}  // namespace
