#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

int RunTool(const std::string& arguments, const std::string& error_file = "/dev/null") {
  std::string command = std::string(VOLSEG_TOOLS_DIR) + "/f2dt_png " + arguments + " >/dev/null 2>" + error_file;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t BigEndianAt(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value = value << 8 | static_cast<unsigned char>(bytes[offset + b]);
  return value;
}

std::string F2DTFile(std::int32_t W, std::int32_t H) {
  std::string bytes = F3DTBytes(200, W, H, 0, std::vector<unsigned char>(static_cast<std::size_t>(W) * H, 7));
  return bytes.substr(0, 12) + bytes.substr(16);  // an F2DT header has no depth
}

}  // namespace

TEST(F2dtPng, ImagesAndVolumePlanesSideBySide) {
  TempDir dir;
  WriteTextFile(dir / "a.f2dt", F2DTFile(5, 3));
  WriteF3DTFile(dir / "v.f3dt", 4, 6, 2, std::vector<unsigned char>(48, 9));
  // An image (5 x 3), the Y plane of the volume (depth 2 x width 4), scaled twice, 8 pixels apart.
  ASSERT_EQ(RunTool("--scale 2 " + (dir / "out.png") + " " + (dir / "a.f2dt") + " " + (dir / "v.f3dt") + ":1:3"), 0);
  const std::string png = ReadTextFile(dir / "out.png");
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndianAt(png, 16), 2u * 5 + 8 + 2 * 2);
  EXPECT_EQ(BigEndianAt(png, 20), 2u * 4);
}

TEST(F2dtPng, RefusesWhatItCannotRead) {
  TempDir dir;
  WriteTextFile(dir / "short.f2dt", F2DTFile(5, 3).substr(0, 20));
  WriteF3DTFile(dir / "v.f3dt", 2, 2, 2, std::vector<unsigned char>(8, 1));
  for (const std::string& source : {dir / "missing.f2dt", dir / "short.f2dt", dir / "v.f3dt", dir / "v.f3dt:5:0"}) {
    EXPECT_EQ(RunTool((dir / "out.png") + " " + source), 1) << source;
  }
  EXPECT_EQ(RunTool(dir / "out.png"), 2);
}

// Sizes are counted in 64 bits: a 12-byte image 2147483647 pixels wide, or a
// wide one enlarged, is refused by the PNG limit before anything is drawn.
TEST(F2dtPng, PicturesBeyondThePngLimitAreRefusedWithTheirSize) {
  TempDir dir;
  WriteTextFile(dir / "wide.f2dt", F2DTFile(2147483647, 0));
  WriteTextFile(dir / "row.f2dt", F2DTFile(20000, 1));
  const std::pair<std::string, std::string> cases[] = {
      {dir / "wide.f2dt", "2147483647 x 1"},
      {"--scale 64 " + (dir / "row.f2dt"), "1280000 x 64"},
      {(dir / "row.f2dt") + " " + (dir / "row.f2dt") + " " + dir / "row.f2dt" + " " + (dir / "row.f2dt") + " " +
           (dir / "row.f2dt") + " --scale 10",
       "1000032 x 10"},
  };
  for (const auto& [sources, size] : cases) {
    SCOPED_TRACE(sources);
    EXPECT_EQ(RunTool((dir / "out.png") + " " + sources, dir / "error"), 1);
    const std::string error = ReadTextFile(dir / "error");
    EXPECT_NE(error.find(size), std::string::npos) << error;
    EXPECT_NE(error.find("1000000 x 1000000"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
  // Just within the limit.
  EXPECT_EQ(RunTool((dir / "out.png") + " --scale 50 " + (dir / "row.f2dt")), 0);
}

TEST(F2dtPng, AFailedWriteSaysWhyAndLeavesNoFile) {
  TempDir dir;
  WriteTextFile(dir / "a.f2dt", F2DTFile(5, 3));
  EXPECT_EQ(RunTool((dir / "missing/out.png") + " " + (dir / "a.f2dt"), dir / "error"), 1);
  EXPECT_NE(ReadTextFile(dir / "error").find("No such file or directory"), std::string::npos);
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(RunTool("/dev/full " + (dir / "a.f2dt"), dir / "error"), 1);
    EXPECT_NE(ReadTextFile(dir / "error").find("No space left on device"), std::string::npos)
        << ReadTextFile(dir / "error");
  }
}
