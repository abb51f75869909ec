#include "support/literal_criteria.h"

#include <vector>

#include "criteria/class_sums.h"
#include "criteria/entropy.h"
#include "criteria/exhaustive_search_literal.h"
#include "criteria/variance.h"

namespace literal {

int MVI(WeightHistogram Histo) {
  const int n = static_cast<int>(Histo.size());
  if (n <= 0) return 0;
  double best = 0.0;
  int result = 0;
  for (int t = 0; t < n; ++t) {
    double w0 = 0.0, s0 = 0.0, w1 = 0.0, s1 = 0.0;
    for (int i = 0; i < t; ++i) {
      w0 += Histo[i];
      s0 += static_cast<double>(i) * Histo[i];
    }
    for (int i = t; i < n; ++i) {
      w1 += Histo[i];
      s1 += static_cast<double>(i) * Histo[i];
    }
    const double m0 = w0 > 0 ? s0 / w0 : s0;
    const double m1 = w1 > 0 ? s1 / w1 : s1;
    const double d = m0 - m1;
    const double v = ((w1 * w0) * d) * d;
    if (v > best) {
      best = v;
      result = t;
    }
  }
  return result;
}

int MVI(CountHistogram _Histo) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return 0;
  return MVI(WeightHistogram(p));
}

int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms) {
  const std::vector<double> p = Normalise(_Histo);
  if (p.empty()) return 0;
  return LiteralObjectiveThreshold(WeightHistogram(p), ms);
}

int Entropie(WeightHistogram Histo) { return LiteralObjectiveThreshold(Histo, &::EntropieObjFunc); }
int Entropie(CountHistogram Histo) { return FModeleEntropie(Histo, &::EntropieObjFunc); }
int EntropieFloue(WeightHistogram Histo) { return LiteralObjectiveThreshold(Histo, &::EntropieFloueObjFunc); }
int EntropieFloue(CountHistogram Histo) { return FModeleEntropie(Histo, &::EntropieFloueObjFunc); }

const CriterionPair kCriterionPairs[3] = {
    {"MVI", &::MVI, &::MVIObjFunc, &MVI},
    {"Entropie", &::Entropie, &::EntropieObjFunc, &Entropie},
    {"Entropie floue", &::EntropieFloue, &::EntropieFloueObjFunc, &EntropieFloue},
};

}  // namespace literal
