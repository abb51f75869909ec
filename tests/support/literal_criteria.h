// Straightforward versions of the single-threshold criteria, summing every
// class afresh for every candidate and building a threshold set for every
// objective call. The tests use them as the reference that faster code must
// match bit for bit. The objectives themselves are literal in production and
// are used as they are, and so is the literal objective search
// (LiteralObjectiveThreshold), which production falls back on.
#pragma once

#include "criteria/threshold_shapes.h"

namespace literal {

int MVI(WeightHistogram Histo);
int MVI(CountHistogram _Histo);

// Normalises the counts and runs LiteralObjectiveThreshold.
int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms);
int Entropie(WeightHistogram Histo);
int Entropie(CountHistogram Histo);
int EntropieFloue(WeightHistogram Histo);
int EntropieFloue(CountHistogram Histo);

// A production criterion and objective beside the literal criterion.
struct CriterionPair {
  const char* name;
  ThresholdCriterion ms;
  ThresholdObjective ofms;
  ThresholdCriterion literal_ms;
};
extern const CriterionPair kCriterionPairs[3];

}  // namespace literal
