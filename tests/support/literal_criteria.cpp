#include "support/literal_criteria.h"

#include <cmath>
#include <vector>

namespace literal {
namespace {

// Normalised histogram; empty when the total count is 0.
std::vector<double> Normalise(CountHistogram counts) {
  double total = 0.0;
  for (std::int64_t c : counts) total += static_cast<double>(c);
  if (total == 0.0) return {};
  std::vector<double> p;
  p.reserve(counts.size());
  for (std::int64_t c : counts) p.push_back(static_cast<double>(c) / total);
  return p;
}

}  // namespace

int MVI(WeightHistogram Histo) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0) return 0;
  double best = 0.0;
  int result = 0;
  for (int t = 0; t < n; ++t) {
    double w0 = 0.0, s0 = 0.0, w1 = 0.0, s1 = 0.0;
    for (int i = 0; i < t; ++i) {
      w0 += Histo[i];
      s0 += static_cast<double>(i) * Histo[i];
    }
    for (int i = t; i < n; ++i) {
      w1 += Histo[i];
      s1 += static_cast<double>(i) * Histo[i];
    }
    const double m0 = w0 > 0 ? s0 / w0 : s0;
    const double m1 = w1 > 0 ? s1 / w1 : s1;
    const double d = m0 - m1;
    const double v = ((w1 * w0) * d) * d;
    if (v > best) {
      best = v;
      result = t;
    }
  }
  return result;
}

int MVI(CountHistogram _Histo) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return 0;
  return MVI(WeightHistogram(p));
}

double MVIObjFunc(WeightHistogram Histo, ThresholdSet _ind) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0 || _ind.empty()) return 0.0;
  const std::vector<int> B = ClassBoundaries(_ind, n);
  double mu = 0.0;
  for (int i = 0; i < n; ++i) mu += static_cast<double>(i) * Histo[i];
  double J = 0.0;
  for (std::size_t k = 1; k < B.size(); ++k) {
    double W = 0.0, S = 0.0;
    for (int i = B[k - 1]; i < B[k]; ++i) {
      W += Histo[i];
      S += static_cast<double>(i) * Histo[i];
    }
    const double m = W > 0 ? S / W : S;
    J = ((m - mu) * (m - mu)) * W + J;
  }
  return J;
}

double EntropieObjFunc(WeightHistogram Histo, ThresholdSet _ind) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0 || _ind.empty()) return 0.0;
  const std::vector<int> B = ClassBoundaries(_ind, n);
  double E = 0.0;
  for (std::size_t k = 1; k < B.size(); ++k) {
    const int a = B[k - 1], c = B[k];
    if (a >= c) continue;
    double W = 0.0;
    for (int i = a; i < c; ++i) W += Histo[i];
    if (!(W > 0)) continue;
    for (int i = a; i < c; ++i) {
      if (!(Histo[i] > 0)) continue;
      const double q = Histo[i] / W;
      E = E - std::log(q) * q;
    }
  }
  return E;
}

double EntropieFloueObjFunc(WeightHistogram Histo, ThresholdSet _ind) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0 || _ind.empty()) return 0.0;
  const std::vector<int> B = ClassBoundaries(_ind, n);
  double S = 0.0;
  for (std::size_t k = 1; k < B.size(); ++k) {
    const int a = B[k - 1], c = B[k];
    if (a >= c) continue;
    double W = 0.0, M = 0.0;
    for (int i = a; i < c; ++i) {
      W += Histo[i];
      M += static_cast<double>(i) * Histo[i];
    }
    if (!(W > 0)) continue;
    const double m = M / W;
    for (int i = a; i < c; ++i) {
      const double x = static_cast<double>(i);
      const double mu = 1.0 / (std::fabs(x - m) * 0.5 + 1.0);
      if (mu >= 1.0) continue;
      S = S - (std::log(1.0 - mu) * (1.0 - x) + std::log(mu) * x);
    }
  }
  if (S == 0.0) return 0.0;
  return 1.0 / S;
}

int FModeleEntropie(WeightHistogram Histo, ThresholdObjective ms) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0) return 0;
  double best = -1.0;
  int result = 0;
  int set[1] = {0};
  for (int t = 0; t < n; ++t) {
    set[0] = t;
    const double v = ms(Histo, ThresholdSet(set));
    if (v > best) {
      best = v;
      result = t;
    }
  }
  return result;
}

int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return 0;
  return FModeleEntropie(WeightHistogram(p), ms);
}

int Entropie(WeightHistogram Histo) { return FModeleEntropie(Histo, &EntropieObjFunc); }
int Entropie(CountHistogram Histo) { return FModeleEntropie(Histo, &EntropieObjFunc); }
int EntropieFloue(WeightHistogram Histo) { return FModeleEntropie(Histo, &EntropieFloueObjFunc); }
int EntropieFloue(CountHistogram Histo) { return FModeleEntropie(Histo, &EntropieFloueObjFunc); }

}  // namespace literal
