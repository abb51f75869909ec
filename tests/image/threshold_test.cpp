#include "image/threshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

FDTModel<unsigned char> Table(const std::vector<int>& values) {
  FDTModel<unsigned char> table(static_cast<int>(values.size()));
  if (values.empty()) Resize(table, 0);
  for (std::size_t k = 0; k < values.size(); ++k) table[static_cast<int>(k)] = static_cast<unsigned char>(values[k]);
  return table;
}

// An image holding every grey level 0 ... 255 once, in a 16 x 16 grid.
F2DTModel<unsigned char> Ramp() {
  F2DTModel<unsigned char> image;
  Resize(image, 16, 16);
  for (int g = 0; g < 256; ++g) image(g) = static_cast<unsigned char>(g);
  return image;
}

// The literal algorithm: sort, fill the level table by the mode with per
// element statistics, find each class by the chain of tests, last one wins.
std::vector<unsigned char> LiteralThr(const std::vector<unsigned char>& I, std::vector<unsigned char> s, int type) {
  std::sort(s.begin(), s.end());
  const int n = static_cast<int>(s.size());
  auto class_of = [&](int v) {
    int c = 0;
    for (int k = 1; k <= n - 1; ++k)
      if (s[k - 1] <= v && v < s[k]) c = k;
    if (v >= s[n - 1]) c = n;
    return c;
  };
  std::vector<unsigned char> level(n + 1, 0);
  if (type == 1) {
    std::vector<double> sum(n + 1, 0.0);
    std::vector<std::int64_t> count(n + 1, 0);
    for (unsigned char v : I) {
      sum[class_of(v)] += v;
      ++count[class_of(v)];
    }
    for (int k = 0; k <= n; ++k)
      if (count[k] > 0) level[k] = static_cast<unsigned char>(static_cast<int>(sum[k] / count[k]));
  } else if (type == 2) {
    std::vector<std::int64_t> histo(256, 0), best(n + 1, 0);
    for (unsigned char v : I) ++histo[v];
    for (int g = 0; g < 256; ++g) {
      const int c = class_of(g);
      if (histo[g] > best[c]) {
        best[c] = histo[g];
        level[c] = static_cast<unsigned char>(g);
      }
    }
  } else {
    const auto step = static_cast<unsigned char>(256 / n);
    for (int k = 1; k <= n - 1; ++k) level[k] = static_cast<unsigned char>(k * step);
    level[n] = 255;
  }
  std::vector<unsigned char> out;
  for (unsigned char v : I) out.push_back(level[class_of(v)]);
  return out;
}

std::vector<unsigned char> Pixels(const F2DTModel<unsigned char>& image) {
  return {image.data, image.data + static_cast<std::int64_t>(image.W) * image.H};
}

}  // namespace

TEST(Thr, SpreadLevelsOnTheRamp) {
  struct Case {
    std::vector<int> table;
    // Level of every grey level, as (first grey level of a run, level).
    std::vector<std::pair<int, int>> runs;
  };
  const Case cases[] = {
      {{100}, {{0, 0}, {100, 255}}},
      {{200, 50}, {{0, 0}, {50, 128}, {200, 255}}},
      {{50, 50}, {{0, 0}, {50, 255}}},
      {{0}, {{0, 255}}},
      {{10, 20, 30}, {{0, 0}, {10, 85}, {20, 170}, {30, 255}}},
      {{1, 2, 3, 4, 5, 6, 7}, {{0, 0}, {1, 36}, {2, 72}, {3, 108}, {4, 144}, {5, 180}, {6, 216}, {7, 255}}},
  };
  const F2DTModel<unsigned char> ramp = Ramp();
  for (const Case& c : cases) {
    F2DTModel<unsigned char> out;
    FDTModel<unsigned char> table = Table(c.table);
    ASSERT_TRUE(Thr(ramp, out, table, 0));
    EXPECT_EQ(table[0], c.table[0]) << "the caller's table keeps its order";
    ASSERT_EQ(out.W, 16);
    ASSERT_EQ(out.H, 16);
    for (int g = 0; g < 256; ++g) {
      int expected = 0;
      for (auto [first, level] : c.runs)
        if (g >= first) expected = level;
      ASSERT_EQ(out(g), expected) << "grey level " << g << " table " << c.table[0];
    }
  }
}

TEST(Thr, TwoHundredFiftySixThresholdsStepOne) {
  std::vector<int> all(256);
  for (int k = 0; k < 256; ++k) all[k] = k;
  F2DTModel<unsigned char> out;
  Thr(Ramp(), out, Table(all), 0);
  // Grey level g is class g + 1; class k < 256 is drawn as k, class 256 as 255.
  for (int g = 0; g < 255; ++g) ASSERT_EQ(out(g), g + 1) << g;
  EXPECT_EQ(out(255), 255);
}

TEST(Thr, MeanAndPeakModes) {
  // Class 0 (< 50) holds 10 and 11 once; class 1 (50 .. 199) holds 60 and 70
  // twice each and 65 once; class 2 (>= 200) is empty.
  F2DTModel<unsigned char> image;
  Resize(image, 7, 1);
  const unsigned char pixels[] = {10, 11, 60, 70, 60, 70, 65};
  std::copy(std::begin(pixels), std::end(pixels), image.data);
  F2DTModel<unsigned char> mean, peak;
  ASSERT_TRUE(Thr(image, mean, Table({200, 50}), 1));
  ASSERT_TRUE(Thr(image, peak, Table({200, 50}), 2));
  EXPECT_EQ(Pixels(mean), (std::vector<unsigned char>{10, 10, 65, 65, 65, 65, 65}));
  EXPECT_EQ(Pixels(peak), (std::vector<unsigned char>{10, 10, 60, 60, 60, 60, 60}));
}

TEST(Thr, AllModesMatchTheLiteralAlgorithm) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 300; ++trial) {
    F2DTModel<unsigned char> image;
    Resize(image, 1 + static_cast<int>(random() % 40), 1 + static_cast<int>(random() % 9));
    const int span = 1 + static_cast<int>(random() % 256);  // narrow ranges leave classes empty
    const int low = static_cast<int>(random() % (257 - span));
    for (int k = 0; k < image.W * image.H; ++k) image(k) = static_cast<unsigned char>(low + random() % span);
    std::vector<unsigned char> s(1 + random() % (trial % 10 == 0 ? 300 : 8));
    for (auto& t : s) t = static_cast<unsigned char>(random());
    for (int type : {0, 1, 2, -4}) {
      F2DTModel<unsigned char> out;
      FDTModel<unsigned char> table(static_cast<int>(s.size()));
      std::copy(s.begin(), s.end(), table.data);
      ASSERT_TRUE(Thr(image, out, table, type));
      ASSERT_EQ(Pixels(out), LiteralThr(Pixels(image), s, type)) << "trial " << trial << " type " << type;
    }
  }
}

TEST(Thr, VolumeFormMapsLikeTheImageFormOnAnyThreads) {
  struct Shape {
    std::int64_t W, H, Z;
  };
  // One voxel, a small volume, and one that splits unevenly over threads.
  const Shape shapes[] = {{1, 1, 1}, {5, 4, 3}, {1031, 997, 7}};
  const int many = AvailableThreads() + 3;
  std::mt19937 random(3);
  for (const Shape& shape : shapes) {
    F3DTModel<unsigned char> volume;
    Resize(volume, shape.W, shape.H, shape.Z);
    for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = static_cast<unsigned char>(random());
    F2DTModel<unsigned char> flat;
    Resize(flat, static_cast<int>(volume.Count()), 1);
    std::copy_n(volume.data, volume.Count(), flat.data);
    for (int type : {0, 1, 2}) {
      F2DTModel<unsigned char> flat_out;
      Thr(flat, flat_out, Table({90, 30, 180}), type);
      for (int threads : {1, 2, many}) {
        SCOPED_TRACE(std::to_string(volume.Count()) + " voxels, type " + std::to_string(type) + ", " +
                     std::to_string(threads) + " threads");
        F3DTModel<unsigned char> out;
        ASSERT_TRUE(Thr(volume, out, Table({90, 30, 180}), type, threads));
        ASSERT_EQ(out.W, shape.W);
        ASSERT_EQ(out.H, shape.H);
        ASSERT_EQ(out.Z, shape.Z);
        EXPECT_EQ(std::vector<unsigned char>(out.data, out.data + out.Count()), Pixels(flat_out));
      }
    }
  }
}

TEST(Thr, EmptyTableLeavesTheDestinationAndOneByOneStaysOneByOne) {
  F2DTModel<unsigned char> source, out;
  source(0) = 77;
  Resize(out, 3, 3);
  out(0) = 5;
  EXPECT_FALSE(Thr(source, out, Table({}), 0));
  EXPECT_EQ(out.W, 3);
  EXPECT_EQ(out(0), 5);
  F3DTModel<unsigned char> volume, mapped;
  EXPECT_FALSE(Thr(volume, mapped, Table({}), 0));
  ASSERT_TRUE(Thr(source, out, Table({80}), 0));
  EXPECT_EQ(out.W, 1);
  EXPECT_EQ(out.H, 1);
  EXPECT_EQ(out(0), 0);
}
