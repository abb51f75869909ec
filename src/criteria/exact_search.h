// Exact fast forms of the exhaustive multi-threshold searches. Each returns
// the very thresholds of the literal enumeration (same scores bit for bit,
// same strict rule, same start value), found by branch and bound over the
// enumeration with rigorous bounds from per-class tables.
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

// Between-class variance search for K thresholds on the counts.
std::vector<int> ExactVarianceSearch(CountHistogram counts, int K);

// Searches with the entropy and the fuzzy-entropy objective for K thresholds
// on the normalised histogram p, from the best score `start`.
std::vector<int> ExactEntropySearch(WeightHistogram p, int K, double start);
std::vector<int> ExactFuzzySearch(WeightHistogram p, int K, double start);
