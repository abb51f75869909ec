#include "image/volume_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/system_reasons.h"
#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

// The bytes of an image file with the given header and pixels.
std::string ImageBytes(std::int32_t code, std::int32_t W, std::int32_t H, const std::string& pixels) {
  std::string bytes;
  for (std::int32_t value : {code, W, H})
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * b));
  return bytes + pixels;
}

}  // namespace

TEST(LoadF2DT, ReadsWhatTheWriterWroteAndIgnoresTrailingBytes) {
  TempDir dir;
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (int i = 0; i < 6; ++i) image(i) = static_cast<unsigned char>(40 * i + 3);
  std::string reason;
  ASSERT_TRUE(SaveF2DT(image, dir / "i.f2dt", reason)) << reason;
  WriteTextFile(dir / "extra.f2dt", ReadTextFile(dir / "i.f2dt") + "tail");
  for (const std::string& path : {dir / "i.f2dt", dir / "extra.f2dt"}) {
    F2DTModel<unsigned char> read;
    ASSERT_TRUE(LoadF2DT(path, read, reason)) << reason;
    ASSERT_EQ(read.W, 3);
    ASSERT_EQ(read.H, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read(i), image(i)) << i;
  }
  // An image without pixels is complete with its header alone.
  WriteTextFile(dir / "none.f2dt", ImageBytes(200, 2147483647, 0, ""));
  F2DTModel<unsigned char> none;
  ASSERT_TRUE(LoadF2DT(dir / "none.f2dt", none, reason)) << reason;
  EXPECT_EQ(none.W, 2147483647);
  EXPECT_EQ(none.H, 0);
}

TEST(LoadF2DT, RefusedFilesLeaveTheImageUntouchedWithAReason) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: the path is a folder
    const char* reason_part;
  };
  const Case cases[] = {
      {"a folder", std::nullopt, "regular"},
      {"short header", std::string("\xC8\0\0\0\x01\0", 6), "header"},
      {"volume code", ImageBytes(300, 1, 1, "x"), "300"},
      {"negative height", ImageBytes(200, 2, -1, "xx"), "negative"},
      {"truncated pixels", ImageBytes(200, 3, 2, "12345"), "holds only 5"},
      {"huge header", ImageBytes(200, 2147483647, 2147483647, "x"), "holds only 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (c.bytes) {
      WriteTextFile(path, *c.bytes);
    } else {
      std::filesystem::create_directory(path);
    }
    F2DTModel<unsigned char> image;
    image(0) = 77;
    std::string reason;
    EXPECT_FALSE(LoadF2DT(path, image, reason));
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    EXPECT_EQ(image.W, 1);
    EXPECT_EQ(image.H, 1);
    EXPECT_EQ(image(0), 77);
  }
  F2DTModel<unsigned char> image;
  std::string reason;
  EXPECT_FALSE(LoadF2DT(dir / "absent.f2dt", image, reason));
  EXPECT_NE(reason.find(MissingFileReason()), std::string::npos) << reason;
}
