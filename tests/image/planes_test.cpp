#include "image/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using PlaneFunction = bool (*)(const F3DTModel<unsigned char>&, F2DTModel<unsigned char>&, int, int, int, int, int);

// A volume whose voxel (x, y, z) holds a value distinct for small extents.
void FillVolume(F3DTModel<unsigned char>& volume, int W, int H, int Z) {
  Resize(volume, W, H, Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) volume(z, y, x) = static_cast<unsigned char>(1 + x + 10 * y + 50 * z);
}

struct Axis {
  const char* name;
  PlaneFunction extract;
  // Width and height of the plane, and the voxel behind source pixel (u, v).
  int (*sw)(const F3DTModel<unsigned char>&);
  int (*sh)(const F3DTModel<unsigned char>&);
  int (*extent)(const F3DTModel<unsigned char>&);
  unsigned char (*voxel)(const F3DTModel<unsigned char>&, int p, int u, int v);
};

const Axis kAxes[] = {
    {"Z", GetZPlane, [](const auto& V) { return V.GetW(); }, [](const auto& V) { return V.GetH(); },
     [](const auto& V) { return V.GetZ(); }, [](const auto& V, int p, int u, int v) { return V(p, v, u); }},
    {"Y", GetYPlane, [](const auto& V) { return V.GetZ(); }, [](const auto& V) { return V.GetW(); },
     [](const auto& V) { return V.GetH(); }, [](const auto& V, int p, int u, int v) { return V(u, p, v); }},
    {"X", GetXPlane, [](const auto& V) { return V.GetH(); }, [](const auto& V) { return V.GetZ(); },
     [](const auto& V) { return V.GetW(); }, [](const auto& V, int p, int u, int v) { return V(v, u, p); }},
};

// The literal sampling rule, in 64 bits, as the reference.
unsigned char Expected(const Axis& axis, const F3DTModel<unsigned char>& volume, int p, int i, int j, int Wn, int Hn,
                       int X, int Y) {
  const std::int64_t sw = axis.sw(volume);
  const std::int64_t sh = axis.sh(volume);
  const std::int64_t v = sh * (std::int64_t{j} - Y) / Hn;
  const std::int64_t u = sw * (std::int64_t{i} - X) / Wn;
  if (v < 0 || v >= sh || u < 0 || u >= sw) return 0;
  return axis.voxel(volume, p, static_cast<int>(u), static_cast<int>(v));
}

}  // namespace

TEST(Planes, DriverArgumentsCopyThePlaneOnEveryAxisAndClampTheIndex) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 4, 3, 2);
  for (const Axis& axis : kAxes) {
    const int last = axis.extent(volume) - 1;
    for (auto [asked, used] : std::vector<std::pair<int, int>>{{-3, 0}, {0, 0}, {last, last}, {last + 1, last},
                                                                 {1000, last}}) {
      SCOPED_TRACE(std::string(axis.name) + " plane " + std::to_string(asked));
      F2DTModel<unsigned char> out;
      Resize(out, axis.sw(volume), axis.sh(volume));
      EXPECT_TRUE(axis.extract(volume, out, asked, -1, -1, 0, 0));
      for (int j = 0; j < out.H; ++j)
        for (int i = 0; i < out.W; ++i) ASSERT_EQ(out(j, i), axis.voxel(volume, used, i, j)) << i << "," << j;
    }
  }
  // A Y plane of a 4 x 3 x 2 volume is 2 wide, 4 high; pixel (1, 3) is voxel (x 3, y p, z 1).
  F2DTModel<unsigned char> out;
  Resize(out, 2, 4);
  GetYPlane(volume, out, 2, -1, -1, 0, 0);
  EXPECT_EQ(out(3, 1), volume(1, 2, 3));
}

// By axis number: the plane sized for its axis and filled as the drivers
// fill it; an unknown axis leaves the output as it was.
TEST(Planes, ExtractPlaneSizesAndFillsThePlaneOfEachAxis) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 4, 3, 2);
  for (int number = 0; number < 3; ++number) {
    const Axis& axis = kAxes[number];
    SCOPED_TRACE(axis.name);
    F2DTModel<unsigned char> out;
    ASSERT_TRUE(ExtractPlane(volume, number, 1, out));
    ASSERT_EQ(out.W, axis.sw(volume));
    ASSERT_EQ(out.H, axis.sh(volume));
    for (int j = 0; j < out.H; ++j)
      for (int i = 0; i < out.W; ++i) ASSERT_EQ(out(j, i), axis.voxel(volume, 1, i, j)) << i << "," << j;
  }
  for (int number : {-1, 3}) {
    F2DTModel<unsigned char> out;
    Resize(out, 2, 1);
    out(0, 1) = 7;
    EXPECT_FALSE(ExtractPlane(volume, number, 0, out));
    EXPECT_EQ(out.W, 2);
    EXPECT_EQ(out(0, 1), 7);
  }
}

TEST(Planes, ZoomAndOffsetFollowTheTruncatingRule) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 5, 4, 3);
  // The plane is scaled to sw * num / den by sh * num / den output pixels (a
  // negative num: the output's own size), placed at (X, Y), in an output that
  // has `margin` more pixels than needed on each side.
  struct Case {
    int num, den, X, Y, margin;
  };
  const Case cases[] = {
      {-1, 1, 0, 0, 0},   // the driver's arguments
      {-7, 1, 0, 0, 2},   // any negative size is the output's own size
      {2, 1, 0, 0, 0},    // enlarged twice
      {2, 1, 5, 3, 1},    // enlarged with an offset: the rows and columns before it repeat 0
      {1, 1, 5, 3, 2},    // offset without zoom, output larger than the plane
      {1, 1, -2, -1, 0},  // a negative offset crops the plane's start
      {1, 3, 1, 1, 1},    // shrunk to a third
      {3, 2, 0, 0, 0},    // enlarged by 3/2
  };
  for (const Axis& axis : kAxes) {
    const int sw = axis.sw(volume);
    const int sh = axis.sh(volume);
    for (const Case& c : cases) {
      const int Wn = c.num < 0 ? c.num : sw * c.num / c.den;
      const int Hn = c.num < 0 ? c.num : sh * c.num / c.den;
      const int out_w = (c.num < 0 ? sw : Wn) + std::max(c.X, 0) + c.margin;
      const int out_h = (c.num < 0 ? sh : Hn) + std::max(c.Y, 0) + c.margin;
      SCOPED_TRACE(std::string(axis.name) + " Wn " + std::to_string(Wn) + " X " + std::to_string(c.X));
      F2DTModel<unsigned char> out;
      Resize(out, out_w, out_h);
      std::fill_n(out.data, out_w * out_h, 0xAB);
      EXPECT_TRUE(axis.extract(volume, out, 1, Wn, Hn, c.X, c.Y));
      const int used_wn = Wn < 0 ? out_w : Wn;
      const int used_hn = Hn < 0 ? out_h : Hn;
      for (int j = 0; j < out_h; ++j)
        for (int i = 0; i < out_w; ++i)
          ASSERT_EQ(out(j, i), Expected(axis, volume, 1, i, j, used_wn, used_hn, c.X, c.Y)) << i << "," << j;
    }
  }
}

TEST(Planes, DoubledPlaneFillsTwoByTwoBlocksAndOffsetColumns) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 3, 2, 1);
  F2DTModel<unsigned char> out;
  Resize(out, 6, 4);
  GetZPlane(volume, out, 0, 6, 4, 0, 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out(j, i), volume(0, j / 2, i / 2));

  // X = 5, Wn = sw: columns 0 to 4 are 0 and column 5 shows source column 0.
  Resize(out, 8, 2);
  GetZPlane(volume, out, 0, 3, 2, 5, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out(0, i), 0) << i;
  EXPECT_EQ(out(0, 5), volume(0, 0, 0));
  // X = 5, Wn = 2 sw: column 4 also shows column 0 (truncation toward zero).
  Resize(out, 11, 2);
  GetZPlane(volume, out, 0, 6, 2, 5, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out(0, i), 0) << i;
  EXPECT_EQ(out(0, 4), volume(0, 0, 0));
  EXPECT_EQ(out(0, 5), volume(0, 0, 0));
}

TEST(Planes, LargeOffsetsAndZoomsDoNotOverflow) {
  // 32-bit products would wrap here and land inside the plane.
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 3, 3, 1);
  F2DTModel<unsigned char> out;
  Resize(out, 2, 2);
  std::fill_n(out.data, 4, 0xAB);
  GetZPlane(volume, out, 0, 1, 1, -2147483647, -2147483647);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out(k), 0);
  GetZPlane(volume, out, 0, 2147483647, 2147483647, 0, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out(k), volume(0, 0, 0));
}

TEST(Planes, NoPlaneAlongTheAxisLeavesTheOutputZero) {
  for (const Axis& axis : kAxes) {
    F3DTModel<unsigned char> volume;
    const bool z = axis.extract == GetZPlane, y = axis.extract == GetYPlane;
    Resize(volume, z || y ? 3 : 0, z ? 3 : (y ? 0 : 3), z ? 0 : 3);
    F2DTModel<unsigned char> out;
    Resize(out, 3, 3);
    std::fill_n(out.data, 9, 0xAB);
    EXPECT_FALSE(axis.extract(volume, out, 0, -1, -1, 0, 0)) << axis.name;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out(k), 0) << axis.name;
  }
}
