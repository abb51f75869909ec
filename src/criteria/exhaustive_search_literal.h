// The exhaustive multi-threshold searches exactly as defined: every
// non-decreasing tuple of thresholds in lexicographic order, each scored
// afresh, kept only when strictly better than the best so far. Slow (the
// reference for the exact fast searches, and the search for objectives that
// have no fast form).
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

// Between-class variance search for K thresholds (classes [0, t1) ... [tK, n)).
std::vector<int> LiteralVarianceSearch(CountHistogram counts, int K);

// Single-threshold between-class variance search on a weight histogram, both
// classes summed afresh for every candidate.
int LiteralVarianceThreshold(WeightHistogram h);

// Objective-driven search for K thresholds on the normalised histogram,
// starting from the best score `start`.
std::vector<int> LiteralObjectiveSearch(CountHistogram counts, int K, ThresholdObjective ms, double start);

// Calls visit(t) for every non-decreasing K-tuple of levels in [0, n), in
// lexicographic order (the last threshold varying fastest).
template <typename Visit>
void ForEachThresholdTuple(int n, int K, Visit visit) {
  if (n <= 0 || K <= 0) return;
  std::vector<int> t(static_cast<std::size_t>(K), 0);
  while (true) {
    visit(static_cast<const std::vector<int>&>(t));
    int j = K - 1;
    while (j >= 0 && t[static_cast<std::size_t>(j)] == n - 1) --j;
    if (j < 0) return;
    const int next = t[static_cast<std::size_t>(j)] + 1;
    for (int k = j; k < K; ++k) t[static_cast<std::size_t>(k)] = next;
  }
}
