// Natural logarithm and exponential of double, correctly rounded to nearest in
// every case: the criteria compute with these instead of the C library's, so
// that their results are one function of the histogram on every system,
// compiler and CPU. Three stages, each answering only when its rounding test
// shows that its proven error bound cannot change the rounded result: a quick
// evaluation in double with a correction term (decides all but about one
// argument in 100), a careful one in double-double (all but about one in
// 10^5 of the rest), and MPFR's correctly rounded value.
#pragma once

#include <cstddef>
#include <optional>

namespace correct_rounding_detail {

// An approximation 2^scale (hi + lo) of a result, with hi + lo within `bound`
// of the exact value divided by 2^scale.
struct Approximation {
  double hi = 0.0;
  double lo = 0.0;
  int scale = 0;
  double bound = 0.0;
};

// The careful evaluations' proven error bounds, relative to |hi|.
inline constexpr double kLogError = 0x1p-67;
inline constexpr double kExpError = 0x1p-68;

// The quick evaluations, for finite x > 0 (log) and x in [-745.2, 709.79]
// (exp); their bounds depend on the argument.
Approximation QuickLogApproximation(double x);
Approximation QuickExpApproximation(double x);
// Their results, when their rounding test decides them.
std::optional<double> QuickLog(double x);
std::optional<double> QuickExp(double x);

// The careful evaluations, for the same arguments.
Approximation LogApproximation(double x);
Approximation ExpApproximation(double x);

// The careful evaluations' results, when their rounding test decides them.
std::optional<double> CarefulLog(double x);
std::optional<double> CarefulExp(double x);

// Whether the processor has fused multiply-add, and the evaluations' second
// form for it (exact products by fma; the same bits as the forms above). Call
// the Fused forms only where FusedProductsAvailable().
bool FusedProductsAvailable();
Approximation QuickLogApproximationFused(double x);
Approximation LogApproximationFused(double x);
Approximation ExpApproximationFused(double x);
std::optional<double> CarefulLogFused(double x);
std::optional<double> CarefulExpFused(double x);

// The slow paths: MPFR's correctly rounded values.
double SlowLog(double x);
double SlowExp(double x);

}  // namespace correct_rounding_detail

// ln(x) rounded to nearest: -inf at ±0, NaN below 0 and for NaN, +inf at +inf,
// +0 at 1.
double CorrectLog(double x);

// e^x rounded to nearest, subnormal results included: +inf from above the
// overflow threshold (and at +inf), +0 from below the underflow threshold (and
// at -inf), NaN for NaN, exactly 1 at ±0.
double CorrectExp(double x);

// y[i] = CorrectExp(x[i]) for i < n, four at a time where the processor has
// AVX2 (the same results: each is the correctly rounded value). y may be x.
void CorrectExpOfEach(const double* x, double* y, std::size_t n);
