// The quick and careful evaluations use only IEEE double additions,
// subtractions and multiplications (the build forbids contraction), so they
// give the same bits everywhere; the slow path is MPFR's exact rounding.
// Where the processor has fused multiply-add, a second compilation forms some
// exact quantities with explicit fma calls: an fma is one correctly rounded
// operation, so it is as reproducible as a multiplication (what
// -ffp-contract=off forbids is the compiler fusing on its own), and each of
// those quantities is a function of exact values only, so both forms give the
// same approximations bit for bit. (Correct rounding alone makes the results
// the same; equal approximations also send the same arguments on to the next
// stage.)
//
// Rounding test: with y the exact value and |y - (hi + lo)| <= E, E below the
// bound e by more than the rounding of lo -+ e, the values hi + (lo - e) and
// hi + (lo + e) are rounded from below and above y; rounding is monotonic, so
// when they agree they are y rounded.
#include "criteria/correct_rounding.h"

#include <mpfr.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "criteria/correct_rounding_tables.h"

using namespace correct_rounding_tables;

namespace correct_rounding_detail {
namespace {

struct Pair {
  double hi;
  double lo;
};

// Knuth's two-sum: hi + lo = a + b exactly.
Pair TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same for |a| >= |b| (or a = 0).
Pair FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a with its last `bits` significand bits cleared: it keeps 53 - bits
// significant bits, so its product with a number of at most `bits` is exact.
double Truncated(double a, int bits) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) & ~((std::uint64_t{1} << bits) - 1));
}

// MPFR keeps constants and memory per thread until asked to free them; the
// criteria's threads come and go, so nothing is kept after a call.
void ReleaseThreadCaches() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }

// m c - 1 as the pair (its rounding, the exact rest), m in [1/2, 2) and c near
// 1/m with at most 20 significant bits. Split: c's products with m's halves
// (26 and 27 bits) are exact, and m_hi c - 1 is exact because m_hi c lies near
// 1. Fused: hi is m c - 1 rounded once; with p = m c rounded and p_rest its
// exact error, p - 1 is exact (p lies in [1/2, 2]) and so is (p - 1) - hi
// (within a factor of 2 of each other when |p - 1| >= 2^-51, and below that
// m c - 1, a multiple of 2^-73 under 2^-50, is a double, hi is it and the
// difference is -p_rest); the sum of the two is the exact rest, a double. The
// pair is a function of the exact m c - 1 alone: both give the same bits.
template <bool kFused>
[[gnu::always_inline]] inline Pair ReducedArgument(double m, double c) {
  if constexpr (kFused) {
    const double hi = __builtin_fma(m, c, -1.0);
    const double p = m * c;
    const double p_rest = __builtin_fma(m, c, -p);
    return {hi, ((p - 1.0) - hi) + p_rest};
  } else {
    const double m_hi = Truncated(m, 27);
    return TwoSum(m_hi * c - 1.0, (m - m_hi) * c);
  }
}

double PowerOfTwo(int e) {  // e in [-1022, 1023]
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

}  // namespace

// x = 2^e m with m in [sqrt(2)/2, sqrt(2)), and the interval of m (the first
// 8 fraction bits of x's significand; from kHalvedFrom on, m is halved into
// [sqrt(2)/2, 1)), rotated: entry 0 is interval kHalvedFrom.
struct LogReduction {
  int e;
  int rotated_interval;
  double m;
};

// x's bits minus those of 2^-1 times the first halved interval's start give e
// in the exponent field (borrowing one below that start) and the rotated
// interval in the next 8 bits; m is x with e taken out of its exponent
// (without a branch: the two cases alternate unpredictably in the criteria's
// arguments).
[[gnu::always_inline]] inline LogReduction ReducedLogArgument(double x) {
  constexpr std::uint64_t kStart = (std::uint64_t{1022} << 52) | (std::uint64_t{kHalvedFrom} << 44);
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int subnormal = 0;
  if (bits < (std::uint64_t{1} << 52)) {  // scaled by 2^52, exactly
    bits = std::bit_cast<std::uint64_t>(x * 0x1p52);
    subnormal = 52;
  }
  const std::uint64_t shifted = bits - kStart;
  const std::int64_t e = static_cast<std::int64_t>(shifted) >> 52;
  const double m = std::bit_cast<double>(bits - (static_cast<std::uint64_t>(e) << 52));
  return {static_cast<int>(e) - subnormal, static_cast<int>((shifted >> 44) & 0xFF), m};
}

// Quick log. With c the interval's factor of at most 9 bits, r = m c - 1 is
// a double (|r| <= 2^-8 and m c a multiple of 2^-61) and is formed exactly:
// by one fma, or as m_hi c - 1 (exact: m_hi c has 26 + 9 bits and lies near
// 1) plus (m - m_hi) c (exact), whose rounded sum is r itself. Then
//   ln x = e ln 2 - ln c + r + r^2 Q(r),  Q(r) = -1/2 + r/3 - ... - r^6/8
// e ln2_hi plus -ln c's leading part is exact (both on the grid of 2^-41,
// below 2^10); r is added to it exactly (a fast two-sum: the table's
// generator checks that |ln c| exceeds |r| by 2^-11 where c != 1, and
// e ln2_hi is 0 or larger than |ln c|); the rest goes into lo. The error:
// r^2 Q(r) within 2^-51.4 r^2 (Q's roundings, below 3 * 2^-54 with
// |Q| >= 0.498, with those of r^2 and of the product), the truncation
// (|r|^9 / 9) and Q's coefficients within 2^-59 r^2, the additions into lo
// and the rounding of lo -+ bound within 2^-52 r^2 + 2^-84 + 2^-105 |s|, and
// the tables and e ln2_lo within 2^-84 (none of the constant terms when
// e = 0 and c = 1, where s = r; elsewhere |s| >= 2^-11). Bound:
// 2^-50 r^2 + 2^-66 |s|.
template <bool kFused>
[[gnu::always_inline]] inline Approximation QuickLogApproximationIn(double x) {
  const LogReduction a = ReducedLogArgument(x);
  const double c = kQuickLogFactor[a.rotated_interval];
  double r;
  if constexpr (kFused) {
    r = __builtin_fma(a.m, c, -1.0);
  } else {
    const double m_hi = Truncated(a.m, 27);
    r = (m_hi * c - 1.0) + (a.m - m_hi) * c;
  }
  const double e = a.e;
  const double head = e * kLn2Hi + kQuickMinusLogFactor[a.rotated_interval][0];
  const Pair sum = FastTwoSum(head, r);
  const double t2 = r * r;
  const double q = ((-0.5 + r * (1.0 / 3)) + t2 * (-0.25 + r * 0.2)) +
                   (t2 * t2) * ((-1.0 / 6 + r * (1.0 / 7)) + t2 * -0.125);
  const double lo = (sum.lo + (e * kLn2Lo + kQuickMinusLogFactor[a.rotated_interval][1])) + t2 * q;
  return {sum.hi, lo, 0, 0x1p-50 * t2 + 0x1p-66 * std::fabs(sum.hi)};
}

// Careful log: c the interval's factor of 20 bits:
// r = m c - 1 is exact as a pair, |r| < 2^-8 (2^-9 but on the two intervals
// around 1, where c = 1), and
//   ln x = e ln 2 - ln c + ln(1 + r),  ln(1 + r) = r - r^2/2 + r^3 P(r)
// with P the series up to r^6/9 (truncation below 2^-75 |r|). e ln 2, -ln c,
// r and the leading part of -r^2/2 are added exactly (each partial sum is at
// least as large as the next term, so fast two-sums are exact); the error
// comes from r^3 P(r) (below 5 roundings, 2^-50.7, of a term below |r|^3/3),
// from the rest of r^2 (2^-78 r^2) and from the sum of the low parts: below
// 2^-68 |y| near 1 and 2^-70 |y| elsewhere (there |y| >= 2^-9 >= |r|).
template <bool kFused>
[[gnu::always_inline]] inline Approximation LogApproximationIn(double x) {
  const LogReduction reduced = ReducedLogArgument(x);
  const int e = reduced.e;
  const int interval = (reduced.rotated_interval + kHalvedFrom) % kLogIntervals;
  const double c = kLogFactor[interval];
  const Pair r = ReducedArgument<kFused>(reduced.m, c);

  // r^2 = t26^2 (exact) + (r + t26)(r - t26) + 2 r r.lo.
  const double t = r.hi;
  const double t26 = Truncated(t, 27);
  const double square_hi = t26 * t26;
  const double square_lo = (t + t26) * (t - t26) + 2.0 * t * r.lo;
  const double t2 = t * t;
  const double series = ((1.0 / 3 - 0.25 * t) + t2 * (0.2 - 1.0 / 6 * t)) +
                        (t2 * t2) * ((1.0 / 7 - 0.125 * t) + t2 * (1.0 / 9));
  const double cubic = (t * t2) * series;

  const Pair s1 = FastTwoSum(e * kLn2Hi, kMinusLogFactor[interval][0]);
  const Pair s2 = FastTwoSum(s1.hi, t);
  const Pair s3 = FastTwoSum(s2.hi, -0.5 * square_hi);
  const double lo = ((((s1.lo + s2.lo) + s3.lo) + (e * kLn2Lo + kMinusLogFactor[interval][1])) +
                     (r.lo - 0.5 * square_lo)) +
                    cubic;
  const Pair sum = FastTwoSum(s3.hi, lo);
  return {sum.hi, sum.lo, 0, kLogError * std::fabs(sum.hi)};
}

Approximation LogApproximation(double x) { return LogApproximationIn<false>(x); }

// x = (256 k2 + j) ln(2)/256 + r: kd = 256 k2 + j, and x - kd ln2_hi (exact).
struct ExpReduction {
  double kd;
  std::int64_t k;
  double r_hi;
};

// Adding and taking away 1.5 * 2^52 rounds a double below 2^51 to an integer,
// which the added value then holds in its low bits.
constexpr double kShifter = 0x1.8p52;

[[gnu::always_inline]] inline ExpReduction ReducedExpArgument(double x) {
  const double kd = (x * kInverseStep + kShifter) - kShifter;
  return {kd, static_cast<std::int64_t>(kd), x - kd * kStepHi};
}

// Quick exp: r = x - kd ln2/256 rounded once (|r| <= 2^-9.47, within
// 2^-53 |r| + 2^-78 of the exact reduced argument) and
//   e^x = 2^k2 2^(j/256) e^r,  e^r = 1 + p,  p = r + r^2 (1/2 + ... + r^3/120)
// with 2^(j/256) = T_hi + T_lo, hi = T_hi and lo = T_hi p + T_lo (1 + p).
// Relative to T_hi the error is below 2^-50.97 |r| + 2^-66.2: the reduced
// argument's rounding, those of p = r + r^2 (...), of T_hi p and of lo (each
// 2^-53 |r|, with |p| <= 1.003 |r|), the polynomial's roundings (2^-52 r^2),
// the truncation (|r|^6 / 720, below 2^-66.3) and the table (2^-78). With
// room for the rounding of lo -+ bound (2^-52.9 |r|), T_hi (2^-50 |r| +
// 2^-66) bounds it, and so does 2^-49 |r| + 2^-65 (T_hi < 2).
[[gnu::always_inline]] inline Approximation QuickExpApproximationIn(double x) {
  const ExpReduction d = ReducedExpArgument(x);
  const double r = d.r_hi - d.kd * kStepLo;
  const double t2 = r * r;
  const double p = r + t2 * ((0.5 + r * (1.0 / 6)) + t2 * (1.0 / 24 + r * (1.0 / 120)));
  const double* table = kExp2[d.k & 0xFF];
  const double lo = table[0] * p + (table[1] + table[1] * p);
  return {table[0], lo, static_cast<int>(d.k >> 8), 0x1p-49 * std::fabs(r) + 0x1p-65};
}

Approximation QuickExpApproximation(double x) { return QuickExpApproximationIn(x); }

// Careful exp: x = (256 k2 + j) ln(2)/256 + r with |r| <= ln(2)/512 (r exact as a pair to
// 2^-77) and
//   e^x = 2^k2 2^(j/256) e^r,  e^r = 1 + r + r^2 P(r)
// with P the series up to r^4/720 (truncation below 2^-78). The leading part
// of 2^(j/256) r is formed exactly, its rest to 2^-87; the error comes from
// r^2 P(r) (below 4 roundings, 2^-51, of a term below 2^-20), from the sums of
// the low parts and from the terms left out: below 2^-68.8 of the result, and
// 2^-68.6 with the rounding of lo -+ e.
template <bool kFused>
[[gnu::always_inline]] inline Approximation ExpApproximationIn(double x) {
  const ExpReduction d = ReducedExpArgument(x);
  const std::int64_t k = d.k;
  const Pair r = TwoSum(d.r_hi, -(d.kd * kStepLo));
  const double t = r.hi;
  const double t2 = t * t;
  const double series = (0.5 + 1.0 / 6 * t) + t2 * ((1.0 / 24 + 1.0 / 120 * t) + t2 * (1.0 / 720));
  const double square_part = t2 * series + r.lo;  // r r.lo < 2^-72 is left out
  const double* table = kExp2[k & 0xFF];
  // table[0] t = T26 t27 (exact: 26 + 27 bits) + the rest.
  const double T26 = Truncated(table[0], 27);
  const double t27 = Truncated(t, 26);
  const Pair head = FastTwoSum(table[0], T26 * t27);
  // T26 (t - t27) is exact (26 + 26 bits): fused with the sum, the same single
  // rounding of the same exact sum.
  const double product_rest = kFused ? __builtin_fma(T26, t - t27, (table[0] - T26) * t)
                                     : T26 * (t - t27) + (table[0] - T26) * t;
  // lo (below 2^-18 hi) is not added into hi: the rounding of lo -+ e is far
  // below the bound.
  const double lo = table[0] * square_part + (((head.lo + product_rest) + table[1]) + table[1] * t);
  return {head.hi, lo, static_cast<int>(k >> 8), kExpError * head.hi};
}

Approximation ExpApproximation(double x) { return ExpApproximationIn<false>(x); }

double SlowLog(double x) {
  mpfr_t a, y;
  mpfr_init2(a, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_log(y, a, MPFR_RNDN);
  const double result = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(y);
  ReleaseThreadCaches();
  return result;
}

// Subnormal results are rounded once, to their own precision, in the exponent
// range of double.
double SlowExp(double x) {
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t a, y;
  mpfr_init2(a, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  const int inexact = mpfr_exp(y, a, MPFR_RNDN);
  mpfr_subnormalize(y, inexact, MPFR_RNDN);
  const double result = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(y);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  ReleaseThreadCaches();
  return result;
}

}  // namespace correct_rounding_detail

using namespace correct_rounding_detail;

namespace {

// The fast paths' verdicts are doubles, NaN where the rounding test fails (a
// decided result is never NaN): an optional<double> returned from the hot
// path, its flag stored as a byte and reloaded as a word, stalled every call.
constexpr double kUndecided = std::numeric_limits<double>::quiet_NaN();

// Whether the bound decides hi + lo rounded to nearest, and then that value.
[[gnu::always_inline]] inline bool Decides(const Approximation& a, double& rounded) {
  rounded = a.hi + (a.lo - a.bound);
  return rounded == a.hi + (a.lo + a.bound);
}

// hi + lo rounded to nearest when the bound decides it.
[[gnu::always_inline]] inline double Rounded(const Approximation& a) {
  double rounded;
  return Decides(a, rounded) ? rounded : kUndecided;
}

// e^x below 2^-1021, where the results lie on the grid of 2^-1074: hi (with
// lo added in, so that |lo| is below half an ulp of hi) scaled is rounded once
// to that grid; the rest of the value (lo and the rounding of hi) then moves
// the result one step up or down when it is beyond half a step, and the
// result stands when the rest is farther from half a step than twice the
// bound (room for the rounding of lo into hi) and the rounding of the rest.
// The steps of 2^600 keep every intermediate a normal double.
double RoundedTiny(const Approximation& a) {
  const Pair v = FastTwoSum(a.hi, a.lo);
  const double grid = PowerOfTwo(-1074 - a.scale);  // 2^-1074 before scaling
  const double rounded = (v.hi * PowerOfTwo(a.scale + 600)) * 0x1p-600;
  const double back = (rounded * 0x1p600) * PowerOfTwo(-a.scale - 600);
  const double rest = (v.hi - back) + v.lo;
  const double margin = 2.0 * a.bound + grid * 0x1p-52;
  const double beyond_half = std::fabs(rest) - 0.5 * grid;
  if (!(std::fabs(beyond_half) > margin)) return kUndecided;
  if (beyond_half < 0.0) return rounded;
  const double step = std::numeric_limits<double>::denorm_min();
  return rest > 0.0 ? rounded + step : rounded - step;
}

#if defined(__x86_64__) || defined(__i386__)
#define FUSED_FORM [[gnu::target("fma")]]
bool ProcessorFuses() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}
#else
#define FUSED_FORM
bool ProcessorFuses() { return false; }
#endif

// Chosen once: a call pays one predictable branch. A call before this is
// initialised (from another file's static initialisation) sees false and takes
// the split form, with the same results.
const bool kFusedProducts = ProcessorFuses();

template <bool kFused>
[[gnu::always_inline]] inline double DecidedLog(double x) {
  return Rounded(LogApproximationIn<kFused>(x));
}

// 2^scale (hi + lo) rounded to nearest when the bound decides it.
[[gnu::always_inline]] inline double DecidedScaled(const Approximation& a) {
  if (a.scale <= -1022) return RoundedTiny(a);
  // A result that rounds above the largest double is +inf; NaN stays NaN.
  const double fast = Rounded(a);
  return a.scale > 1023 ? (fast * 0x1p1023) * PowerOfTwo(a.scale - 1023) : fast * PowerOfTwo(a.scale);
}

template <bool kFused>
[[gnu::always_inline]] inline double DecidedExp(double x) {
  return DecidedScaled(ExpApproximationIn<kFused>(x));
}

std::optional<double> Verdict(double decided) {
  if (decided != decided) return std::nullopt;
  return decided;
}

template <bool kFused>
[[gnu::always_inline]] inline double CarefulOrSlowLogIn(double x) {
  const double careful = DecidedLog<kFused>(x);
  return careful == careful ? careful : SlowLog(x);
}

template <bool kFused>
[[gnu::always_inline]] inline double CarefulOrSlowExpIn(double x) {
  const double careful = DecidedExp<kFused>(x);
  return careful == careful ? careful : SlowExp(x);
}

// The later stages, out of line: the quick stage stays a leaf function.
[[gnu::noinline]] double CarefulOrSlowLogSplit(double x) { return CarefulOrSlowLogIn<false>(x); }
[[gnu::noinline]] double CarefulOrSlowExpSplit(double x) { return CarefulOrSlowExpIn<false>(x); }
FUSED_FORM [[gnu::noinline]] double CarefulOrSlowLogFused(double x) { return CarefulOrSlowLogIn<true>(x); }
FUSED_FORM [[gnu::noinline]] double CarefulOrSlowExpFused(double x) { return CarefulOrSlowExpIn<true>(x); }

// ln x for the arguments outside the quick path: +-0, negative, +inf, NaN.
double LogOfSpecial(double x) {
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  return x > 0.0 ? x : std::numeric_limits<double>::quiet_NaN();
}

// Whether x is finite and above 0 (subnormals included), by one comparison.
bool IsPositiveFinite(double x) { return std::bit_cast<std::uint64_t>(x) - 1 < 0x7FEFFFFFFFFFFFFFull; }

template <bool kFused>
[[gnu::always_inline]] inline double CorrectLogIn(double x) {
  double rounded;
  if (Decides(QuickLogApproximationIn<kFused>(x), rounded)) return rounded;
  return kFused ? CarefulOrSlowLogFused(x) : CarefulOrSlowLogSplit(x);
}

FUSED_FORM double CorrectLogFused(double x) { return CorrectLogIn<true>(x); }

}  // namespace

namespace correct_rounding_detail {

bool FusedProductsAvailable() { return kFusedProducts; }

Approximation QuickLogApproximation(double x) { return QuickLogApproximationIn<false>(x); }
std::optional<double> QuickLog(double x) { return Verdict(Rounded(QuickLogApproximationIn<false>(x))); }
std::optional<double> QuickExp(double x) { return Verdict(DecidedScaled(QuickExpApproximationIn(x))); }

std::optional<double> CarefulLog(double x) { return Verdict(DecidedLog<false>(x)); }
std::optional<double> CarefulExp(double x) { return Verdict(DecidedExp<false>(x)); }

FUSED_FORM Approximation QuickLogApproximationFused(double x) { return QuickLogApproximationIn<true>(x); }
FUSED_FORM Approximation LogApproximationFused(double x) { return LogApproximationIn<true>(x); }
FUSED_FORM Approximation ExpApproximationFused(double x) { return ExpApproximationIn<true>(x); }
FUSED_FORM std::optional<double> CarefulLogFused(double x) { return Verdict(DecidedLog<true>(x)); }
FUSED_FORM std::optional<double> CarefulExpFused(double x) { return Verdict(DecidedExp<true>(x)); }

}  // namespace correct_rounding_detail

double CorrectLog(double x) {
  if (!IsPositiveFinite(x)) return LogOfSpecial(x);
  return kFusedProducts ? CorrectLogFused(x) : CorrectLogIn<false>(x);
}

namespace {

double CarefulOrSlowExp(double x) {
  return kFusedProducts ? CarefulOrSlowExpFused(x) : CarefulOrSlowExpSplit(x);
}

// e^x for |x| > 707 and NaN: overflow, underflow, and the results near them
// that need scaling with care.
[[gnu::noinline]] double ExpOfOutlying(double x) {
  if (x != x) return x + x;
  if (x > 709.79) return std::numeric_limits<double>::infinity();
  if (x < -745.2) return 0.0;
  const double quick = DecidedScaled(QuickExpApproximationIn(x));
  return quick == quick ? quick : CarefulOrSlowExp(x);
}

}  // namespace

// The quick stage of exp forms no product by fma: one form, and the choice
// only where the careful stage is needed. For |x| <= 707 the scale lies in
// [-1021, 1021] and hi in [1, 2): the result and its scaling are normal and
// exact.
double CorrectExp(double x) {
  if (!(std::fabs(x) <= 707.0)) return ExpOfOutlying(x);
  const Approximation a = QuickExpApproximationIn(x);
  double rounded;
  if (Decides(a, rounded)) return rounded * PowerOfTwo(a.scale);
  return CarefulOrSlowExp(x);
}

namespace {

#if defined(__x86_64__)
#define VECTOR_FORM [[gnu::target("avx2")]]

// a + b c, two roundings.
VECTOR_FORM inline __m256d Term(__m256d a, __m256d b, __m256d c) { return _mm256_add_pd(a, _mm256_mul_pd(b, c)); }

// The quick exp on four arguments, operation for operation the scalar one
// (so the same approximations); the lanes it does not decide, and those
// outside |x| <= 707, are done one by one.
VECTOR_FORM void ExpOfFour(const double* x, double* y) {
  const __m256d v = _mm256_loadu_pd(x);
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  const __m256d in_range = _mm256_cmp_pd(magnitude, _mm256_set1_pd(707.0), _CMP_LE_OQ);
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(kInverseStep)), _mm256_set1_pd(kShifter));
  const __m256d kd = _mm256_sub_pd(shifted, _mm256_set1_pd(kShifter));
  // kd in the low bits of the shifted value: k, its table index and its scale.
  const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_castpd_si256(_mm256_set1_pd(kShifter)));
  const __m256i index = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(0xFF)), 1);
  // k >> 8 in the low 32 bits of each lane (|k| < 2^19), plus the bias, moved
  // to the exponent field: the bits above it leave the lane.
  const __m256i power = _mm256_slli_epi64(_mm256_add_epi32(_mm256_srai_epi32(k, 8), _mm256_set1_epi64x(1023)), 52);
  const __m256d table_hi = _mm256_i64gather_pd(&kExp2[0][0], index, 8);
  const __m256d table_lo = _mm256_i64gather_pd(&kExp2[0][1], index, 8);
  const __m256d r_hi = _mm256_sub_pd(v, _mm256_mul_pd(kd, _mm256_set1_pd(kStepHi)));
  const __m256d r = _mm256_sub_pd(r_hi, _mm256_mul_pd(kd, _mm256_set1_pd(kStepLo)));
  const __m256d t2 = _mm256_mul_pd(r, r);
  const __m256d inner = Term(_mm256_set1_pd(1.0 / 24), r, _mm256_set1_pd(1.0 / 120));
  const __m256d series = Term(Term(_mm256_set1_pd(0.5), r, _mm256_set1_pd(1.0 / 6)), t2, inner);
  const __m256d p = Term(r, t2, series);
  const __m256d lo =
      _mm256_add_pd(_mm256_mul_pd(table_hi, p), _mm256_add_pd(table_lo, _mm256_mul_pd(table_lo, p)));
  const __m256d bound = Term(_mm256_set1_pd(0x1p-65), _mm256_set1_pd(0x1p-49), _mm256_andnot_pd(_mm256_set1_pd(-0.0), r));
  const __m256d below = _mm256_add_pd(table_hi, _mm256_sub_pd(lo, bound));
  const __m256d above = _mm256_add_pd(table_hi, _mm256_add_pd(lo, bound));
  const __m256d decided = _mm256_and_pd(_mm256_cmp_pd(below, above, _CMP_EQ_OQ), in_range);
  const int lanes = _mm256_movemask_pd(decided);
  double arguments[4];  // unaligned stores only: MinGW does not align the stack to 32 bytes
  _mm256_storeu_pd(arguments, v);
  _mm256_storeu_pd(y, _mm256_mul_pd(below, _mm256_castsi256_pd(power)));
  if (lanes == 0xF) return;
  for (int i = 0; i < 4; ++i) {
    if (!(lanes & (1 << i))) y[i] = CorrectExp(arguments[i]);
  }
}

VECTOR_FORM void ExpOfEachVector(const double* x, double* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) ExpOfFour(x + i, y + i);
  for (; i < n; ++i) y[i] = CorrectExp(x[i]);
}

bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool kFourAtATime = ProcessorHasAvx2();
#endif

}  // namespace

void CorrectExpOfEach(const double* x, double* y, std::size_t n) {
#if defined(__x86_64__)
  if (kFourAtATime) {
    ExpOfEachVector(x, y, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) y[i] = CorrectExp(x[i]);
}
