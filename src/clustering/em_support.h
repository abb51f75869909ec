// Small numeric helpers of the expectation-maximisation criterion: causal
// smoothing of a count sequence, the table of weighted Gaussian densities of
// every class at every point, and the index of the largest positive value.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

// Causal five-tap convolution: out[i] = sum over j = 0 .. min(i, 4) of
// kernel[j] * in[i - j], each kernel value widened to double, terms added in
// increasing j from 0.0. Same length as `in`; the output lags by two places
// for a symmetric kernel and is not normalised.
std::vector<double> convolve1D(std::span<const double> in, const std::array<float, 5>& kernel);

// Row-major table of weighted densities: one row per point, one column per class.
struct DensityTable {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<double> values;

  double operator()(std::size_t i, std::size_t k) const { return values[i * columns + k]; }
  std::span<const double> row(std::size_t i) const { return {values.data() + i * columns, columns}; }
};

// Entry (i, k) = exp((d * d * -0.5) / v1[k]) * (g1[k] / sqrt(v1[k] * 6.2832))
// with d = (x1[i] + 1.0) - m1[k]: a point x is evaluated at x + 1.
DensityTable distribution(std::span<const double> m1, std::span<const double> v1, std::span<const double> g1,
                          std::span<const double> x1);

// Position of the first occurrence of the largest value of `c` when that value
// is greater than 0.0, otherwise 0. NaN never wins.
double findind(std::span<const double> c);
