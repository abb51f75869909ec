// The "KMeans" and "EM" branches on a full 256-level histogram (a noisy
// mixture of four phases, every level occupied), fixed and automatic class
// counts, side by side with the plain transcriptions of the tests as the
// baseline. Budget: under 50 ms per branch call.
#include <benchmark/benchmark.h>

#include "../tests/clustering/clustering_reference.h"
#include "../tests/clustering/test_histograms.h"
#include "app/clustering_branch.h"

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
BENCHMARK(EMFixedBaseline)->Arg(2)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomatic)->Arg(10)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(EMAutomaticBaseline)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
