// The correctly rounded log and exp beside the C library's, on 4096 arguments
// per call: log of shares in (0, 1] (the entropy terms) and of values over
// the whole positive range; exp of density exponents in [-750, 0] (EM) and of
// [-20, 20], one at a time and (as EM takes them) four at a time. Goal: at
// most 1.5 times the C library's time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "criteria/correct_rounding.h"

namespace {

std::vector<double> Arguments(double low, double high, bool logarithmic) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(4096);
  for (double& v : values) v = logarithmic ? std::exp2(low + (high - low) * unit(rng)) : low + (high - low) * unit(rng);
  return values;
}

void Run(benchmark::State& state, double (*f)(double), const std::vector<double>& arguments) {
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : arguments) sum += f(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arguments.size()));
}

// The arrays' exponentials four at a time, as EM's density tables take them.
void RunEach(benchmark::State& state, const std::vector<double>& arguments) {
  std::vector<double> results(arguments.size());
  for (auto _ : state) {
    CorrectExpOfEach(arguments.data(), results.data(), arguments.size());
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arguments.size()));
}

double LibraryLog(double x) { return std::log(x); }
double LibraryExp(double x) { return std::exp(x); }

const std::vector<double> kShares = Arguments(-20.0, 0.0, true);
const std::vector<double> kPositive = Arguments(-1000.0, 1000.0, true);
const std::vector<double> kDensityExponents = Arguments(-750.0, 0.0, false);
const std::vector<double> kModerate = Arguments(-20.0, 20.0, false);

}  // namespace

BENCHMARK_CAPTURE(Run, log_shares, CorrectLog, kShares);
BENCHMARK_CAPTURE(Run, libm_log_shares, LibraryLog, kShares);
BENCHMARK_CAPTURE(Run, log_whole_range, CorrectLog, kPositive);
BENCHMARK_CAPTURE(Run, libm_log_whole_range, LibraryLog, kPositive);
BENCHMARK_CAPTURE(Run, exp_density_exponents, CorrectExp, kDensityExponents);
BENCHMARK_CAPTURE(RunEach, exp_of_each_density_exponents, kDensityExponents);
BENCHMARK_CAPTURE(Run, libm_exp_density_exponents, LibraryExp, kDensityExponents);
BENCHMARK_CAPTURE(Run, exp_moderate, CorrectExp, kModerate);
BENCHMARK_CAPTURE(RunEach, exp_of_each_moderate, kModerate);
BENCHMARK_CAPTURE(Run, libm_exp_moderate, LibraryExp, kModerate);

BENCHMARK_MAIN();
