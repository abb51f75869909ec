#include "criteria/entropy.h"

#include <vector>

#include "criteria/class_sums.h"
#include "criteria/class_terms.h"

double EntropieObjFunc(WeightHistogram Histo, ThresholdSet _ind) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0 || _ind.empty()) return 0.0;
  const std::vector<int> B = ClassBoundaries(_ind, n);
  double E = 0.0;
  for (std::size_t k = 1; k < B.size(); ++k) {
    const int a = B[k - 1];
    const int c = B[k];
    if (a >= c) continue;
    E = AddClassEntropy(Histo, a, c, SumClass(Histo, a, c).W, E);
  }
  return E;
}

double EntropieFloueObjFunc(WeightHistogram Histo, ThresholdSet _ind) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0 || _ind.empty()) return 0.0;
  const std::vector<int> B = ClassBoundaries(_ind, n);
  double S = 0.0;
  for (std::size_t k = 1; k < B.size(); ++k) {
    const int a = B[k - 1];
    const int c = B[k];
    if (a >= c) continue;
    const ClassSums sums = SumClass(Histo, a, c);
    S = AddClassFuzzy(a, c, sums.W, sums.S, S);
  }
  if (S == 0.0) return 0.0;
  return 1.0 / S;
}

namespace {

// Candidate t splits [0, n - 1) into [0, t) and [t, n - 1); candidates 0 and
// n - 1 both give the single class [0, n - 1), so n - 1 never beats 0.
// Each function below reproduces the objective's operations for every
// candidate without building threshold sets.

int BestEntropyThreshold(WeightHistogram h) {
  const int n = static_cast<int>(h.size());
  const int top = n - 1;
  std::vector<double> w1;
  std::vector<double> unused;
  SumsFromEveryStart(h, top, w1, unused);
  double best = -1.0;
  int result = 0;
  double w0 = 0.0;
  for (int t = 0; t < top; ++t) {
    // With level t - 1 empty, candidate t has the very classes (and sums) of
    // candidate t - 1, or of the single class when t is 1: never strictly better.
    const bool same_as_previous = t > 0 && h[t - 1] == 0.0;
    if (!same_as_previous) {
      const double v = t == 0 ? AddClassEntropy(h, 0, top, w1[0], 0.0)
                              : AddClassEntropy(h, t, top, w1[t], AddClassEntropy(h, 0, t, w0, 0.0));
      if (v > best) {
        best = v;
        result = t;
      }
    }
    w0 += h[t];
  }
  return result;
}

int BestFuzzyThreshold(WeightHistogram h) {
  const int n = static_cast<int>(h.size());
  const int top = n - 1;
  std::vector<double> w1;
  std::vector<double> m1;
  SumsFromEveryStart(h, top, w1, m1);
  double best = -1.0;
  int result = 0;
  double w0 = 0.0;
  double m0 = 0.0;
  for (int t = 0; t < top; ++t) {
    const double S = t == 0 ? AddClassFuzzy(0, top, w1[0], m1[0], 0.0)
                            : AddClassFuzzy(t, top, w1[t], m1[t], AddClassFuzzy(0, t, w0, m0, 0.0));
    const double v = S == 0.0 ? 0.0 : 1.0 / S;
    if (v > best) {
      best = v;
      result = t;
    }
    w0 += h[t];
    m0 += static_cast<double>(t) * h[t];
  }
  return result;
}

int LiteralBestThreshold(WeightHistogram Histo, ThresholdObjective ms) {
  const int n = static_cast<int>(Histo.size());
  double best = -1.0;
  int result = 0;
  int candidate[1] = {0};
  for (int t = 0; t < n; ++t) {
    candidate[0] = t;
    const double v = ms(Histo, ThresholdSet(candidate));
    if (v > best) {
      best = v;
      result = t;
    }
  }
  return result;
}

}  // namespace

int FModeleEntropie(WeightHistogram Histo, ThresholdObjective ms) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0) return 0;
  // On one level there is no class: every candidate scores 0.0 and 0 stays.
  if (n == 1) return LiteralBestThreshold(Histo, ms);
  if (ms == EntropieObjFunc) return BestEntropyThreshold(Histo);
  if (ms == EntropieFloueObjFunc) return BestFuzzyThreshold(Histo);
  return LiteralBestThreshold(Histo, ms);
}

int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return 0;
  return FModeleEntropie(WeightHistogram(p), ms);
}

int Entropie(WeightHistogram Histo) { return FModeleEntropie(Histo, EntropieObjFunc); }
int Entropie(CountHistogram Histo) { return FModeleEntropie(Histo, EntropieObjFunc); }
int EntropieFloue(WeightHistogram Histo) { return FModeleEntropie(Histo, EntropieFloueObjFunc); }
int EntropieFloue(CountHistogram Histo) { return FModeleEntropie(Histo, EntropieFloueObjFunc); }
