// Automatic class count shared by the clustering criteria: the threshold list
// of highest uniformity over the class counts 2 .. maximum.
#pragma once

#include <algorithm>
#include <atomic>
#include <span>
#include <vector>

#include "criteria/threshold_shapes.h"
#include "criteria/uniformity.h"
#include "platform/threads.h"

// `thresholdsFor(k)` gives the 8-bit list for k classes. A later count
// replaces the best only with a strictly greater uniformity, so the smallest
// count wins ties and NaN never wins (a NaN for k = 2 keeps k = 2). A maximum
// below 2 leaves no candidate: the result is empty.
template <class ThresholdsFor>
std::vector<unsigned char> MostUniformThresholds(CountHistogram histogram, unsigned char maximum,
                                                 ThresholdsFor thresholdsFor) {
  std::vector<unsigned char> best;
  double bestUniformity = 0.0;
  for (int k = 2; k <= maximum; ++k) {
    std::vector<unsigned char> candidate = thresholdsFor(k);
    const double uniformity = Uniformite(histogram, std::span<const unsigned char>(candidate));
    if (k == 2 || uniformity > bestUniformity) {
      best = std::move(candidate);
      bestUniformity = uniformity;
    }
  }
  return best;
}

// The same choice with the lists computed on up to `threads` threads first:
// each count's list is a pure function of the count, so ranking the computed
// lists in increasing count gives exactly the sequential result. The largest
// counts, which take longest, are handed out first.
template <class ThresholdsFor>
std::vector<unsigned char> MostUniformThresholdsOnThreads(CountHistogram histogram, unsigned char maximum,
                                                          ThresholdsFor thresholdsFor, int threads) {
  const int counts = maximum - 1;  // 2 .. maximum
  if (threads <= 1 || counts <= 1) return MostUniformThresholds(histogram, maximum, thresholdsFor);
  std::vector<std::vector<unsigned char>> lists(static_cast<std::size_t>(maximum) + 1);
  std::atomic<int> next{maximum};
  RunOnThreads(std::min(threads, counts), [&](int) {
    for (int k = next--; k >= 2; k = next--) lists[static_cast<std::size_t>(k)] = thresholdsFor(k);
  });
  return MostUniformThresholds(histogram, maximum, [&](int k) { return std::move(lists[static_cast<std::size_t>(k)]); });
}
