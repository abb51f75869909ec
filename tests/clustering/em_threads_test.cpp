// Automatic EM with its fits on several threads against the sequential loop
// (one thread): the same list for every family of seeded histograms, every
// maximum class count tried and any number of threads, ties and NaN
// uniformities included.
#include <gtest/gtest.h>

#include "clustering/em.h"
#include "support/histogram_samples.h"

namespace {

TEST(EMThreads, AutomaticCountMatchesTheSequentialLoop) {
  const int many = AvailableThreads() + 3;
  for (samples::Kind kind : samples::AllKinds()) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      const samples::Counts histogram = samples::Make(kind, 256, seed);
      SCOPED_TRACE(samples::Describe(kind, 256, seed));
      for (unsigned char maximum : {1, 2, 3, 5, 16, 33}) {
        const std::vector<unsigned char> sequential = EM(histogram, maximum, 0, 1);
        for (int threads : {2, 3, many}) {
          EXPECT_EQ(EM(histogram, maximum, 0, threads), sequential)
              << "maximum " << int{maximum} << ", " << threads << " threads";
        }
      }
    }
  }
}

}  // namespace
