// Entropy and fuzzy-entropy objectives, and the single-threshold search that
// turns an objective into a criterion.
#pragma once

#include "criteria/threshold_shapes.h"

double EntropieObjFunc(WeightHistogram Histo, ThresholdSet _ind);
double EntropieFloueObjFunc(WeightHistogram Histo, ThresholdSet _ind);

int FModeleEntropie(WeightHistogram Histo, ThresholdObjective ms);
int FModeleEntropie(CountHistogram _Histo, ThresholdObjective ms);

int Entropie(WeightHistogram Histo);
int Entropie(CountHistogram Histo);
int EntropieFloue(WeightHistogram Histo);
int EntropieFloue(CountHistogram Histo);
