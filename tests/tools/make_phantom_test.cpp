#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

int RunPhantom(const std::string& arguments) {
  std::string command = std::string(VOLSEG_TOOLS_DIR) + "/make_phantom " + arguments + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(MakePhantom, WritesTheShapesAtTheirLevelsWithoutNoise) {
  std::string reason;
  TempDir dir;
  ASSERT_EQ(RunPhantom("--out " + (dir / "p.f3dt") + " --width 41 --height 37 --depth 9 --noise 0"), 0);
  F3DTModel<unsigned char> volume;
  ASSERT_TRUE(LoadF3DT(dir / "p.f3dt", volume, reason));
  EXPECT_EQ(volume.W, 41);
  EXPECT_EQ(volume.H, 37);
  EXPECT_EQ(volume.Z, 9);
  VolumeHistogram histogram = CountGreyLevels(volume);
  std::int64_t total = 0;
  for (int level = 0; level < 256; ++level) {
    bool shape_level = level == 30 || level == 90 || level == 150 || level == 200 || level == 230;
    if (!shape_level) {
      EXPECT_EQ(histogram[level], 0) << level;
    }
    total += histogram[level];
  }
  EXPECT_EQ(total, 41 * 37 * 9);
  for (int level : {30, 90, 150, 230}) EXPECT_GT(histogram[level], 0) << level;
}

TEST(MakePhantom, TheSeedDecidesTheBytesAndNoiseStaysWithinItsAmplitude) {
  std::string reason;
  TempDir dir;
  ASSERT_EQ(RunPhantom("--out " + (dir / "a") + " --seed 7 --noise 5"), 0);
  ASSERT_EQ(RunPhantom("--out " + (dir / "b") + " --seed 7 --noise 5"), 0);
  ASSERT_EQ(RunPhantom("--out " + (dir / "c") + " --seed 8 --noise 5"), 0);
  EXPECT_EQ(ReadTextFile(dir / "a"), ReadTextFile(dir / "b"));
  EXPECT_NE(ReadTextFile(dir / "a"), ReadTextFile(dir / "c"));
  F3DTModel<unsigned char> volume;
  ASSERT_TRUE(LoadF3DT(dir / "a", volume, reason));
  VolumeHistogram histogram = CountGreyLevels(volume);
  for (int level = 0; level < 256; ++level) {
    bool near_a_shape = false;
    for (int shape : {30, 90, 150, 200, 230}) near_a_shape = near_a_shape || std::abs(level - shape) <= 5;
    if (!near_a_shape) {
      EXPECT_EQ(histogram[level], 0) << level;
    }
  }
}

TEST(MakePhantom, RefusesBadOptions) {
  TempDir dir;
  EXPECT_EQ(RunPhantom("--width 4"), 2);
  EXPECT_EQ(RunPhantom("--out " + (dir / "p") + " --width 0"), 2);
  EXPECT_EQ(RunPhantom("--out " + (dir / "p") + " --depth x"), 2);
  EXPECT_EQ(RunPhantom("--help"), 0);
}
