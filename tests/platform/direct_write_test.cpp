// Direct writes where the file system takes them, ordinary ones elsewhere:
// the file holds the same bytes either way, and an unaligned length or a
// failed write ends direct writing without losing or doubling a byte.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/direct_write.h"
#include "support/temp_dir.h"

namespace {

std::vector<unsigned char> Aligned(std::vector<unsigned char>& storage, std::size_t size, unsigned char seed) {
  storage.assign(size + kDirectWriteAlignment, 0);
  std::vector<unsigned char> expected(size);
  for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<unsigned char>(i * 13 + seed);
  return expected;
}

unsigned char* AlignedStart(std::vector<unsigned char>& storage) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
  return storage.data() + (kDirectWriteAlignment - address % kDirectWriteAlignment) % kDirectWriteAlignment;
}

TEST(DirectWrite, AlignedBlocksThenAnUnalignedTailGiveTheBytesWritten) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  bool direct = SetDirectWrites(fd, true);
  std::vector<unsigned char> expected;
  for (std::size_t size : {std::size_t{3} << 20, kDirectWriteAlignment, std::size_t{1000}}) {
    std::vector<unsigned char> storage;
    const std::vector<unsigned char> bytes = Aligned(storage, size, static_cast<unsigned char>(size));
    std::copy(bytes.begin(), bytes.end(), AlignedStart(storage));
    std::string reason;
    ASSERT_TRUE(WriteDirectOrBuffered(fd, AlignedStart(storage), size, direct, reason)) << reason;
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_FALSE(direct) << "the unaligned tail is written the ordinary way";
  ASSERT_EQ(::close(fd), 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}) == expected);
}

TEST(DirectWrite, AFailedWriteSaysWhy) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::vector<unsigned char> storage(2 * kDirectWriteAlignment);
  bool direct = SetDirectWrites(fd, true);
  std::string reason;
  EXPECT_FALSE(WriteDirectOrBuffered(fd, AlignedStart(storage), kDirectWriteAlignment, direct, reason));
  EXPECT_EQ(reason, "No space left on device");
  ::close(fd);
}

}  // namespace
