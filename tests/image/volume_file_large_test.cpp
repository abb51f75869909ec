// Real volumes on both sides of the writer switch (about 2 GB each).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "image/volume_file.h"
#include "platform/block_io.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

void Fill(F3DTModel<unsigned char>& volume) {
  for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = static_cast<unsigned char>((i * 131) >> 3);
}

}  // namespace

TEST(VolumeFileLarge, AboveTheSwitchTheStreamedWriterOverwritesAndReadsBack) {
  std::string reason;
  TempDir dir;
  std::string path = dir / "big.f3dt";
  ASSERT_TRUE(WriteWholeFile(path, "old content", reason));
  std::int64_t count = 0;
  {
    F3DTModel<unsigned char> volume;
    Resize(volume, 100001, 20000, 1);  // 2,000,020,000 voxels
    count = volume.Count();
    ASSERT_GT(count, kBlockWriterVoxelLimit);
    Fill(volume);
    ASSERT_TRUE(SaveF3DT(volume, path, reason));
  }
  F3DTModel<unsigned char> loaded;
  ASSERT_TRUE(LoadF3DT(path, loaded, reason));
  ASSERT_EQ(loaded.Count(), count);
  for (std::int64_t i = 0; i < count; i += 999983) ASSERT_EQ(loaded(i), static_cast<unsigned char>((i * 131) >> 3)) << i;
  ASSERT_EQ(loaded(count - 1), static_cast<unsigned char>(((count - 1) * 131) >> 3));
}

TEST(VolumeFileLarge, AtTheSwitchTheBlockWriterRefusesAnExistingFile) {
  std::string reason;
  TempDir dir;
  std::string path = dir / "big.f3dt";
  ASSERT_TRUE(WriteWholeFile(path, "old content", reason));
  F3DTModel<unsigned char> volume;
  Resize(volume, 100000, 20000, 1);  // exactly 2,000,000,000 voxels
  std::memset(volume.data, 7, static_cast<std::size_t>(volume.Count()));
  EXPECT_FALSE(SaveF3DT(volume, path, reason));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, content, reason));
  EXPECT_EQ(content, "old content");
  ASSERT_TRUE(RemoveFile(path, reason));
  ASSERT_TRUE(SaveF3DT(volume, path, reason));
  F3DTModel<unsigned char> loaded;
  ASSERT_TRUE(LoadF3DT(path, loaded, reason));
  EXPECT_EQ(loaded.Count(), volume.Count());
  EXPECT_EQ(loaded(volume.Count() - 1), 7);
}
