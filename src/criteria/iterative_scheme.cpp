#include "criteria/iterative_scheme.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

namespace {

std::vector<double> Normalise(CountHistogram counts) {
  double N = 0.0;
  for (std::int64_t c : counts) N += static_cast<double>(c);
  if (N == 0.0) return {};
  std::vector<double> p;
  p.reserve(counts.size());
  for (std::int64_t c : counts) p.push_back(static_cast<double>(c) / N);
  return p;
}

int OccupiedLevels(WeightHistogram p) {
  int count = 0;
  for (double w : p) count += w > 0 ? 1 : 0;
  return count;
}

// The slice of `p` from level `first` up to `end` - 1, without copying.
WeightHistogram Slice(WeightHistogram p, int first, int end) {
  if (end <= first) return WeightHistogram();
  return p.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

// How far the weight at the mean level of levels a ... b (inclusive) lies
// below the peak of the interval.
double ModeGap(WeightHistogram p, int a, int b) {
  const int L = static_cast<int>(p.size());
  double S0 = 0.0, S1 = 0.0, pmax = 0.0;
  int gpeak = a;
  for (int g = a; g <= b; ++g) {
    S0 += p[g];
    S1 += static_cast<double>(g) * p[g];
    if (p[g] > pmax) {
      pmax = p[g];
      gpeak = g;
    }
  }
  const double mean = S0 != 0 ? S1 / S0 : 0;
  const int c = static_cast<int>(std::ceil(mean));
  const double v = (c >= 0 && c <= L - 1) ? p[c] : p[gpeak];
  return std::fabs(v - pmax);
}

// One pass: split the interval whose mean falls furthest from its peak, then
// refine every interior threshold.
void AddThreshold(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram p, std::vector<int>& B) {
  std::size_t chosen = 0;
  double widest = ModeGap(p, B[0], B[1]);
  for (std::size_t k = 1; k + 1 < B.size(); ++k) {
    const double d = ModeGap(p, B[k], B[k + 1]);
    if (d > widest) {
      widest = d;
      chosen = k;
    }
  }
  const int t = ms(Slice(p, B[chosen], B[chosen + 1])) + B[chosen];
  B.insert(std::upper_bound(B.begin(), B.end(), t), t);
  B = IteModifSeuilScheme(ms, ofms, p, std::move(B));
}

// Working list (0, f, L - 1) of the first count, or nothing when the
// histogram has too few occupied levels for `nbseuil` thresholds.
bool StartList(WeightHistogram p, ThresholdCriterion ms, int nbseuil, std::vector<int>& B) {
  const int L = static_cast<int>(p.size());
  if (nbseuil >= OccupiedLevels(p) - 1) return false;
  B = {0, ms(p), L - 1};
  return true;
}

std::vector<int> Interior(const std::vector<int>& B) { return std::vector<int>(B.begin() + 1, B.end() - 1); }

struct ListHash {
  std::size_t operator()(const std::vector<int>& list) const {
    std::size_t h = 1469598103934665603ull;
    for (int v : list) h = (h ^ static_cast<std::size_t>(static_cast<unsigned>(v))) * 1099511628211ull;
    return h;
  }
};

}  // namespace

std::vector<int> IteModifSeuilScheme(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo,
                                     std::vector<int> ind) {
  const std::size_t K = ind.size();
  if (K == 0) return {};
  const double J0 = ofms(Histo, ind);
  const int L = static_cast<int>(Histo.size());
  // A sweep is a fixed map of the list. Every list it has produced so far
  // scored no more than J0, so once a list comes back the sweeps cycle and
  // the list after sweep L follows from the position in the cycle.
  std::vector<std::vector<int>> produced = {ind};
  std::unordered_map<std::vector<int>, int, ListHash> first_sweep = {{ind, 0}};
  for (int sweep = 1; sweep <= L; ++sweep) {
    for (std::size_t i = 1; i + 1 < K; ++i) {
      ind[i] = ind[i - 1] + ms(Slice(Histo, ind[i - 1], ind[i + 1]));
    }
    const double J = ofms(Histo, ind);
    if (J > J0) return ind;
    const auto [seen, inserted] = first_sweep.try_emplace(ind, sweep);
    if (!inserted) {
      const int start = seen->second;
      const int period = sweep - start;
      return produced[static_cast<std::size_t>(start + (L - start) % period)];
    }
    produced.push_back(ind);
  }
  return ind;
}

std::vector<int> SegHistoIteScheme(WeightHistogram Histo, ThresholdCriterion ms, ThresholdObjective ofms,
                                   int nbseuil) {
  if (nbseuil <= 0) nbseuil = 1;
  std::vector<int> B;
  if (!StartList(Histo, ms, nbseuil, B)) return {};
  for (int pass = 1; pass <= nbseuil - 1; ++pass) AddThreshold(ms, ofms, Histo, B);
  return Interior(B);
}

std::vector<int> SegHistoIteScheme(CountHistogram _Histo, ThresholdCriterion ms, ThresholdObjective ofms,
                                   int nbseuil) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return {};
  return SegHistoIteScheme(WeightHistogram(p), ms, ofms, nbseuil);
}

std::vector<std::vector<int>> SegHistoIteSchemeCounts(CountHistogram _Histo, ThresholdCriterion ms,
                                                      ThresholdObjective ofms, int nbseuil) {
  if (nbseuil <= 0) nbseuil = 1;
  std::vector<std::vector<int>> results;
  const std::vector<double> p = Normalise(_Histo);
  // Counts from `limit` on are refused for too few occupied levels.
  const int limit = p.empty() ? 1 : std::max(OccupiedLevels(p) - 1, 1);
  std::vector<int> B;
  for (int n = 1; n <= nbseuil; ++n) {
    if (n >= limit) {
      results.emplace_back();
      break;
    }
    if (n == 1) {
      StartList(p, ms, n, B);
    } else {
      AddThreshold(ms, ofms, p, B);
    }
    results.push_back(Interior(B));
  }
  return results;
}
