// The search schemes and the class-count loop of the histogram branch exactly
// as first described: every refinement sweep up to L, slices copied, the
// search for every count run from scratch. The reference for the fast code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "criteria/threshold_shapes.h"

namespace literal {

std::vector<int> LiteralRefine(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo,
                               std::vector<int> ind);
// `after_pass`, when given, is called after the start list (with 0) and after
// every pass r (with r), with the thresholds found so far.
using PassObserver = std::function<void(int pass, const std::vector<int>& thresholds)>;
std::vector<int> LiteralScheme(CountHistogram counts, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil,
                               const PassObserver& after_pass = {});

// The literal exhaustive search for K thresholds (LiteralVarianceSearch when
// `ofms` is null, else LiteralObjectiveSearch with the start value -1.0 for
// K = 2, 0.0 above) stopped after `most_candidates` candidates, for timing a
// sample of it; `visited` receives their number.
std::vector<int> LiteralExhaustive(CountHistogram counts, int K, ThresholdObjective ofms,
                                   std::int64_t most_candidates, std::int64_t* visited = nullptr);

// The histogram branch with the literal count loop over every count and the
// literal iterative scheme, on the production criteria (checked against
// their own references elsewhere); "classique" and "dichotomie" call the
// production searches for each count.
std::vector<int> LiteralBranch(CountHistogram histogram, const std::string& Critere, const std::string& type,
                               int nbclasse, bool automatic);

}  // namespace literal
