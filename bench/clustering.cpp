// The "KMeans" and "EM" branches on a full 256-level histogram (a noisy
// mixture of four phases, every level occupied), fixed and automatic class
// counts, side by side with the plain transcriptions of the tests as the
// baseline. Budget: under 50 ms per branch call; automatic "EM" up to 255
// classes refits every count: on every core well under a second, on one
// thread seconds (one run of its baseline). A repeated pass with the same
// criterion parameters takes the kept list: the pass's first and repeated
// search side by side.
#include <benchmark/benchmark.h>

#include "../tests/clustering/clustering_reference.h"
#include "../tests/clustering/test_histograms.h"
#include "app/clustering_branch.h"
#include "app/threshold_cache.h"
#include "clustering/em.h"

namespace {

const std::vector<std::int64_t>& Histogram() {
  static const std::vector<std::int64_t> histogram = NoisyMultiPhaseHistogram(4, 2026);
  return histogram;
}

PassParameters Parameters(const char* Critere, int nbclasse, bool automatic) {
  PassParameters parameters;
  parameters.Critere = Critere;
  parameters.nbclasse = nbclasse;
  parameters.nbclasseauto = automatic ? "true" : "false";
  return parameters;
}

void Branch(benchmark::State& state, const char* Critere, bool automatic) {
  const PassParameters parameters = Parameters(Critere, static_cast<int>(state.range(0)), automatic);
  std::size_t thresholds = 0;
  for (auto _ : state) {
    auto result = ClusteringThresholds(Histogram(), parameters);
    thresholds = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["thresholds"] = static_cast<double>(thresholds);
}

void Baseline(benchmark::State& state, bool em, bool automatic) {
  const auto k = static_cast<unsigned char>(state.range(0));
  const unsigned char option = automatic ? 0 : k;
  std::size_t thresholds = 0;
  for (auto _ : state) {
    auto result = em ? reference::EM(Histogram(), k, option) : reference::Kmeans(Histogram(), k, option);
    thresholds = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["thresholds"] = static_cast<double>(thresholds);
}

// Automatic "EM" with every fit on the calling thread.
void EMAutomaticOneThread(benchmark::State& state) {
  const auto k = static_cast<unsigned char>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(EM(Histogram(), k, 0, 1));
}

// The search of a pass for automatic "EM": the first pass with these
// parameters computes, a repeated one finds the kept list.
void EMAutomaticPass(benchmark::State& state, bool repeated) {
  const PassParameters parameters = Parameters("EM", static_cast<int>(state.range(0)), true);
  if (repeated) ComputedCriterionThresholds(Histogram(), parameters);
  for (auto _ : state) {
    if (!repeated) {
      state.PauseTiming();
      PassThresholdCache().entries.clear();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ComputedCriterionThresholds(Histogram(), parameters));
  }
  state.counters["threads"] = AvailableThreads();
}
void EMAutomaticFirstPass(benchmark::State& state) { EMAutomaticPass(state, false); }
void EMAutomaticRepeatedPass(benchmark::State& state) { EMAutomaticPass(state, true); }

void KMeansFixed(benchmark::State& state) { Branch(state, "KMeans", false); }
void KMeansAutomatic(benchmark::State& state) { Branch(state, "KMeans", true); }
void EMFixed(benchmark::State& state) { Branch(state, "EM", false); }
void EMAutomatic(benchmark::State& state) { Branch(state, "EM", true); }
void KMeansFixedBaseline(benchmark::State& state) { Baseline(state, false, false); }
void KMeansAutomaticBaseline(benchmark::State& state) { Baseline(state, false, true); }
void EMFixedBaseline(benchmark::State& state) { Baseline(state, true, false); }
void EMAutomaticBaseline(benchmark::State& state) { Baseline(state, true, true); }

}  // namespace

BENCHMARK(KMeansFixed)->Arg(2)->Arg(4)->Arg(10)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(KMeansFixedBaseline)->Arg(2)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(KMeansAutomatic)->Arg(10)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(KMeansAutomaticBaseline)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(EMFixed)->Arg(2)->Arg(4)->Arg(10)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(EMFixedBaseline)->Arg(2)->Arg(4)->Arg(10)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomatic)->Arg(10)->Arg(255)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticBaseline)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticBaseline)->Arg(255)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticOneThread)->Arg(255)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticFirstPass)->Arg(255)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticRepeatedPass)->Arg(255)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
