// Automatic EM over every class count 2 .. 255 against the plain version and
// the sequential loop: a few histograms, slow under the sanitizers.
#include <gtest/gtest.h>

#include <random>

#include "clustering/clustering_reference.h"
#include "clustering/em.h"
#include "clustering/test_histograms.h"

namespace {

TEST(EMAutomaticLarge, EveryClassCountUpTo255MatchesThePlainVersion) {
  const auto full = NoisyMultiPhaseHistogram(4, 2026);
  const auto threaded = EM(full, 255, 0);
  EXPECT_EQ(threaded, reference::EM(full, 255, 0));
  EXPECT_EQ(threaded, EM(full, 255, 0, 1));
  std::mt19937 random(255);
  for (int trial = 0; trial < 2; ++trial) {
    const auto histogram = RandomHistogram(random);
    EXPECT_EQ(EM(histogram, 255, 0), reference::EM(histogram, 255, 0)) << "trial " << trial;
    EXPECT_EQ(EM(histogram, 255, 0, 2), EM(histogram, 255, 0, 1)) << "trial " << trial;
  }
}

}  // namespace
