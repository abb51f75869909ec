#include "image/volume_histogram.h"

#include "image/histogram.h"

VolumeHistogram CountGreyLevels(const unsigned char* voxels, std::int64_t count) {
  VolumeHistogram totals{};
  AddGreyLevelCounts(voxels, count, totals.data());
  return totals;
}
