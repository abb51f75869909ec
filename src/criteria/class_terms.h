// The contribution of one class [a, c) to the running sums of the entropy and
// fuzzy-entropy objectives, in their exact operation order. Shared by the
// objectives and by the searches that must reproduce their values bit for bit.
#pragma once

#include <cmath>

#include "criteria/threshold_shapes.h"

// Adds the entropy terms of the occupied levels of [a, c), class weight W, to
// the running entropy E. A class whose weight is not positive adds nothing.
inline double AddClassEntropy(WeightHistogram h, int a, int c, double W, double E) {
  if (!(W > 0.0)) return E;
  for (int i = a; i < c; ++i) {
    if (!(h[i] > 0.0)) continue;
    const double q = h[i] / W;
    E = E - std::log(q) * q;
  }
  return E;
}

// Fuzzy term of level x in a class of mean m; false when its membership is 1
// and the level adds nothing.
inline bool FuzzyTerm(double x, double m, double& term) {
  const double mu = 1.0 / (std::fabs(x - m) * 0.5 + 1.0);
  if (mu >= 1.0) return false;
  term = std::log(1.0 - mu) * (1.0 - x) + std::log(mu) * x;
  return true;
}

// Adds the fuzzy terms of every level of [a, c), class weight W and grey-level
// sum M, to the running sum S. A class whose weight is not positive adds nothing.
inline double AddClassFuzzy(int a, int c, double W, double M, double S) {
  if (!(W > 0.0)) return S;
  const double m = M / W;
  for (int i = a; i < c; ++i) {
    double term;
    if (FuzzyTerm(static_cast<double>(i), m, term)) S = S - term;
  }
  return S;
}
