// Grey-level histograms: 256 bins of 64-bit counts, index = grey level, for an
// 8-bit image or volume.
#pragma once

#include <cstdint>

#include "image/containers.h"

// Resizes `histo` to 256 bins and counts every pixel of `I` into it.
bool Histo(const F2DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo);
// Resizes `histo` to 256 bins and counts every voxel of `I` into it.
bool Histo(const F3DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo);

// Adds the grey levels of `count` bytes at `data` to the 256 bins at `bins`.
void AddGreyLevelCounts(const unsigned char* data, std::int64_t count, std::int64_t* bins);
