#include "clustering/em_densities.h"

#include <algorithm>
#include <cmath>

#include "clustering/em_support.h"
#include "criteria/correct_rounding.h"

namespace {

// Below the underflow argument the density is exp(...) * scale = +0.0 * scale,
// which is +0.0 exactly when the factor is finite and non-negative. The
// argument rises up to the mean and falls after it (each rounded step is
// monotone and the variance is positive), so the points where it is not below
// the threshold form one run around the mean.
bool HasRun(double mean, double variance, double scale) {
  return std::isfinite(mean) && variance > 0.0 && std::isfinite(scale) && scale >= 0.0;
}

// column[i] = CorrectExp(column[i]) * scale on [first, last): the arguments
// are gathered first so that the exponentials can be taken several at a time.
void ScaleExponentials(double* column, std::size_t first, std::size_t last, double scale) {
  CorrectExpOfEach(column + first, column + first, last - first);
  for (std::size_t i = first; i < last; ++i) column[i] *= scale;
}

void TabulateColumn(DensityColumns& table, std::size_t k, double mean, double variance, double scale,
                    std::span<const double> x1) {
  double* column = table.values.data() + k * table.points;
  const std::size_t N = table.points;
  if (!HasRun(mean, variance, scale)) {
    for (std::size_t i = 0; i < N; ++i) column[i] = DensityExponent(x1[i], mean, variance);
    ScaleExponentials(column, 0, N, scale);
    table.first[k] = 0;
    table.last[k] = N;
    return;
  }
  // First point at or above the mean: the argument peaks here or just before.
  const std::size_t peak = static_cast<std::size_t>(
      std::lower_bound(x1.begin(), x1.end(), mean, [](double x, double m) { return x + 1.0 < m; }) - x1.begin());
  std::size_t last = peak;
  for (; last < N; ++last) {
    const double argument = DensityExponent(x1[last], mean, variance);
    if (argument < kUnderflowArgument) break;
    column[last] = argument;
  }
  std::size_t first = peak;
  for (; first > 0; --first) {
    const double argument = DensityExponent(x1[first - 1], mean, variance);
    if (argument < kUnderflowArgument) break;
    column[first - 1] = argument;
  }
  ScaleExponentials(column, first, last, scale);
  std::fill(column, column + first, 0.0);
  std::fill(column + last, column + N, 0.0);
  table.first[k] = first;
  table.last[k] = last;
}

}  // namespace

void TabulateDensities(DensityColumns& table, std::span<const double> m1, std::span<const double> v1,
                       std::span<const double> g1, std::span<const double> x1) {
  table.points = x1.size();
  table.classes = m1.size();
  table.values.resize(table.points * table.classes);
  table.first.resize(table.classes);
  table.last.resize(table.classes);
  for (std::size_t k = 0; k < table.classes; ++k)
    TabulateColumn(table, k, m1[k], v1[k], DensityFactor(g1[k], v1[k]), x1);
}
