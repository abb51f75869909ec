// Grey-level histogram of an 8-bit volume as the worker keeps it: 256 counts
// of 64 bits in a fixed array, index = grey level. The counting is Histo's
// (AddGreyLevelCounts).
#pragma once

#include <array>
#include <cstdint>

#include "image/containers.h"

using VolumeHistogram = std::array<std::int64_t, 256>;

// Counts `count` voxels starting at `voxels`.
VolumeHistogram CountGreyLevels(const unsigned char* voxels, std::int64_t count);

inline VolumeHistogram CountGreyLevels(const F3DTModel<unsigned char>& volume) {
  return CountGreyLevels(volume.data, volume.Count());
}
