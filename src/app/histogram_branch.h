// The branch of the pass for "MVI", "Entropie" and "Entropie floue": the
// threshold list from the scheme and class count that the parameters name.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/pass_parameters.h"

std::vector<int> HistogramCriterionThresholds(std::span<const std::int64_t> histogram, const PassParameters& parameters);
