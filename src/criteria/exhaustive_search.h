// Exhaustive search for up to four thresholds at once, by between-class
// variance or by a threshold objective. Results equal those of the literal
// enumeration of every non-decreasing tuple.
#pragma once

#include <vector>

#include "criteria/threshold_shapes.h"

std::vector<int> MVI(CountHistogram Histo, int nbseuil);
std::vector<int> MVI3(CountHistogram _Histo);
std::vector<int> MVI4(CountHistogram _Histo);
std::vector<int> MVI5(CountHistogram _Histo);

std::vector<int> FModeleEntropie(CountHistogram Histo, int nbseuil, ThresholdObjective ms);
std::vector<int> FModeleEntropie3(CountHistogram _Histo, ThresholdObjective ms);
std::vector<int> FModeleEntropie4(CountHistogram _Histo, ThresholdObjective ms);
std::vector<int> FModeleEntropie5(CountHistogram _Histo, ThresholdObjective ms);
