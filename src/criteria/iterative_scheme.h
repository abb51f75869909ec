// Iterative threshold refinement: thresholds added one at a time with a
// single-threshold criterion and refined against a threshold objective.
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

std::vector<int> SegHistoIteScheme(CountHistogram _Histo, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil);
std::vector<int> SegHistoIteScheme(WeightHistogram Histo, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil);
std::vector<int> IteModifSeuilScheme(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo, std::vector<int> ind);

// The results of SegHistoIteScheme for every count 1, 2, ..., nbseuil from a
// single run: the search for n thresholds performs exactly the first n - 1
// passes of the search for any larger count. Entry n - 1 holds the result for
// n. The run stops at the first count that yields no threshold, whose empty
// entry is the last one: every larger count yields none either.
std::vector<std::vector<int>> SegHistoIteSchemeCounts(CountHistogram _Histo, ThresholdCriterion ms,
                                                      ThresholdObjective ofms, int nbseuil);
