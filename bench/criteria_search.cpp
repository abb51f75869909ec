// Exhaustive multi-threshold searches on the histogram of a noisy multi-phase
// volume (every level occupied): the exact fast search next to the literal
// enumeration it reproduces, for MVI, Entropie and Entropie floue with 2, 3
// and 4 thresholds. The literal enumeration is timed on all 256 levels where
// it finishes in about a minute; otherwise it is timed on 128 levels and
// extrapolated to 256 by its cost per candidate and level (the literal cost
// is the number of candidates times the levels each one visits). Also the
// single-threshold criteria on slices, tabulated against literal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "criteria/entropy.h"
#include "criteria/exhaustive_search.h"
#include "criteria/exhaustive_search_literal.h"
#include "criteria/variance.h"
#include "support/histogram_samples.h"
#include "support/literal_criteria.h"

namespace {

// A 96^3 volume of four phases in slabs, blurred by Gaussian noise, with a
// sprinkle of uniformly random voxels; its 256-bin histogram, or the
// histogram of its grey levels squeezed onto `levels` bins.
std::vector<std::int64_t> PhaseHistogram(int levels) {
  std::mt19937_64 rng(2026);
  std::normal_distribution<double> noise(0.0, 14.0);
  std::uniform_int_distribution<int> any(0, 255);
  const double means[4] = {48.0, 105.0, 160.0, 215.0};
  const int side = 96;
  std::vector<std::int64_t> h(256, 0);
  for (int z = 0; z < side; ++z) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        int grey;
        if (rng() % 100 == 0) {
          grey = any(rng);
        } else {
          const int phase = (x / 24 + y / 48 + z / 32) % 4;
          grey = static_cast<int>(std::lround(means[phase] + noise(rng)));
          grey = grey < 0 ? 0 : grey > 255 ? 255 : grey;
        }
        ++h[static_cast<std::size_t>(grey)];
      }
    }
  }
  if (levels == 256) return h;
  std::vector<std::int64_t> squeezed(static_cast<std::size_t>(levels), 0);
  for (int i = 0; i < 256; ++i) squeezed[static_cast<std::size_t>(i * levels / 256)] += h[static_cast<std::size_t>(i)];
  return squeezed;
}

enum Family { kVariance, kEntropy, kFuzzy };
const char* const kFamilyNames[] = {"MVI", "Entropie", "Entropie floue"};

std::vector<int> FastSearch(int family, CountHistogram h, int K) {
  if (family == kVariance) return MVI(h, K);
  return FModeleEntropie(h, K, family == kEntropy ? EntropieObjFunc : EntropieFloueObjFunc);
}

std::vector<int> LiteralSearch(int family, CountHistogram h, int K) {
  if (family == kVariance) return LiteralVarianceSearch(h, K);
  return LiteralObjectiveSearch(h, K, family == kEntropy ? EntropieObjFunc : EntropieFloueObjFunc, K == 2 ? -1.0 : 0.0);
}

// Where the literal enumeration is timed on 256 levels (about a minute at most).
bool LiteralOnFullHistogram(int family, int K) { return K <= 3 || family == kVariance; }

double Candidates(int n, int K) {
  double c = 1.0;
  for (int k = 1; k <= K; ++k) c = c * (n + k - 1) / k;
  return c;
}

struct Timing {
  double seconds = 0.0;
  int levels = 256;
  std::vector<int> thresholds;
  bool agrees = true;  // the fast search finds the same thresholds on the same histogram
};
std::map<std::pair<int, int>, Timing> fast_times;
std::map<std::pair<int, int>, Timing> literal_times;

// Runs `search` for every iteration of the state; the mean time per run, the
// levels of h and the thresholds found.
Timing TimeSearch(benchmark::State& state, std::vector<int> (*search)(int, CountHistogram, int), int family,
                  const std::vector<std::int64_t>& h, int K) {
  Timing timing;
  timing.levels = static_cast<int>(h.size());
  std::int64_t runs = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    timing.thresholds = search(family, CountHistogram(h), K);
    benchmark::DoNotOptimize(timing.thresholds.data());
    ++runs;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  timing.seconds = seconds / static_cast<double>(runs);
  return timing;
}

void BM_Fast(benchmark::State& state) {
  const int family = static_cast<int>(state.range(0));
  const int K = static_cast<int>(state.range(1));
  fast_times[{family, K}] = TimeSearch(state, FastSearch, family, PhaseHistogram(256), K);
  state.SetLabel(kFamilyNames[family]);
}

void BM_Literal(benchmark::State& state) {
  const int family = static_cast<int>(state.range(0));
  const int K = static_cast<int>(state.range(1));
  const int levels = LiteralOnFullHistogram(family, K) ? 256 : 128;
  const std::vector<std::int64_t> h = PhaseHistogram(levels);
  Timing timing = TimeSearch(state, LiteralSearch, family, h, K);
  timing.agrees = FastSearch(family, CountHistogram(h), K) == timing.thresholds;
  literal_times[{family, K}] = timing;
  state.SetLabel(std::string(kFamilyNames[family]) + (levels == 256 ? "" : ", on 128 levels"));
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int family : {kVariance, kEntropy, kFuzzy}) {
    for (int K : {2, 3, 4}) b->Args({family, K});
  }
}

BENCHMARK(BM_Fast)->Apply(Arguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Literal)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(1);

// Single-threshold criteria, as the iterative scheme calls them on slices:
// the tabulated form next to the literal one (the objective called for every
// candidate; for MVI, both classes summed afresh per candidate). Range:
// criterion, slice length.

// The middle `length` levels of the normalised histogram.
std::vector<double> Slice(int length) { return samples::NormalisedSlice(PhaseHistogram(256), (256 - length) / 2, length); }

void SingleThreshold(benchmark::State& state, bool reference) {
  const int family = static_cast<int>(state.range(0));
  const std::vector<double> p = Slice(static_cast<int>(state.range(1)));
  const WeightHistogram h(p);
  for (auto _ : state) {
    int t;
    if (family == kVariance) {
      t = reference ? literal::MVI(h) : MVI(h);
    } else if (family == kEntropy) {
      t = reference ? literal::Entropie(h) : Entropie(h);
    } else {
      t = reference ? literal::EntropieFloue(h) : EntropieFloue(h);
    }
    benchmark::DoNotOptimize(t);
  }
  state.SetLabel(kFamilyNames[family]);
}

void BM_SingleFast(benchmark::State& state) { SingleThreshold(state, false); }
void BM_SingleLiteral(benchmark::State& state) { SingleThreshold(state, true); }

void SingleArguments(benchmark::internal::Benchmark* b) {
  for (int family : {kVariance, kEntropy, kFuzzy}) {
    for (int length : {32, 128, 256}) b->Args({family, length});
  }
}

BENCHMARK(BM_SingleFast)->Apply(SingleArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleLiteral)->Apply(SingleArguments)->Unit(benchmark::kMicrosecond);

std::string Join(const std::vector<int>& t) {
  std::string s;
  for (int v : t) {
    if (!s.empty()) s.push_back(' ');
    s.append(std::to_string(v));
  }
  return s;
}

void PrintSummary() {
  std::printf("\n%-15s %2s %12s %14s  %-44s %9s  %s\n", "criterion", "K", "fast (ms)", "literal (ms)", "literal measured on",
              "ratio", "thresholds (fast)");
  for (const auto& [key, fast] : fast_times) {
    const auto found = literal_times.find(key);
    if (found == literal_times.end()) continue;
    const Timing& literal = found->second;
    const int K = key.second;
    // Literal cost: candidates times the levels each candidate visits.
    const double scale = Candidates(256, K) * 256.0 / (Candidates(literal.levels, K) * literal.levels);
    const double literal_256 = literal.seconds * scale;
    const std::string how = literal.levels == 256 ? "256 levels" : "128 levels, extrapolated to 256";
    std::printf("%-15s %2d %12.3f %14.1f  %-44s %9.0f  %s\n", kFamilyNames[key.first], K, fast.seconds * 1e3,
                literal_256 * 1e3, how.c_str(), literal_256 / fast.seconds, Join(fast.thresholds).c_str());
    if (!literal.agrees) std::printf("  MISMATCH: literal thresholds %s\n", Join(literal.thresholds).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
