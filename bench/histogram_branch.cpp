// Passes of the histogram branch ("MVI", "Entropie", "Entropie floue") on a
// full 256-level noisy multi-phase histogram, every level occupied. First a
// sweep times every pass once, for every criterion, scheme, nbclasse from 1 to
// 255 and both class-count modes, and prints the slowest of each group next
// to the time the same pass takes with the literal algorithms (literal count
// loop over every count, literal refinement with all its sweeps, criteria
// summed afresh for every candidate). Literal times that would take hours are
// extrapolated from measured parts, and the table says so. Then Google
// Benchmark times the named passes of the fast branch repeatedly.
//
// Options: --sweep-only, --no-sweep (benchmarks only); the usual
// --benchmark_* flags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/histogram_branch.h"
#include "criteria/entropy.h"
#include "criteria/recursive_dichotomy.h"
#include "criteria/uniformity.h"
#include "criteria/variance.h"
#include "support/histogram_samples.h"
#include "support/literal_criteria.h"
#include "support/literal_schemes.h"

namespace {

using Clock = std::chrono::steady_clock;
using Counts = std::vector<std::int64_t>;

const char* const kCriteria[] = {"MVI", "Entropie", "Entropie floue"};
const char* const kSchemes[] = {"iteratif", "classique", "dichotomie"};
constexpr double kBudget = 0.5;  // seconds per pass

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Seed 37 gave the slowest "Entropie floue" run of 40 seeds tried.
Counts BenchHistogram() {
  std::mt19937 random(37);
  Counts histo = samples::NoisyPhases(random);
  for (std::int64_t& c : histo) c = std::max<std::int64_t>(c, 1);
  return histo;
}

PassParameters Parameters(const std::string& Critere, const std::string& type, int nbclasse, bool automatic) {
  PassParameters parameters;
  parameters.Critere = Critere;
  parameters.type = type;
  parameters.nbclasse = nbclasse;
  parameters.nbclasseauto = automatic ? "true" : "false";
  return parameters;
}

// Thresholds for n in the fixed mode, n = nbclasse - 1 or 1.
int Count(int nbclasse) { return nbclasse > 2 ? nbclasse - 1 : 1; }

struct LiteralCriterion {
  ThresholdCriterion ms;
  ThresholdObjective ofms;
  CountThresholdCriterion sh;
};

LiteralCriterion LiteralFunctions(const std::string& Critere) {
  if (Critere == "MVI") return {&literal::MVI, &MVIObjFunc, &literal::MVI};
  if (Critere == "Entropie") return {&literal::Entropie, &EntropieObjFunc, &literal::Entropie};
  return {&literal::EntropieFloue, &EntropieFloueObjFunc, &literal::EntropieFloue};
}

// Time of the literal search for n thresholds, per scheme, from measured
// parts. `exact` is false when a part was extrapolated.
struct LiteralModel {
  // "iteratif": time of the start list and of every pass r of one literal run.
  std::vector<double> pass;  // pass[0] = start list
  bool passes_extrapolated = false;
  // "classique": time of the search for 1, 2, 3, 4 thresholds.
  double exhaustive[5] = {0, 0, 0, 0, 0};
  bool exhaustive_extrapolated[5] = {false, false, false, false, false};
  // "dichotomie": time at depth 1, 2, 3.
  double dichotomy[4] = {0, 0, 0, 0};
  double uniformity = 0.0;

  double Search(const std::string& type, int n, bool& extrapolated) const {
    if (type == "classique") {
      const int k = std::min(n, 4);
      extrapolated = extrapolated || exhaustive_extrapolated[k];
      return exhaustive[k];
    }
    if (type == "dichotomie") return dichotomy[n < 3 ? 1 : n < 7 ? 2 : 3];
    // n thresholds: the start list and passes 1 ... n - 1, or the refusal.
    double total = 0.0;
    const int passes = std::min<int>(n, static_cast<int>(pass.size()));
    for (int r = 0; r < passes; ++r) total += pass[static_cast<std::size_t>(r)];
    extrapolated = extrapolated || (passes_extrapolated && n > 1);
    return total;
  }

  double Pass(const std::string& type, int nbclasse, bool automatic, bool& extrapolated) const {
    const int L = Count(nbclasse);
    if (!automatic) return Search(type, L, extrapolated);
    double total = 0.0;
    for (int n = 1; n <= L; ++n) total += Search(type, n, extrapolated) + uniformity;
    return total;
  }
};

// Median time of five runs of `work`.
double MedianSeconds(const std::function<void()>& work) {
  std::vector<double> runs;
  for (int k = 0; k < 5; ++k) {
    const Clock::time_point start = Clock::now();
    work();
    runs.push_back(Seconds(start));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

// Measures the literal algorithms of one criterion on the histogram. The
// literal iterative run stops after `iterative_budget` seconds; the passes
// not run are taken as long as the mean of the last ten measured.
LiteralModel MeasureLiteral(const Counts& histo, const std::string& Critere, double iterative_budget,
                            double exhaustive_sample) {
  const LiteralCriterion f = LiteralFunctions(Critere);
  LiteralModel model;

  {
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 1000; ++k) {
      const std::vector<int> list = {30, 90, 150, 210};
      benchmark::DoNotOptimize(Uniformite(CountHistogram(histo), std::span<const int>(list)));
    }
    model.uniformity = Seconds(start) / 1000.0;
  }

  // One literal run to the largest count, timed pass by pass; the literal
  // search for n thresholds repeats its first n - 1 passes exactly.
  {
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    bool over_budget = false;
    struct Stop {};
    try {
      literal::LiteralScheme(histo, f.ms, f.ofms, 254, [&](int, const std::vector<int>&) {
        model.pass.push_back(Seconds(last));
        last = Clock::now();
        if (Seconds(start) > iterative_budget) throw Stop{};
      });
    } catch (const Stop&) {
      over_budget = true;
    }
    if (over_budget) {
      const std::size_t measured = model.pass.size();
      double recent = 0.0;
      const std::size_t from = measured > 10 ? measured - 10 : 1;
      for (std::size_t r = from; r < measured; ++r) recent += model.pass[r];
      recent /= static_cast<double>(measured - from);
      model.pass.resize(254, recent);
      model.passes_extrapolated = true;
    }
  }

  // Exhaustive searches: one threshold with the literal single-threshold
  // criterion; 2 to 4 by enumeration, scaled from a sample when larger.
  {
    model.exhaustive[1] = MedianSeconds([&] {
      if (Critere == "MVI") {
        benchmark::DoNotOptimize(literal::MVI(CountHistogram(histo)));
      } else {
        benchmark::DoNotOptimize(literal::FModeleEntropie(CountHistogram(histo), f.ofms));
      }
    });
    const ThresholdObjective objective = Critere == "MVI" ? nullptr : f.ofms;
    const double all[5] = {0, 0, 32896.0, 2829056.0, 183181376.0};
    for (int K = 2; K <= 4; ++K) {
      const std::int64_t sample = static_cast<std::int64_t>(std::min(all[K], exhaustive_sample));
      std::int64_t visited = 0;
      const Clock::time_point begin = Clock::now();
      benchmark::DoNotOptimize(literal::LiteralExhaustive(histo, K, objective, sample, &visited));
      const double elapsed = Seconds(begin);
      model.exhaustive[K] = elapsed * all[K] / static_cast<double>(visited);
      model.exhaustive_extrapolated[K] = static_cast<double>(visited) < all[K];
    }
  }

  for (int depth = 1; depth <= 3; ++depth) {
    model.dichotomy[depth] = MedianSeconds([&] { benchmark::DoNotOptimize(HistoSegRec(f.sh, CountHistogram(histo), depth)); });
  }
  return model;
}

std::string Human(double seconds) {
  char text[64];
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  } else if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  } else if (seconds < 3600.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 86400.0 * 3) {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f days", seconds / 86400.0);
  }
  return text;
}

int RunSweep(const Counts& histo) {
  struct Slowest {
    double seconds = 0.0;
    int nbclasse = 0;
  };
  std::map<std::string, Slowest> slowest;
  int over = 0, passes = 0;
  double overall = 0.0;
  std::string overall_name;
  const Clock::time_point sweep_start = Clock::now();
  for (const char* Critere : kCriteria) {
    for (const char* type : kSchemes) {
      for (bool automatic : {false, true}) {
        const std::string group = std::string(Critere) + " | " + type + " | " + (automatic ? "auto" : "fixed");
        for (int nbclasse = 1; nbclasse <= 255; ++nbclasse) {
          const PassParameters parameters = Parameters(Critere, type, nbclasse, automatic);
          const Clock::time_point start = Clock::now();
          benchmark::DoNotOptimize(HistogramCriterionThresholds(histo, parameters));
          const double seconds = Seconds(start);
          ++passes;
          if (seconds > kBudget) ++over;
          Slowest& s = slowest[group];
          if (seconds > s.seconds) s = {seconds, nbclasse};
          if (seconds > overall) {
            overall = seconds;
            overall_name = group + " | nbclasse " + std::to_string(nbclasse);
          }
        }
      }
    }
  }
  std::printf("Sweep: %d passes in %.1f s, %d over %.1f s; slowest %s: %s\n\n", passes, Seconds(sweep_start), over,
              kBudget, overall_name.c_str(), Human(overall).c_str());

  std::printf("Measuring the literal algorithms (iterative runs capped at 60 s each)...\n");
  std::map<std::string, LiteralModel> models;
  for (const char* Critere : kCriteria) models[Critere] = MeasureLiteral(histo, Critere, 60.0, 2e6);

  std::printf("\nThe slowest pass of each group, the fast branch beside the literal algorithms:\n");
  std::printf("%-40s %9s %11s %12s  %s\n", "pass (criterion | scheme | mode)", "nbclasse", "fast", "literal",
              "literal figure");
  // The fast column times the pass again: the median of five runs, since the
  // slowest single timing of a sweep includes any hiccup of the machine.
  auto row = [&](const std::string& Critere, const std::string& type, bool automatic, int nbclasse) {
    const PassParameters parameters = Parameters(Critere, type, nbclasse, automatic);
    const double fast = MedianSeconds([&] { benchmark::DoNotOptimize(HistogramCriterionThresholds(histo, parameters)); });
    bool extrapolated = false;
    const double literal_time = models[Critere].Pass(type, nbclasse, automatic, extrapolated);
    const std::string name = Critere + " | " + type + " | " + (automatic ? "auto" : "fixed");
    std::printf("%-40s %9d %11s %12s  %s\n", name.c_str(), nbclasse, Human(fast).c_str(), Human(literal_time).c_str(),
                extrapolated ? "extrapolated (sampled enumeration or passes)" : "sum of timed literal parts");
  };
  for (const char* Critere : kCriteria) {
    for (const char* type : kSchemes) {
      for (bool automatic : {false, true}) {
        const Slowest& s = slowest[std::string(Critere) + " | " + type + " | " + (automatic ? "auto" : "fixed")];
        row(Critere, type, automatic, s.nbclasse);
      }
    }
  }
  std::printf("\nNamed passes:\n");
  for (const char* Critere : kCriteria) {
    for (const auto& [type, nbclasse, automatic] :
         {std::tuple{"iteratif", 255, true}, std::tuple{"classique", 10, false}, std::tuple{"classique", 10, true}}) {
      row(Critere, type, automatic, nbclasse);
    }
  }
  std::printf("\nLiteral parts per criterion (one literal run each):\n");
  for (const char* Critere : kCriteria) {
    const LiteralModel& m = models[Critere];
    double passes_total = 0.0;
    for (double t : m.pass) passes_total += t;
    std::printf("  %-15s iterative run to 254 thresholds %s%s; exhaustive 1/2/3/4 thresholds %s / %s%s / %s%s / %s%s;"
                " dichotomy depth 1/2/3 %s / %s / %s\n",
                Critere, Human(passes_total).c_str(), m.passes_extrapolated ? " (extrapolated)" : "",
                Human(m.exhaustive[1]).c_str(), Human(m.exhaustive[2]).c_str(),
                m.exhaustive_extrapolated[2] ? "*" : "", Human(m.exhaustive[3]).c_str(),
                m.exhaustive_extrapolated[3] ? "*" : "", Human(m.exhaustive[4]).c_str(),
                m.exhaustive_extrapolated[4] ? "*" : "", Human(m.dichotomy[1]).c_str(), Human(m.dichotomy[2]).c_str(),
                Human(m.dichotomy[3]).c_str());
  }
  std::printf("  (* scaled from the first 2,000,000 candidates of the enumeration)\n\n");
  return over == 0 ? 0 : 1;
}

const Counts& Histogram() {
  static const Counts histo = BenchHistogram();
  return histo;
}

void Pass(benchmark::State& state, const char* Critere, const char* type, int nbclasse, bool automatic) {
  const PassParameters parameters = Parameters(Critere, type, nbclasse, automatic);
  for (auto _ : state) benchmark::DoNotOptimize(HistogramCriterionThresholds(Histogram(), parameters));
}

void RegisterPasses() {
  for (const char* Critere : kCriteria) {
    for (const auto& [type, nbclasse, automatic] :
         {std::tuple{"iteratif", 255, true}, std::tuple{"iteratif", 255, false}, std::tuple{"classique", 10, false},
          std::tuple{"classique", 10, true}, std::tuple{"dichotomie", 255, true}, std::tuple{"iteratif", 2147483647, true}}) {
      const std::string name = std::string("Pass/") + Critere + "/" + type + "/nbclasse:" + std::to_string(nbclasse) +
                               (automatic ? "/auto" : "/fixed");
      benchmark::RegisterBenchmark(name.c_str(), Pass, Critere, type, nbclasse, automatic)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool sweep = true, benchmarks = true;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sweep-only") == 0) {
      benchmarks = false;
    } else if (std::strcmp(argv[i], "--no-sweep") == 0) {
      sweep = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  int status = 0;
  if (sweep) status = RunSweep(Histogram());
  if (benchmarks) {
    RegisterPasses();
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return status;
}
