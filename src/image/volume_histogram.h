// Grey-level histogram of an 8-bit volume: 256 counts of 64 bits, index =
// grey level. Kept small and separate so that a shared histogram routine can
// take its place.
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
