// The harness's own file helpers agree with the worker's file formats.
#include "support/worker_run.h"

#include <gtest/gtest.h>

#include "image/volume_file.h"

TEST(WorkerRunHelpers, ResultFilesReadBackWhatTheWritersWrote) {
  std::string reason;
  TempDir dir;
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (int i = 0; i < 6; ++i) image(i) = static_cast<unsigned char>(i + 1);
  ASSERT_TRUE(SaveF2DT(image, dir / "i.f2dt", reason));
  std::optional<ResultFile> read = ReadF2DTFile(dir / "i.f2dt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->code, 200);
  EXPECT_EQ(read->W, 3);
  EXPECT_EQ(read->H, 2);
  EXPECT_EQ(read->elements, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

  WriteF3DTFile(dir / "v.f3dt", 2, 1, 2, {9, 8, 7, 6});
  F3DTModel<unsigned char> volume;
  ASSERT_TRUE(LoadF3DT(dir / "v.f3dt", volume, reason));
  EXPECT_EQ(volume(3), 6);
  read = ReadF3DTFile(dir / "v.f3dt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Z, 2);
  EXPECT_EQ(read->elements, (std::vector<unsigned char>{9, 8, 7, 6}));
  EXPECT_FALSE(ReadF3DTFile(dir / "missing"));
  EXPECT_NE(ParameterXml({{"IN", "a&b\"<c>"}}).find("<IN Value=\"a&amp;b&quot;&lt;c&gt;\"/>"), std::string::npos);
}
