// Straightforward versions of the single-threshold criteria and objectives,
// summing every class afresh for every candidate. The tests use them as the
// reference that faster code must match bit for bit, and to drive the search
// schemes independently of the production criteria.
#pragma once

#include "criteria/threshold_shapes.h"

namespace literal {

int MVI(WeightHistogram Histo);
int MVI(CountHistogram _Histo);
double MVIObjFunc(WeightHistogram Histo, ThresholdSet _ind);

double EntropieObjFunc(WeightHistogram Histo, ThresholdSet _ind);
double EntropieFloueObjFunc(WeightHistogram Histo, ThresholdSet _ind);
int FModeleEntropie(WeightHistogram Histo, ThresholdObjective ms);
int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms);
int Entropie(WeightHistogram Histo);
int Entropie(CountHistogram Histo);
int EntropieFloue(WeightHistogram Histo);
int EntropieFloue(CountHistogram Histo);

}  // namespace literal
