// The exhaustive threshold searches exactly as defined: every candidate (a
// single level, or a non-decreasing tuple of levels in lexicographic order)
// scored afresh and kept only when strictly better than the best so far. Slow
// (the reference for the fast searches, and the search for objectives that
// have no fast form).
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

// Between-class variance search for K thresholds (classes [0, t1) ... [tK, n)).
std::vector<int> LiteralVarianceSearch(CountHistogram counts, int K);

// Score of the candidate `t` in that search: on the normalised histogram `p`
// of total count T and mean level mu, every class summed afresh.
double LiteralVarianceScore(WeightHistogram p, double T, double mu, const std::vector<int>& t);

// Single-threshold search by an objective on a weight histogram: the set {t}
// for every t in [0, n), starting from the best score -1.0.
int LiteralObjectiveThreshold(WeightHistogram Histo, ThresholdObjective ms);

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
