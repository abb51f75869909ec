#include "criteria/variance.h"

#include <vector>

#include "criteria/class_sums.h"

int MVI(WeightHistogram Histo) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0) return 0;
  // The lower class [0, t) is the running sum; the upper class [t, n) is
  // tabulated per start so that each keeps its own summation order.
  std::vector<double> w1;
  std::vector<double> s1;
  SumsFromEveryStart(Histo, n, w1, s1);
  double best = 0.0;
  int result = 0;
  double w0 = 0.0;
  double s0 = 0.0;
  for (int t = 0; t < n; ++t) {
    const double m0 = w0 > 0.0 ? s0 / w0 : s0;
    const double m1 = w1[t] > 0.0 ? s1[t] / w1[t] : s1[t];
    const double d = m0 - m1;
    const double v = ((w1[t] * w0) * d) * d;
    if (v > best) {
      best = v;
      result = t;
    }
    w0 += Histo[t];
    s0 += static_cast<double>(t) * Histo[t];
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
    const ClassSums sums = SumClass(Histo, B[k - 1], B[k]);
    const double m = sums.W > 0.0 ? sums.S / sums.W : sums.S;
    J = ((m - mu) * (m - mu)) * sums.W + J;
  }
  return J;
}
