#include "app/histogram_branch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "criteria/entropy.h"
#include "criteria/exhaustive_search.h"
#include "criteria/iterative_scheme.h"
#include "criteria/recursive_dichotomy.h"
#include "criteria/uniformity.h"
#include "criteria/variance.h"

namespace {

enum class Scheme { Iterative, Exhaustive, Dichotomy };

// The functions that one criterion plugs into the schemes.
struct Criterion {
  ThresholdCriterion ms;        // one threshold of a weight slice ("iteratif")
  ThresholdObjective ofms;      // score of a threshold set ("iteratif", "classique")
  CountThresholdCriterion sh;   // one threshold of a count slice ("dichotomie")
  bool variance;                // "classique" by the variance search rather than the objective
};

std::optional<Criterion> CriterionNamed(const std::string& Critere) {
  if (Critere == "MVI") return Criterion{&MVI, &MVIObjFunc, &MVI, true};
  if (Critere == "Entropie") return Criterion{&Entropie, &EntropieObjFunc, &Entropie, false};
  if (Critere == "Entropie floue") return Criterion{&EntropieFloue, &EntropieFloueObjFunc, &EntropieFloue, false};
  return std::nullopt;
}

Scheme SchemeNamed(const std::string& type) {
  if (type == "classique") return Scheme::Exhaustive;
  if (type == "dichotomie") return Scheme::Dichotomy;
  return Scheme::Iterative;
}

// Depth of the dichotomy for n thresholds: 1, 3 or 7 thresholds.
int DichotomyDepth(int n) { return n < 3 ? 1 : n < 7 ? 2 : 3; }

// One search for n thresholds.
std::vector<int> Search(CountHistogram histogram, const Criterion& criterion, Scheme scheme, int n) {
  switch (scheme) {
    case Scheme::Iterative:
      return SegHistoIteScheme(histogram, criterion.ms, criterion.ofms, n);
    case Scheme::Exhaustive:
      return criterion.variance ? MVI(histogram, n) : FModeleEntropie(histogram, n, criterion.ofms);
    case Scheme::Dichotomy:
      return HistoSegRec(criterion.sh, histogram, DichotomyDepth(n));
  }
  return {};
}

// The most uniform of the lists rated so far; the first wins ties, and a
// value that is not a number never wins.
struct MostUniform {
  explicit MostUniform(CountHistogram h) : histogram(h) {}

  CountHistogram histogram;
  double best = -2147483648.0;
  std::vector<int> saved;

  void Rate(const std::vector<int>& list) {
    const double u = Uniformite(histogram, std::span<const int>(list));
    if (u > best) {
      best = u;
      saved = list;
    }
  }
};

// Rates the result of every count from 1 to L, in ascending order. Counts
// whose search repeats that of a smaller count give the same list and the
// same rating, which cannot replace the first, so each distinct search runs
// once: "iteratif" until its first empty result, "classique" up to 4,
// "dichotomie" at 1, 3 and 7.
std::vector<int> AutomaticCount(CountHistogram histogram, const Criterion& criterion, Scheme scheme, int L) {
  MostUniform chooser(histogram);
  switch (scheme) {
    case Scheme::Iterative:
      for (const std::vector<int>& list : SegHistoIteSchemeCounts(histogram, criterion.ms, criterion.ofms, L)) {
        chooser.Rate(list);
      }
      break;
    case Scheme::Exhaustive:
      for (int n = 1; n <= std::min(L, 4); ++n) chooser.Rate(Search(histogram, criterion, scheme, n));
      break;
    case Scheme::Dichotomy:
      for (int n : {1, 3, 7}) {
        if (n <= L) chooser.Rate(Search(histogram, criterion, scheme, n));
      }
      break;
  }
  return chooser.saved;
}

}  // namespace

std::vector<int> HistogramCriterionThresholds(std::span<const std::int64_t> histogram, const PassParameters& parameters) {
  const std::optional<Criterion> criterion = CriterionNamed(parameters.Critere);
  if (!criterion) return {};
  const int L = parameters.nbclasse > 2 ? parameters.nbclasse - 1 : 1;
  const Scheme scheme = SchemeNamed(parameters.type);
  if (parameters.nbclasseauto == "true") return AutomaticCount(histogram, *criterion, scheme, L);
  return Search(histogram, *criterion, scheme, L);
}
