// Per-class sums shared by the threshold criteria, in the exact summation
// order the criteria are defined with: ascending levels, starting from 0.0.
#pragma once

#include <cstdint>
#include <vector>

#include "criteria/threshold_shapes.h"

// Weight of the levels [a, c) and of their grey levels (sum of i * h[i]).
struct ClassSums {
  double W = 0.0;
  double S = 0.0;
};

inline ClassSums SumClass(WeightHistogram h, int a, int c) {
  ClassSums sums;
  for (int i = a; i < c; ++i) {
    sums.W += h[i];
    sums.S += static_cast<double>(i) * h[i];
  }
  return sums;
}

// Weight of the levels [a, c) alone, the same value as SumClass(h, a, c).W.
inline double ClassWeight(WeightHistogram h, int a, int c) {
  double W = 0.0;
  for (int i = a; i < c; ++i) W += h[i];
  return W;
}

// For every start t in [0, end), the sums over [t, end), each formed from 0.0
// in ascending order, exactly as a fresh sum from t would be. One sweep adds
// level i to every start t <= i; a level of weight 0 changes no sum and is
// passed over.
inline void SumsFromEveryStart(WeightHistogram h, int end, std::vector<double>& W, std::vector<double>& S) {
  W.assign(static_cast<std::size_t>(end > 0 ? end : 0), 0.0);
  S.assign(W.size(), 0.0);
  for (int i = 0; i < end; ++i) {
    const double weight = h[i];
    if (weight == 0.0) continue;
    const double moment = static_cast<double>(i) * weight;
    double* w = W.data();
    double* s = S.data();
    for (int t = 0; t <= i; ++t) {
      w[t] += weight;
      s[t] += moment;
    }
  }
}

// Contribution of a class of weight W and grey-level sum S to the
// between-class variance of a histogram normalised from total count T with
// mean level mu: (d * d) * (W / T), d the distance of the class mean to mu.
inline double VarianceClassTerm(double W, double S, double mu, double T) {
  const double m = W > 0.0 ? S / W : S;
  const double d = m - mu;
  return (d * d) * (W / T);
}

// Total count T and grey-level sum G of a count histogram, each count (and
// each product i * count) as a double, added in ascending order.
struct CountTotals {
  double T = 0.0;
  double G = 0.0;
};

inline CountTotals Totals(CountHistogram counts) {
  CountTotals totals;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    totals.T += static_cast<double>(counts[i]);
    totals.G += static_cast<double>(i) * static_cast<double>(counts[i]);
  }
  return totals;
}

// Total of a count histogram (each count as a double, ascending) and the
// normalised histogram; empty when the total is 0.
inline std::vector<double> Normalise(CountHistogram counts) {
  double T = 0.0;
  for (std::int64_t c : counts) T += static_cast<double>(c);
  if (T == 0.0) return {};
  std::vector<double> p(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) p[i] = static_cast<double>(counts[i]) / T;
  return p;
}
