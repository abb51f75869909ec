#include "image/containers.h"

#include <gtest/gtest.h>

TEST(Containers, DefaultVolumeIsOneZeroVoxel) {
  F3DTModel<unsigned char> volume;
  EXPECT_EQ(volume.W, 1);
  EXPECT_EQ(volume.H, 1);
  EXPECT_EQ(volume.Z, 1);
  EXPECT_EQ(volume.Wstride, 0);
  EXPECT_EQ(volume(0), 0);
}

TEST(Containers, SizedSequenceClampsAndResizeDoesNot) {
  for (int count : {0, -5}) {
    FDTModel<unsigned char> table(count);
    EXPECT_EQ(table.W, 1);
  }
  FDTModel<int> empty;
  Resize(empty, 0);
  EXPECT_EQ(empty.W, 0);
}

TEST(Containers, CopiesAreIndependent) {
  FDTModel<unsigned char> source(3);
  source[0] = 7;
  FDTModel<unsigned char> copy(source);
  copy[0] = 9;
  EXPECT_EQ(source[0], 7);

  F2DTModel<unsigned char> image;
  Resize(image, 2, 2);
  image(0) = 4;
  F2DTModel<unsigned char>& alias = image;
  image = alias;
  EXPECT_EQ(image(0), 4);
  EXPECT_EQ(image.W, 2);
}

TEST(Containers, ImageAndVolumeIndexing) {
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  EXPECT_EQ(image.Wstride, 3);
  EXPECT_EQ(&image(1, 2), &image.data[5]);
  EXPECT_EQ(image[1], &image.data[3]);

  F3DTModel<unsigned char> volume;
  Resize(volume, 4, 3, 2);
  EXPECT_EQ(volume.Wstride, 32);
  EXPECT_EQ(&volume(1, 2, 3), &volume.data[23]);
}

TEST(Containers, TableResizeKeepsValues) {
  std::vector<std::vector<double>> table;
  Resize(table, 3, 2);
  table[0][0] = 1.5;
  Resize(table, 4, 2);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].size(), 4u);
  EXPECT_EQ(table[0][0], 1.5);
  EXPECT_EQ(table[1][3], 0.0);
}

TEST(Containers, FailedResizeIsSafeToDestroy) {
  F3DTModel<unsigned char> volume;
  EXPECT_THROW(Resize(volume, -1, 2, 2), std::bad_alloc);
  EXPECT_EQ(volume.data, nullptr);
  FDTModel<double> table(2);
  EXPECT_THROW(Resize(table, -1), std::bad_alloc);
  EXPECT_THROW(CreateVI(-1), std::length_error);
}
