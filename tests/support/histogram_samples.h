// Histograms that the criteria, scheme and branch tests share: the worked
// examples, seeded random families (sparse, clustered, noisy multi-phase) and
// seeded cases that stress the exact rules of the threshold criteria (ties,
// empty runs, very few occupied levels, huge counts).
#pragma once

#include <cstdint>
#include <random>
#include <string>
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

// Families of cases, each made from (n, seed).
enum class Kind { Random, Sparse, OneLevel, TwoLevels, Flat, Symmetric, Peak, Huge, Modes, Ends };
const std::vector<Kind>& AllKinds();
// A histogram of n levels of the given kind.
Counts Make(Kind kind, int n, std::uint64_t seed);
// "kind n=... seed=...", for failure messages.
std::string Describe(Kind kind, int n, std::uint64_t seed);
// The histogram of a noisy volume of a few phases, drawn voxel by voxel:
// Gaussian peaks over a floor of noise, every level occupied.
Counts SampledPhases(int n, std::uint64_t seed);

// Weights of a slice [first, first + length) of the normalised histogram, as
// the iterative scheme passes them: they need not sum to 1.
std::vector<double> NormalisedSlice(const Counts& h, int first, int length);
// The whole normalised histogram (zeros when the total is 0).
std::vector<double> Normalised(const Counts& h);

}  // namespace samples
