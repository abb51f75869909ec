// Between-class variance (Otsu) criterion for one threshold, and the
// between-class variance objective of a whole threshold set.
#pragma once

#include "criteria/threshold_shapes.h"

// Weight form: the threshold maximising w0 * w1 * (m0 - m1)^2.
int MVI(WeightHistogram Histo);
// Count form: normalises the counts and calls the weight form.
int MVI(CountHistogram _Histo);
// Between-class variance of the classes of `_ind` on a normalised histogram.
double MVIObjFunc(WeightHistogram Histo, ThresholdSet _ind);
