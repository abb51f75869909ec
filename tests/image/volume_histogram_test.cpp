#include "image/volume_histogram.h"

#include <gtest/gtest.h>

#include <vector>

TEST(VolumeHistogram, CountsEveryVoxelWhateverTheLengthAndRuns) {
  // Lengths around the 8-voxel steps of the counter, and long runs of one level.
  for (std::int64_t length : {0, 1, 7, 8, 9, 63, 1000, 4099}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> voxels(static_cast<std::size_t>(length));
    std::int64_t expected[256] = {};
    for (std::int64_t i = 0; i < length; ++i) {
      unsigned char level = static_cast<unsigned char>(i < length / 2 ? 255 : (i * 7919) % 256);
      voxels[static_cast<std::size_t>(i)] = level;
      ++expected[level];
    }
    VolumeHistogram histogram = CountGreyLevels(voxels.data(), length);
    for (int level = 0; level < 256; ++level) EXPECT_EQ(histogram[level], expected[level]) << level;
  }
  F3DTModel<unsigned char> volume;
  EXPECT_EQ(CountGreyLevels(volume)[0], 1);
}
