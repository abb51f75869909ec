// The worker's EM sources compiled once more, in a namespace of their own in
// which CorrectExp, CorrectExpOfEach and CorrectLog are the C library's exp
// and log: the headers of the clustering module are first read here, inside
// that namespace, so every name of the module is its own copy.
#include "baseline/em_with_libm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "criteria/correct_rounding.h"
#include "criteria/threshold_shapes.h"
#include "criteria/uniformity.h"
#include "platform/threads.h"

namespace with_libm {

inline double CorrectExp(double x) { return std::exp(x); }
inline double CorrectLog(double x) { return std::log(x); }
inline void CorrectExpOfEach(const double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}

#include "../../src/clustering/em_support.cpp"
#include "../../src/clustering/em_densities.cpp"
#include "../../src/clustering/em.cpp"

}  // namespace with_libm

std::vector<unsigned char> EMWithLibm(CountHistogram Histograme, unsigned char nbr_classes, unsigned char option,
                                      int threads) {
  return with_libm::EM(Histograme, nbr_classes, option, threads);
}
