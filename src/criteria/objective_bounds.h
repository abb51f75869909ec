// Rigorous bounds of the class contributions of the entropy and fuzzy-entropy
// objectives, cheap enough to compute for every class. The searches use them
// to skip candidates that cannot score more than a value already in hand;
// the candidates they keep are still scored exactly by the objective's rule.
#pragma once

#include <limits>
#include <vector>

#include "criteria/threshold_shapes.h"

constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

// Entropy of a class estimated from its weight W and its sum A of p ln p
// over the occupied levels (0 for a class without weight).
double ClassEntropyEstimate(double W, double A);

// Bound of the distance between the entropy objective of a candidate with
// `classes` classes on n levels and the sum of their estimates, rounding of
// the objective itself included; `largest_log` is the largest -ln p of an
// occupied level.
double EntropyMargin(int n, int classes, double largest_log);

// Sums over j of the fuzzy terms of levels at distance 1 + theta + j from a
// class mean, tabulated on a grid of theta with their derivatives.
struct FuzzyGrid {
  static constexpr int kSteps = 32;
  int length = 0;  // prefix lengths 0 .. length - 1
  // Per grid point and prefix length: sums of ln(d/2), j ln(d/2), ln(1 + d/2)
  // and of their derivatives in theta, side by side for locality.
  struct Sums {
    double L = 0.0, jL = 0.0, L1 = 0.0, dL = 0.0, djL = 0.0, dL1 = 0.0;
  };
  std::vector<Sums> sums;

  explicit FuzzyGrid(int levels);
  std::size_t Index(int b, int count) const {
    return static_cast<std::size_t>(b) * static_cast<std::size_t>(length) + static_cast<std::size_t>(count);
  }
  // Adds bounds of sum over j < count of (coefficient + sign j) ln(d/2) + ln(1 + d/2),
  // d = 1 + theta + j, to low and high.
  void Bracket(double coefficient, double sign, int count, double theta, double& low, double& high) const;
};

// The grid for histograms of up to 256 levels, built once.
constexpr int kSharedFuzzyGridLevels = 256;
const FuzzyGrid& SharedFuzzyGrid();

// Bounds of the contribution -sum of fuzzy terms of the class [a, c), whose
// exact weight and grey-level sums (ascending from a) are W and M. The grid
// must cover c - a levels.
void FuzzyClassBounds(int a, int c, double W, double M, const FuzzyGrid& grid, double& low, double& high);

// Bound of the rounding in the fuzzy objective and in the class bounds, for
// `classes` classes on n levels.
double FuzzyMargin(int n, int classes);

// Upper bound of the fuzzy objective 1 / S over every S in [low, high], the
// margin applied; infinite when the range reaches 0.
double FuzzyValueBound(double low, double high, double margin);
