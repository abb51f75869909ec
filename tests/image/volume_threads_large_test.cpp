// A volume of more than 2^31 voxels through the threaded paths: loading and
// counting on the way, and the segmented file, against one thread and the
// ordinary writes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "image/segmented_volume_file.h"
#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "support/temp_dir.h"

namespace {

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(std::size_t{64} << 20);
  std::vector<char> y(x.size());
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0)
      return false;
  }
  return first.eof() && second.eof();
}

TEST(VolumeThreadsLarge, MoreThanTwoToThe31VoxelsLoadCountAndWriteAlike) {
  TempDir dir;
  F3DTModel<unsigned char> volume;
  Resize(volume, 65537, 32769, 1);  // 2,147,581,953 voxels
  ASSERT_GT(volume.Count(), std::int64_t{1} << 31);
  for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = static_cast<unsigned char>((i * 131 + (i >> 20)) >> 3);
  std::string reason;
  ASSERT_TRUE(SaveF3DT(volume, dir / "in.f3dt", reason)) << reason;
  const VolumeHistogram expected = CountGreyLevels(volume, 1);
  {
    F3DTModel<unsigned char> loaded;
    VolumeHistogram histogram;
    ASSERT_TRUE(LoadCountedF3DT(dir / "in.f3dt", loaded, histogram, reason, AvailableThreads() + 1)) << reason;
    EXPECT_EQ(histogram, expected);
    ASSERT_EQ(loaded.Count(), volume.Count());
    EXPECT_EQ(std::memcmp(loaded.data, volume.data, static_cast<std::size_t>(volume.Count())), 0);
  }
  FDTModel<unsigned char> table(3);
  table[0] = 200;
  table[1] = 12;
  table[2] = 80;
  ASSERT_TRUE(SaveSegmentedF3DT(volume, table, dir / "plain.f3dt", reason, {1, std::numeric_limits<std::int64_t>::max()})) << reason;
  ASSERT_TRUE(SaveSegmentedF3DT(volume, table, dir / "threads.f3dt", reason, {AvailableThreads() + 1, 0})) << reason;
  EXPECT_TRUE(SameFiles(dir / "plain.f3dt", dir / "threads.f3dt"));
}

}  // namespace
