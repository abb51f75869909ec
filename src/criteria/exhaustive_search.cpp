#include "criteria/exhaustive_search.h"

#include "criteria/class_sums.h"
#include "criteria/entropy.h"
#include "criteria/exact_search.h"
#include "criteria/exhaustive_search_literal.h"
#include "criteria/variance.h"

namespace {

// The exact searches tabulate every class (and the objectives cache the
// per-level terms of the classes they score): beyond these many levels the
// tables would not fit comfortably and the literal enumeration runs instead.
constexpr std::size_t kMaxVarianceLevels = 2048;
constexpr std::size_t kMaxObjectiveLevels = 512;

// Best score a candidate must beat, per number of thresholds.
double ObjectiveStart(int K) { return K == 2 ? -1.0 : 0.0; }

std::vector<int> VarianceSearch(CountHistogram counts, int K) {
  if (counts.size() > kMaxVarianceLevels) return LiteralVarianceSearch(counts, K);
  return ExactVarianceSearch(counts, K);
}

std::vector<int> ObjectiveSearch(CountHistogram counts, int K, ThresholdObjective ms) {
  const double start = ObjectiveStart(K);
  const bool known = ms == EntropieObjFunc || ms == EntropieFloueObjFunc;
  if (!known || counts.size() > kMaxObjectiveLevels) return LiteralObjectiveSearch(counts, K, ms, start);
  const std::vector<double> p = Normalise(counts);
  if (p.empty()) return std::vector<int>(static_cast<std::size_t>(K), 0);
  if (ms == EntropieObjFunc) return ExactEntropySearch(WeightHistogram(p), K, start);
  return ExactFuzzySearch(WeightHistogram(p), K, start);
}

}  // namespace

std::vector<int> MVI3(CountHistogram _Histo) { return VarianceSearch(_Histo, 2); }
std::vector<int> MVI4(CountHistogram _Histo) { return VarianceSearch(_Histo, 3); }
std::vector<int> MVI5(CountHistogram _Histo) { return VarianceSearch(_Histo, 4); }

std::vector<int> MVI(CountHistogram Histo, int nbseuil) {
  if (nbseuil == 1 || nbseuil < 0) return {MVI(Histo)};
  if (nbseuil == 2) return MVI3(Histo);
  if (nbseuil == 3) return MVI4(Histo);
  return MVI5(Histo);
}

std::vector<int> FModeleEntropie3(CountHistogram _Histo, ThresholdObjective ms) { return ObjectiveSearch(_Histo, 2, ms); }
std::vector<int> FModeleEntropie4(CountHistogram _Histo, ThresholdObjective ms) { return ObjectiveSearch(_Histo, 3, ms); }
std::vector<int> FModeleEntropie5(CountHistogram _Histo, ThresholdObjective ms) { return ObjectiveSearch(_Histo, 4, ms); }

std::vector<int> FModeleEntropie(CountHistogram Histo, int nbseuil, ThresholdObjective ms) {
  if (nbseuil == 1 || nbseuil < 0) return {FModeleEntropie(Histo, ms)};
  if (nbseuil == 2) return FModeleEntropie3(Histo, ms);
  if (nbseuil == 3) return FModeleEntropie4(Histo, ms);
  return FModeleEntropie5(Histo, ms);
}
