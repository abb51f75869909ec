// Recursive dichotomy: split the histogram with a single-threshold criterion,
// then each half, down to a depth; 1, 3 or 7 thresholds.
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

std::vector<int> HistoSegRec(CountThresholdCriterion sh, CountHistogram histo, int nivdec);
bool _HistoSegRec(CountThresholdCriterion sh, CountHistogram histo, std::vector<int>& res, int nivdec, int decalage);
