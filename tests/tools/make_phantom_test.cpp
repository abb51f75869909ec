#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

int RunPhantom(const std::string& arguments, const std::string& error_file = "/dev/null") {
  std::string command = std::string(VOLSEG_TOOLS_DIR) + "/make_phantom " + arguments + " >/dev/null 2>" + error_file;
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

// One line on standard error names the option and what is wrong with it.
TEST(MakePhantom, ErrorLineNamesTheBadOptionAndTheReason) {
  TempDir dir;
  const std::string out = "--out " + (dir / "p") + " ";
  const std::pair<std::string, std::string> cases[] = {
      {"--width 4", "--out FILE is required"},
      {out + "--width 0", "--width takes a whole number from 1 to 2147483647, not \"0\""},
      {out + "--depth 0", "--depth takes a whole number from 1 to 2147483647, not \"0\""},
      {out + "--noise 256", "--noise takes a whole number from 0 to 255, not \"256\""},
      {out + "--seed 99999999999999999999", "--seed takes a whole number"},
      {out + "--blobs", "--blobs needs a value"},
      {out + "--colour red", "unknown option --colour"},
      // A value or a name with a newline is shown on the one line.
      {out + "--width '4\n2'", "--width takes a whole number from 1 to 2147483647, not \"4\\x0a2\""},
      {out + "'--col\nour' red", "unknown option --col\\x0aour"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(RunPhantom(arguments, dir / "error"), 2);
    const std::string error = ReadTextFile(dir / "error");
    EXPECT_EQ(error.rfind("make_phantom: " + message, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "p"));
  }
}

TEST(MakePhantom, AFailedWriteSaysWhy) {
  TempDir dir;
  EXPECT_EQ(RunPhantom("--out " + (dir / "missing/p.f3dt"), dir / "error"), 1);
  const std::string error = ReadTextFile(dir / "error");
  EXPECT_EQ(error, "make_phantom: cannot write " + (dir / "missing/p.f3dt") + ": No such file or directory\n");
}
