// Images beyond 2^31 pixels (about 2 GB each): copies and row-column access
// count in 64 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "image/containers.h"

TEST(ContainersLarge, ImageOfMoreThanTwoToThe31PixelsCopiesAndIndexesWhole) {
  F2DTModel<unsigned char> image;
  Resize(image, 65536, 32769);  // 2^31 + 65536 pixels
  const std::int64_t count = std::int64_t{image.W} * image.H;
  for (std::int64_t i = 0; i < count; ++i) image.data[i] = static_cast<unsigned char>(i % 251);
  EXPECT_EQ(&image(32768, 65535), image.data + count - 1);
  {
    const F2DTModel<unsigned char> copy(image);
    for (std::int64_t i = count - 70000; i < count; ++i) ASSERT_EQ(copy.data[i], image.data[i]) << i;
  }
  F2DTModel<unsigned char> assigned;
  assigned = image;
  for (std::int64_t i = 0; i < count; i += 65521) ASSERT_EQ(assigned.data[i], static_cast<unsigned char>(i % 251)) << i;
  EXPECT_EQ(assigned.data[count - 1], static_cast<unsigned char>((count - 1) % 251));
}
