#include "criteria/threshold_shapes.h"

#include <algorithm>

std::vector<int> ClassBoundaries(ThresholdSet thresholds, int n) {
  std::vector<int> boundaries(thresholds.begin(), thresholds.end());
  std::sort(boundaries.begin(), boundaries.end());
  if (boundaries.empty()) return boundaries;
  if (boundaries.back() != n - 1) boundaries.push_back(n - 1);
  if (boundaries.front() != 0) boundaries.push_back(0);
  std::sort(boundaries.begin(), boundaries.end());
  return boundaries;
}
