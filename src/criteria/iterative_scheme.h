// Iterative threshold refinement: thresholds added one at a time with a
// single-threshold criterion and refined against a threshold objective.
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

std::vector<int> SegHistoIteScheme(CountHistogram _Histo, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil);
std::vector<int> SegHistoIteScheme(WeightHistogram Histo, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil);
std::vector<int> IteModifSeuilScheme(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo, std::vector<int> ind);
