#include "image/volume_histogram.h"

#include <gtest/gtest.h>

#include <vector>

TEST(VolumeHistogram, CountsEveryVoxelWhateverTheLengthRunsAndThreads) {
  // Lengths around the 8-voxel steps of the counter, long runs of one level,
  // and lengths split over threads into slices that are no multiple of
  // anything.
  const int many = AvailableThreads() + 5;
  for (std::int64_t length : {0, 1, 7, 8, 9, 63, 1000, 4099, 3 * (4 << 20) + 5, 17 * (4 << 20) + 3}) {
    std::vector<unsigned char> voxels(static_cast<std::size_t>(length));
    std::int64_t expected[256] = {};
    for (std::int64_t i = 0; i < length; ++i) {
      unsigned char level = static_cast<unsigned char>(i < length / 2 ? 255 : (i * 7919 + i / 4096) % 256);
      voxels[static_cast<std::size_t>(i)] = level;
      ++expected[level];
    }
    for (int threads : {1, 2, 3, many}) {
      SCOPED_TRACE(std::to_string(length) + " voxels, " + std::to_string(threads) + " threads");
      VolumeHistogram histogram = CountGreyLevels(voxels.data(), length, threads);
      for (int level = 0; level < 256; ++level) EXPECT_EQ(histogram[level], expected[level]) << level;
    }
  }
  F3DTModel<unsigned char> volume;
  EXPECT_EQ(CountGreyLevels(volume)[0], 1);
}
