#include "support/literal_schemes.h"

#include <algorithm>
#include <cmath>

#include "criteria/class_sums.h"
#include "criteria/entropy.h"
#include "criteria/exhaustive_search.h"
#include "criteria/exhaustive_search_literal.h"
#include "criteria/recursive_dichotomy.h"
#include "criteria/uniformity.h"
#include "criteria/variance.h"

namespace literal {

std::vector<int> LiteralRefine(ThresholdCriterion ms, ThresholdObjective ofms, WeightHistogram Histo,
                               std::vector<int> ind) {
  const std::size_t K = ind.size();
  if (K == 0) return {};
  const double J0 = ofms(Histo, ind);
  for (std::size_t sweep = 0; sweep < Histo.size(); ++sweep) {
    for (std::size_t i = 1; i + 1 < K; ++i) {
      const std::vector<double> slice(Histo.begin() + ind[i - 1], Histo.begin() + ind[i + 1]);
      ind[i] = ind[i - 1] + ms(slice);
    }
    if (ofms(Histo, ind) > J0) return ind;
  }
  return ind;
}

std::vector<int> LiteralScheme(CountHistogram counts, ThresholdCriterion ms, ThresholdObjective ofms, int nbseuil,
                               const PassObserver& after_pass) {
  const std::vector<double> p = Normalise(counts);
  if (p.empty()) return {};
  const int L = static_cast<int>(p.size());
  if (nbseuil <= 0) nbseuil = 1;
  int occupied = 0;
  for (double w : p) occupied += w > 0 ? 1 : 0;
  if (nbseuil >= occupied - 1) return {};
  std::vector<int> B = {0, ms(p), L - 1};
  auto observe = [&](int r) {
    if (after_pass) after_pass(r, std::vector<int>(B.begin() + 1, B.end() - 1));
  };
  observe(0);
  for (int r = 1; r <= nbseuil - 1; ++r) {
    std::vector<double> d;
    for (std::size_t k = 0; k + 1 < B.size(); ++k) {
      double S0 = 0.0, S1 = 0.0, pmax = 0.0;
      int gpeak = B[k];
      for (int g = B[k]; g <= B[k + 1]; ++g) {
        S0 += p[g];
        S1 += g * p[g];
        if (p[g] > pmax) {
          pmax = p[g];
          gpeak = g;
        }
      }
      const double mean = S0 != 0 ? S1 / S0 : 0;
      const int c = static_cast<int>(std::ceil(mean));
      const double v = c >= 0 && c <= L - 1 ? p[c] : p[gpeak];
      d.push_back(std::fabs(v - pmax));
    }
    std::size_t chosen = 0;
    for (std::size_t k = 1; k < d.size(); ++k) {
      if (d[k] > d[chosen]) chosen = k;
    }
    const std::vector<double> slice(p.begin() + B[chosen], p.begin() + B[chosen + 1]);
    B.push_back(ms(slice) + B[chosen]);
    std::sort(B.begin(), B.end());
    B = LiteralRefine(ms, ofms, p, B);
    observe(r);
  }
  return std::vector<int>(B.begin() + 1, B.end() - 1);
}

std::vector<int> LiteralExhaustive(CountHistogram counts, int K, ThresholdObjective ofms,
                                   std::int64_t most_candidates, std::int64_t* visited) {
  const int n = static_cast<int>(counts.size());
  const auto [T, G] = Totals(counts);
  std::vector<int> result(static_cast<std::size_t>(K), 0);
  if (visited) *visited = 0;
  if (T == 0.0) return result;
  const double mu = G / T;
  const std::vector<double> p = Normalise(counts);
  auto score = [&](const std::vector<int>& t) {
    return ofms ? ofms(p, t) : LiteralVarianceScore(p, T, mu, t);
  };
  double best = ofms && K == 2 ? -1.0 : 0.0;
  struct Enough {};
  std::int64_t candidate = 0;
  try {
    ForEachThresholdTuple(n, K, [&](const std::vector<int>& t) {
      if (candidate == most_candidates) throw Enough{};
      ++candidate;
      const double v = score(t);
      if (v > best) {
        best = v;
        result = t;
      }
    });
  } catch (const Enough&) {
  }
  if (visited) *visited = candidate;
  return result;
}

std::vector<int> LiteralBranch(CountHistogram histogram, const std::string& Critere, const std::string& type,
                               int nbclasse, bool automatic) {
  ThresholdCriterion ms = nullptr;
  ThresholdObjective ofms = nullptr;
  CountThresholdCriterion sh = nullptr;
  if (Critere == "MVI") {
    ms = &::MVI;
    ofms = &::MVIObjFunc;
    sh = &::MVI;
  } else if (Critere == "Entropie") {
    ms = &::Entropie;
    ofms = &::EntropieObjFunc;
    sh = &::Entropie;
  } else if (Critere == "Entropie floue") {
    ms = &::EntropieFloue;
    ofms = &::EntropieFloueObjFunc;
    sh = &::EntropieFloue;
  } else {
    return {};
  }
  const int L = nbclasse > 2 ? nbclasse - 1 : 1;
  const int F = automatic ? 1 : L;
  std::vector<int> current, saved;
  double best = -2147483648.0;
  for (int n = F; n <= L; ++n) {
    if (type == "classique") {
      current = Critere == "MVI" ? ::MVI(histogram, n) : ::FModeleEntropie(histogram, n, ofms);
    } else if (type == "dichotomie") {
      current = ::HistoSegRec(sh, histogram, n < 3 ? 1 : n < 7 ? 2 : 3);
    } else {
      current = LiteralScheme(histogram, ms, ofms, n);
    }
    if (automatic) {
      const double u = ::Uniformite(histogram, std::span<const int>(current));
      if (u > best) {
        best = u;
        saved = current;
      }
    }
  }
  if (automatic) current = saved;
  return current;
}

}  // namespace literal
