// Histograms that the criteria and scheme tests share: the worked examples and
// seeded random families (sparse, clustered, noisy multi-phase).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace samples {

using Counts = std::vector<std::int64_t>;

// Counts 60, 100, 80 at 39-41, 50, 90, 40 at 120-122, 30, 70, 120 at 199-201.
Counts ThreeClusters();
// Count 1 at each of `levels` levels.
Counts Flat(int levels = 256);
// The given counts at the given levels of a 256-level histogram.
Counts AtLevels(std::vector<int> levels, std::vector<std::int64_t> counts);
// Noisy multi-phase histogram: a few Gaussian phases over a noise floor, so
// every one of the `levels` levels is occupied.
Counts NoisyPhases(std::mt19937& random, int levels = 256);
// Random histogram of `levels` levels from a family picked by `random`:
// sparse, clustered, noisy, with runs of empty levels, tiny counts.
Counts Random(std::mt19937& random, int levels);

}  // namespace samples
