// Automatic class count shared by the clustering criteria: the threshold list
// of highest uniformity over the class counts 2 .. maximum.
#pragma once

#include <span>
#include <vector>

#include "criteria/threshold_shapes.h"
#include "criteria/uniformity.h"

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
