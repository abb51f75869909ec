// A .nii.gz written from one piece of more than 4 GiB of voxels (the piece
// volseg-run hands over with a large --stream-piece): zlib takes at most
// 4 GiB at once, and every voxel must still reach the file.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "formats/volume_output.h"
#include "support/temp_dir.h"

TEST(VolumeOutputLarge, APieceBeyondFourGibibytesIsCompressedWhole) {
  constexpr std::int64_t W = 32767, H = 32767, Z = 5;  // 5,368,381,445 voxels, more than 2^32
  constexpr std::int64_t total = W * H * Z;
  // Untouched anonymous pages read as zeros without being held in memory.
  void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* voxels = static_cast<unsigned char*>(mapped);
  voxels[0] = 3;
  voxels[total - 1] = 7;
  TempDir dir;
  const std::string path = dir / "big.nii.gz";
  {
    VolumeOutput output;
    BeginVolumeOutput(path, W, H, Z, {}, output);
    WriteVolumeOutput(output, voxels, total);
    std::vector<std::string> warnings;
    CommitVolumeOutput(output, warnings);
  }
  ::munmap(mapped, total);

  gzFile file = gzopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<unsigned char> buffer(std::size_t{1} << 24);
  std::int64_t read = 0;
  unsigned char first = 0, last = 0;
  for (int got; (got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0; read += got) {
    if (read <= 352 && read + got > 352) first = buffer[352 - read];
    last = buffer[got - 1];
  }
  gzclose(file);
  EXPECT_EQ(read, 352 + total);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 7);
}
