#include "image/volume_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void AppendInt32(Bytes& bytes, std::int32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

Bytes VolumeBytes(std::int32_t code, std::int32_t W, std::int32_t H, std::int32_t Z, const Bytes& voxels) {
  Bytes bytes;
  for (std::int32_t value : {code, W, H, Z}) AppendInt32(bytes, value);
  bytes.insert(bytes.end(), voxels.begin(), voxels.end());
  return bytes;
}

void FillVolume(F3DTModel<unsigned char>& volume, std::int64_t W, std::int64_t H, std::int64_t Z) {
  Resize(volume, W, H, Z);
  for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = static_cast<unsigned char>(i * 37 + 11);
}

// A 3 x 2 x 1 volume with distinct voxels, the one that failed loads must
// leave untouched.
void FillKnown(F3DTModel<unsigned char>& volume) {
  Resize(volume, 3, 2, 1);
  for (int i = 0; i < 6; ++i) volume(i) = static_cast<unsigned char>(100 + i);
}

void ExpectKnown(const F3DTModel<unsigned char>& volume) {
  ASSERT_EQ(volume.W, 3);
  ASSERT_EQ(volume.H, 2);
  ASSERT_EQ(volume.Z, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(volume(i), 100 + i);
}

}  // namespace

TEST(VolumeFile, TwoByTwoByTwoRoundTripIsByteExact) {
  std::string reason;
  TempDir dir;
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 2, 2, 2);
  ASSERT_TRUE(SaveF3DT(volume, dir / "v.f3dt", reason));
  Bytes expected = VolumeBytes(300, 2, 2, 2, Bytes(volume.data, volume.data + 8));
  EXPECT_EQ(ReadFileBytes(dir / "v.f3dt"), expected);
  EXPECT_EQ(expected[0], 0x2C);
  EXPECT_EQ(expected[1], 0x01);
  EXPECT_EQ(expected.size(), 24u);

  F3DTModel<unsigned char> loaded;
  ASSERT_TRUE(LoadF3DT(dir / "v.f3dt", loaded, reason));
  ASSERT_EQ(loaded.W, 2);
  ASSERT_EQ(loaded.H, 2);
  ASSERT_EQ(loaded.Z, 2);
  EXPECT_EQ(Bytes(loaded.data, loaded.data + 8), Bytes(volume.data, volume.data + 8));
}

TEST(VolumeFile, BothWritersGiveTheSameBytesAndDifferOnExistingFiles) {
  std::string reason;
  TempDir dir;
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 5, 4, 3);  // 60 voxels
  // Limit 60: the block writer takes exactly 60 voxels; limit 59: the streamed one.
  ASSERT_TRUE(SaveF3DT(volume, dir / "block.f3dt", reason, 60));
  ASSERT_TRUE(SaveF3DT(volume, dir / "streamed.f3dt", reason, 59));
  EXPECT_EQ(ReadFileBytes(dir / "block.f3dt"), ReadFileBytes(dir / "streamed.f3dt"));
  EXPECT_EQ(ReadFileBytes(dir / "block.f3dt").size(), 16u + 60u);

  Bytes old = {1, 2, 3};
  WriteFileBytes(dir / "existing.f3dt", old);
  EXPECT_FALSE(SaveF3DT(volume, dir / "existing.f3dt", reason, 60));
  EXPECT_EQ(ReadFileBytes(dir / "existing.f3dt"), old);
  EXPECT_TRUE(SaveF3DT(volume, dir / "existing.f3dt", reason, 59));
  EXPECT_EQ(ReadFileBytes(dir / "existing.f3dt"), ReadFileBytes(dir / "block.f3dt"));
}

TEST(VolumeFile, WritersFailWhereTheFileCannotBeWritten) {
  std::string reason;
  TempDir dir;
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 2, 2, 2);
  EXPECT_FALSE(SaveF3DT(volume, dir / "missing-folder/v.f3dt", reason));
  EXPECT_FALSE(SaveF3DT(volume, dir / "missing-folder/v.f3dt", reason, 1));
  F2DTModel<unsigned char> image;
  EXPECT_FALSE(SaveF2DT(image, dir / "missing-folder/i.f2dt", reason));
  // A full device: every write is checked, so a short write is a failure.
  if (FileExists("/dev/full")) {
    EXPECT_FALSE(SaveF3DT(volume, "/dev/full", reason, 1));
    EXPECT_FALSE(SaveF2DT(image, "/dev/full", reason));
  }
}

TEST(VolumeFile, ExtraTrailingBytesAreIgnored) {
  std::string reason;
  TempDir dir;
  WriteFileBytes(dir / "extra.f3dt", VolumeBytes(300, 2, 1, 1, {7, 9, 1, 2, 3}));
  F3DTModel<unsigned char> volume;
  ASSERT_TRUE(LoadF3DT(dir / "extra.f3dt", volume, reason));
  EXPECT_EQ(volume.Count(), 2);
  EXPECT_EQ(volume(0), 7);
  EXPECT_EQ(volume(1), 9);
}

TEST(VolumeFile, RefusedFilesLeaveTheVolumeUntouched) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason_part;
  };
  const Case cases[] = {
      {"short header", {0x2C, 0x01, 0, 0, 2, 0, 0}, "header"},
      {"empty file", {}, "header"},
      {"code 301", VolumeBytes(301, 1, 1, 1, {0, 0, 0, 0}), "301"},
      {"code 200", VolumeBytes(200, 1, 1, 1, {0}), "200"},
      {"negative width", VolumeBytes(300, -1, 2, 2, {0, 0, 0, 0}), "negative"},
      {"negative depth", VolumeBytes(300, 2, 2, -2, {0, 0, 0, 0}), "negative"},
      {"truncated voxels", VolumeBytes(300, 2, 2, 2, {1, 2, 3, 4, 5, 6, 7}), "holds only 7"},
      {"huge header", VolumeBytes(300, 2147483647, 2147483647, 2147483647, {1}), "holds only"},
      {"no depth", VolumeBytes(300, 4, 3, 0, {}), "holds no voxels"},
      {"no width", VolumeBytes(300, 0, 3, 2, {}), "holds no voxels"},
      {"no plane at all", VolumeBytes(300, 2147483647, 2147483647, 0, {}), "holds no voxels"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / "bad.f3dt", c.bytes);
    F3DTModel<unsigned char> volume;
    FillKnown(volume);
    std::string reason;
    EXPECT_FALSE(LoadF3DT(dir / "bad.f3dt", volume, reason));
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    ExpectKnown(volume);
  }
}

TEST(VolumeFile, MissingOrUnreadableFilesAreRefusedWithAReason) {
  TempDir dir;
  for (const std::string& path : {dir / "absent.f3dt", dir.path.string(), std::string()}) {
    SCOPED_TRACE(path);
    F3DTModel<unsigned char> volume;
    FillKnown(volume);
    std::string reason;
    EXPECT_FALSE(LoadF3DT(path, volume, reason));
    EXPECT_FALSE(reason.empty());
    ExpectKnown(volume);
  }
}

TEST(VolumeFile, ImageFileIsByteExactAndOverwrites) {
  std::string reason;
  TempDir dir;
  WriteFileBytes(dir / "i.f2dt", Bytes(100, 0xEE));
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (int i = 0; i < 6; ++i) image(i) = static_cast<unsigned char>(10 * i + 1);
  ASSERT_TRUE(SaveF2DT(image, dir / "i.f2dt", reason));
  Bytes expected = {0xC8, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 11, 21, 31, 41, 51};
  EXPECT_EQ(ReadFileBytes(dir / "i.f2dt"), expected);
}

TEST(VolumeFile, OtherElementTypesUseTheirCodes) {
  std::string reason;
  TempDir dir;
  F3DTModel<int> volume;
  Resize(volume, 2, 1, 1);
  volume(0) = -5;
  volume(1) = 70000;
  ASSERT_TRUE(SaveF3DT(volume, dir / "int.f3dt", reason));
  Bytes bytes = ReadFileBytes(dir / "int.f3dt");
  ASSERT_EQ(bytes.size(), 16u + 8u);
  EXPECT_EQ(bytes[0], 0x2D);  // 301
  F3DTModel<int> loaded;
  ASSERT_TRUE(LoadF3DT(dir / "int.f3dt", loaded, reason));
  EXPECT_EQ(loaded(0), -5);
  EXPECT_EQ(loaded(1), 70000);
  F3DTModel<unsigned char> bytes_volume;
  EXPECT_FALSE(LoadF3DT(dir / "int.f3dt", bytes_volume, reason));
}
