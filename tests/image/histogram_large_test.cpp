#include "image/histogram.h"

#include <gtest/gtest.h>

#include <cstdint>

// A grey level held by more voxels than a signed 32-bit count holds.
TEST(HistoLarge, BinAboveTwoBillionVoxels) {
  F3DTModel<unsigned char> volume;
  Resize(volume, 1 << 16, (1 << 15) + 1, 1);
  std::fill_n(volume.data, volume.Count(), 9);
  volume(3) = 200;
  FDTModel<std::int64_t> histo;
  Histo(volume, histo);
  EXPECT_EQ(histo[9], volume.Count() - 1);
  EXPECT_EQ(histo[200], 1);
}
