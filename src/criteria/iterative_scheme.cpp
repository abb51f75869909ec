#include "criteria/iterative_scheme.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>

#include "criteria/class_sums.h"

namespace {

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

// The criterion's threshold for the slices [first, end) of one histogram,
// each computed once: the criterion is a pure function of the slice, and the
// sweeps and passes of one run hand it the same slices over and over.
class SliceThresholds {
 public:
  SliceThresholds(ThresholdCriterion ms, WeightHistogram p) : ms_(ms), p_(p), levels_(p.size() + 1) {
    if (levels_ <= kMostMemoLevels) memo_.assign(levels_ * levels_, kUnknown);
  }

  // Absolute threshold: the slice's first level plus the criterion's answer.
  int operator()(int first, int end) {
    if (memo_.empty() || first < 0 || end < first || static_cast<std::size_t>(end) >= levels_) {
      return first + ms_(Slice(p_, first, end));
    }
    int& known = memo_[static_cast<std::size_t>(first) * levels_ + static_cast<std::size_t>(end)];
    if (known == kUnknown) known = ms_(Slice(p_, first, end));
    return first + known;
  }

 private:
  static constexpr std::size_t kMostMemoLevels = 1025;
  static constexpr int kUnknown = std::numeric_limits<int>::min();
  ThresholdCriterion ms_;
  WeightHistogram p_;
  std::size_t levels_;
  std::vector<int> memo_;
};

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

struct ListHash {
  std::size_t operator()(const std::vector<int>& list) const {
    std::size_t h = 1469598103934665603ull;
    for (int v : list) h = (h ^ static_cast<std::size_t>(static_cast<unsigned>(v))) * 1099511628211ull;
    return h;
  }
};

std::vector<int> Refine(SliceThresholds& thresholds, ThresholdObjective ofms, WeightHistogram Histo,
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
    for (std::size_t i = 1; i + 1 < K; ++i) ind[i] = thresholds(ind[i - 1], ind[i + 1]);
    const auto [seen, inserted] = first_sweep.try_emplace(ind, sweep);
    if (!inserted) {
      const int start = seen->second;
      const int period = sweep - start;
      return produced[static_cast<std::size_t>(start + (L - start) % period)];
    }
    if (ofms(Histo, ind) > J0) return ind;
    produced.push_back(ind);
  }
  return ind;
}

// One pass: split the interval whose mean falls furthest from its peak, then
// refine every interior threshold.
void AddThreshold(SliceThresholds& thresholds, ThresholdObjective ofms, WeightHistogram p, std::vector<int>& B) {
  std::size_t chosen = 0;
  double widest = ModeGap(p, B[0], B[1]);
  for (std::size_t k = 1; k + 1 < B.size(); ++k) {
    const double d = ModeGap(p, B[k], B[k + 1]);
    if (d > widest) {
      widest = d;
      chosen = k;
    }
  }
  const int t = thresholds(B[chosen], B[chosen + 1]);
  B.insert(std::upper_bound(B.begin(), B.end(), t), t);
  B = Refine(thresholds, ofms, p, std::move(B));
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

}  // namespace

std::vector<int> IteModifSeuilScheme(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo,
                                     std::vector<int> ind) {
  SliceThresholds thresholds(ms, Histo);
  return Refine(thresholds, ofms, Histo, std::move(ind));
}

std::vector<int> SegHistoIteScheme(WeightHistogram Histo, ThresholdCriterion ms, ThresholdObjective ofms,
                                   int nbseuil) {
  if (nbseuil <= 0) nbseuil = 1;
  std::vector<int> B;
  if (!StartList(Histo, ms, nbseuil, B)) return {};
  SliceThresholds thresholds(ms, Histo);
  for (int pass = 1; pass <= nbseuil - 1; ++pass) AddThreshold(thresholds, ofms, Histo, B);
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
  SliceThresholds thresholds(ms, p);
  std::vector<int> B;
  for (int n = 1; n <= nbseuil; ++n) {
    if (n >= limit) {
      results.emplace_back();
      break;
    }
    if (n == 1) {
      StartList(p, ms, n, B);
    } else {
      AddThreshold(thresholds, ofms, p, B);
    }
    results.push_back(Interior(B));
  }
  return results;
}
