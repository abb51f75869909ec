#include "app/threshold_table.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ThresholdTable, LowEightBitsInListOrderAndTheLine) {
  const std::vector<int> list = {200, 50, 300, -1, 256, 0};
  const FDTModel<unsigned char> table = ThresholdTable(list);
  ASSERT_EQ(table.W, 6);
  EXPECT_EQ(ThresholdLine(table), "Segmentation preview completed. Threshold values : 200 50 44 255 0 0");
}

TEST(ThresholdTable, ListWithoutAnyValueGivesTheSingleEntryZero) {
  const FDTModel<unsigned char> table = ThresholdTable({});
  ASSERT_EQ(table.W, 1);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(ThresholdLine(table), "Segmentation preview completed. Threshold values : 0");
}
