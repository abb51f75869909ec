// Grey-level histogram of an 8-bit volume as the worker keeps it: 256 counts
// of 64 bits in a fixed array, index = grey level. The counting is Histo's
// (AddGreyLevelCounts), on slices of the volume counted side by side on up to
// `threads` threads and added up; the counts are the same for any number.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/containers.h"
#include "platform/threads.h"

using VolumeHistogram = std::array<std::int64_t, 256>;

// Counts `count` voxels starting at `voxels`.
VolumeHistogram CountGreyLevels(const unsigned char* voxels, std::int64_t count, int threads = AvailableThreads());

inline VolumeHistogram CountGreyLevels(const F3DTModel<unsigned char>& volume, int threads = AvailableThreads()) {
  return CountGreyLevels(volume.data, volume.Count(), threads);
}

// Adds the counts of `part` to `totals`.
void AddHistogram(const VolumeHistogram& part, VolumeHistogram& totals);

// Loads volume `fn` into `R` as LoadF3DT does and counts its histogram on
// the way, each piece of the file while it is still in the processor's
// cache: the counts equal CountGreyLevels of the loaded volume.
bool LoadCountedF3DT(const std::string& fn, F3DTModel<unsigned char>& R, VolumeHistogram& histogram,
                     std::string& reason, int threads = AvailableThreads());
