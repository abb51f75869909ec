#include "app/histogram_branch.h"

// Placeholder until the histogram criteria are served.
std::vector<int> HistogramCriterionThresholds(std::span<const std::int64_t>, const PassParameters&) { return {}; }
