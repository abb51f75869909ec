// Uniformity of the classes that a threshold list makes of a histogram; a
// larger value is a more uniform segmentation.
#pragma once

#include <span>

#include "criteria/threshold_shapes.h"

double Uniformite(CountHistogram _Histo, std::span<const int> T1);
// 8-bit thresholds, widened to 32 bits.
double Uniformite(CountHistogram im, std::span<const unsigned char> _seuil);
