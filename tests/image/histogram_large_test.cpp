#include "image/histogram.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "image/volume_histogram.h"

// A grey level held by more voxels than a signed 32-bit count holds, counted
// by Histo and by the volume histogram on 1, 2 and many threads.
TEST(HistoLarge, BinAboveTwoBillionVoxels) {
  F3DTModel<unsigned char> volume;
  Resize(volume, 1 << 16, (1 << 15) + 1, 1);
  std::fill_n(volume.data, volume.Count(), 9);
  volume(3) = 200;
  volume(volume.Count() - 1) = 7;
  FDTModel<std::int64_t> histo;
  Histo(volume, histo);
  EXPECT_EQ(histo[9], volume.Count() - 2);
  EXPECT_EQ(histo[200], 1);
  EXPECT_EQ(histo[7], 1);
  for (int threads : {1, 2, AvailableThreads() + 1}) {
    const VolumeHistogram counts = CountGreyLevels(volume, threads);
    for (int g = 0; g < 256; ++g) EXPECT_EQ(counts[g], histo[g]) << g << ", " << threads << " threads";
  }
}
