#include "criteria/exhaustive_search_literal.h"

#include "criteria/class_sums.h"

double LiteralVarianceScore(WeightHistogram p, double T, double mu, const std::vector<int>& t) {
  const int n = static_cast<int>(p.size());
  const int K = static_cast<int>(t.size());
  double v = 0.0;
  for (int k = 0; k <= K; ++k) {
    const int a = k == 0 ? 0 : t[static_cast<std::size_t>(k - 1)];
    const int c = k == K ? n : t[static_cast<std::size_t>(k)];
    const ClassSums sums = SumClass(p, a, c);
    v = v + VarianceClassTerm(sums.W, sums.S, mu, T);
  }
  return v;
}

std::vector<int> LiteralVarianceSearch(CountHistogram counts, int K) {
  std::vector<int> result(static_cast<std::size_t>(K), 0);
  const int n = static_cast<int>(counts.size());
  const CountTotals totals = Totals(counts);
  const double T = totals.T;  // a plain variable: the lambda below captures it
  if (T == 0.0) return result;
  const double mu = totals.G / T;
  const std::vector<double> p = Normalise(counts);
  double best = 0.0;
  ForEachThresholdTuple(n, K, [&](const std::vector<int>& t) {
    const double v = LiteralVarianceScore(p, T, mu, t);
    if (v > best) {
      best = v;
      result = t;
    }
  });
  return result;
}

int LiteralObjectiveThreshold(WeightHistogram Histo, ThresholdObjective ms) {
  const int n = static_cast<int>(Histo.size());
  double best = -1.0;
  int result = 0;
  int candidate[1] = {0};
  for (int t = 0; t < n; ++t) {
    candidate[0] = t;
    const double v = ms(Histo, ThresholdSet(candidate));
    if (v > best) {
      best = v;
      result = t;
    }
  }
  return result;
}

std::vector<int> LiteralObjectiveSearch(CountHistogram counts, int K, ThresholdObjective ms, double start) {
  std::vector<int> result(static_cast<std::size_t>(K), 0);
  const std::vector<double> p = Normalise(counts);
  if (p.empty()) return result;
  const int n = static_cast<int>(p.size());
  double best = start;
  ForEachThresholdTuple(n, K, [&](const std::vector<int>& t) {
    const double v = ms(WeightHistogram(p), ThresholdSet(t));
    if (v > best) {
      best = v;
      result = t;
    }
  });
  return result;
}
