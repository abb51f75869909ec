// The threshold table that a pass makes from a criterion's threshold list,
// and the line that reports it.
#pragma once

#include <span>
#include <string>

#include "image/containers.h"

// The low 8 bits of each value, in list order (300 gives 44, -1 gives 255); a
// list without any value gives the single entry 0.
FDTModel<unsigned char> ThresholdTable(std::span<const int> list);

// "Segmentation preview completed. Threshold values :" and, per entry, a
// space and its decimal value.
std::string ThresholdLine(const FDTModel<unsigned char>& table);
