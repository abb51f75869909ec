// The three function shapes through which threshold criteria are plugged into
// the search schemes, and the class boundary list that objectives share.
//
// Count histograms hold 64-bit counts (index = grey level); weight histograms
// hold non-negative doubles. A single threshold is the first level of the
// upper class, relative to index 0 of the histogram passed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

using WeightHistogram = std::span<const double>;
using CountHistogram = std::span<const std::int64_t>;
using ThresholdSet = std::span<const int>;

// Best single threshold of a weight histogram.
using ThresholdCriterion = int (*)(WeightHistogram Histo);
// Best single threshold of a count histogram.
using CountThresholdCriterion = int (*)(CountHistogram _Histo);
// Score of a whole threshold set on a weight histogram; larger is better.
using ThresholdObjective = double (*)(WeightHistogram Histo, ThresholdSet _ind);

// Class boundary list of a threshold set on n levels: the sorted thresholds,
// with n - 1 appended when the largest is not n - 1 and 0 when the smallest is
// not 0, sorted again. Classes are [B[k-1], B[k]).
std::vector<int> ClassBoundaries(ThresholdSet thresholds, int n);
