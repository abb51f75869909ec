// What the correctly rounded log and exp are checked against: MPFR's values
// rounded once to double (subnormal results to their own precision), the
// error of the quick and careful approximations measured at 256 bits, and the
// random arguments that cover both functions' whole ranges.
#pragma once

#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "criteria/correct_rounding.h"

namespace correct_rounding_test {

using Function = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

inline double MpfrRounded(Function f, double x) {
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t a, y;
  mpfr_inits2(53, a, y, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_subnormalize(y, f(y, a, MPFR_RNDN), MPFR_RNDN);
  const double result = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clears(a, y, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return result;
}

// |hi + lo - f(x) / 2^scale| in units of the claimed bound.
inline double ErrorInBounds(Function f, double x, const correct_rounding_detail::Approximation& a) {
  mpfr_t exact, approximation;
  mpfr_inits2(256, exact, approximation, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(approximation, x, MPFR_RNDN);
  f(exact, approximation, MPFR_RNDN);
  mpfr_mul_2si(exact, exact, -a.scale, MPFR_RNDN);
  mpfr_set_d(approximation, a.hi, MPFR_RNDN);
  mpfr_add_d(approximation, approximation, a.lo, MPFR_RNDN);
  mpfr_sub(approximation, approximation, exact, MPFR_RNDN);
  mpfr_div_d(approximation, approximation, a.bound, MPFR_RNDN);
  const double error = std::fabs(mpfr_get_d(approximation, MPFR_RNDN));
  mpfr_clears(exact, approximation, static_cast<mpfr_ptr>(nullptr));
  return error;
}

inline bool SameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

// The i-th argument of a run: positive doubles of every binade (subnormals
// included), values near 1 and in [1/2, 2).
inline double LogArgument(std::mt19937_64& rng, std::uint64_t i) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (i % 4) {
    case 0:
    case 1: {
      double x = 0.0;
      while (!(x > 0.0) || std::isinf(x)) x = std::bit_cast<double>(rng() >> 1);
      return x;
    }
    case 2:
      return 1.0 + (unit(rng) - 0.5) * 0x1p-6;
    default:
      return 0.5 + 1.5 * unit(rng);
  }
}

// Arguments over the whole range with a finite non-zero result, the
// subnormal results, and small arguments of every binade.
inline double ExpArgument(std::mt19937_64& rng, std::uint64_t i) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (i % 4) {
    case 0:
      return -746.0 + 1456.0 * unit(rng);
    case 1:
      return -745.2 + 37.2 * unit(rng);
    case 2: {
      const int exponent = static_cast<int>(rng() % 1076) - 1075;
      return std::ldexp((rng() & 1 ? -1.0 : 1.0) * (1.0 + unit(rng)), exponent);
    }
    default:
      return -2.0 + 4.0 * unit(rng);
  }
}

struct RunResult {
  std::uint64_t misrounded = 0;
  std::vector<double> first_misrounded;  // a few of them, for the message
  double worst_log = 0.0;                // the careful evaluations' largest errors, in bounds
  double worst_exp = 0.0;
  double worst_quick_log = 0.0;          // the same for the quick evaluations
  double worst_quick_exp = 0.0;
  std::uint64_t careful_log = 0;         // arguments the quick stage left to the careful one
  std::uint64_t careful_exp = 0;
  std::uint64_t slow_log = 0;            // arguments the careful stage leaves to MPFR
  std::uint64_t slow_exp = 0;
};

// `count` arguments per function compared with MPFR, on up to 8 threads;
// every `check_every`-th argument also has its quick and careful
// approximations checked against their bounds (exp where its result is
// normal).
inline RunResult CompareWithMpfr(std::uint64_t count, std::uint64_t check_every, std::uint64_t seed) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  RunResult total;
  std::mutex lock;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      RunResult mine;
      std::mt19937_64 rng(seed + t);
      const auto misrounded = [&mine](double x) {
        if (++mine.misrounded <= 5) mine.first_misrounded.push_back(x);
      };
      for (std::uint64_t i = t; i < count; i += threads) {
        const bool check = i % check_every == 0;
        const double x = LogArgument(rng, i);
        if (!SameDouble(CorrectLog(x), MpfrRounded(mpfr_log, x))) misrounded(x);
        if (!correct_rounding_detail::QuickLog(x)) ++mine.careful_log;
        if (!correct_rounding_detail::CarefulLog(x)) ++mine.slow_log;
        if (check) {
          mine.worst_log = std::max(mine.worst_log, ErrorInBounds(mpfr_log, x, correct_rounding_detail::LogApproximation(x)));
          mine.worst_quick_log =
              std::max(mine.worst_quick_log, ErrorInBounds(mpfr_log, x, correct_rounding_detail::QuickLogApproximation(x)));
        }
        const double y = ExpArgument(rng, i);
        if (!SameDouble(CorrectExp(y), MpfrRounded(mpfr_exp, y))) misrounded(y);
        if (y > -745.2 && y < 709.79) {
          if (!correct_rounding_detail::QuickExp(y)) ++mine.careful_exp;
          if (!correct_rounding_detail::CarefulExp(y)) ++mine.slow_exp;
        }
        if (check && y > -708.0 && y < 709.7) {
          mine.worst_exp = std::max(mine.worst_exp, ErrorInBounds(mpfr_exp, y, correct_rounding_detail::ExpApproximation(y)));
          mine.worst_quick_exp =
              std::max(mine.worst_quick_exp, ErrorInBounds(mpfr_exp, y, correct_rounding_detail::QuickExpApproximation(y)));
        }
      }
      mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);  // MPFR's per-thread caches end with the thread
      const std::lock_guard<std::mutex> hold(lock);
      total.misrounded += mine.misrounded;
      total.first_misrounded.insert(total.first_misrounded.end(), mine.first_misrounded.begin(),
                                    mine.first_misrounded.end());
      total.worst_log = std::max(total.worst_log, mine.worst_log);
      total.worst_exp = std::max(total.worst_exp, mine.worst_exp);
      total.worst_quick_log = std::max(total.worst_quick_log, mine.worst_quick_log);
      total.worst_quick_exp = std::max(total.worst_quick_exp, mine.worst_quick_exp);
      total.careful_log += mine.careful_log;
      total.careful_exp += mine.careful_exp;
      total.slow_log += mine.slow_log;
      total.slow_exp += mine.slow_exp;
    });
  }
  for (std::thread& thread : pool) thread.join();
  return total;
}

}  // namespace correct_rounding_test
