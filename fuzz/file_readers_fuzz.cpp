// The volume (F3DT) and image (F2DT) readers on any file content. Each input
// is read both ways and checked against the formats: a file is accepted
// exactly when its header is whole, has the right code and extents the
// reader allows, and the file holds every element; the elements read are the
// file's bytes; a refused file leaves the container as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "image/image_file_reader.h"
#include "image/volume_file.h"
#include "platform/block_io.h"

namespace {

std::int64_t Int32At(const std::uint8_t* data, std::size_t offset) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value |= std::uint32_t{data[offset + b]} << (8 * b);
  return static_cast<std::int32_t>(value);
}

// Extents of the header at the start of `data` when the reader must accept
// it: the code, extents from `lowest` up, and all elements present.
bool Acceptable(const std::uint8_t* data, std::size_t size, std::size_t header, std::int64_t code,
                std::int64_t lowest, std::int64_t* extents) {
  if (size < header || Int32At(data, 0) != code) return false;
  std::int64_t elements = 1;
  for (std::size_t k = 0; k + 1 < header / 4; ++k) {
    extents[k] = Int32At(data, 4 + 4 * k);
    if (extents[k] < lowest) return false;
    if (__builtin_mul_overflow(elements, extents[k], &elements)) return false;
  }
  return elements <= static_cast<std::int64_t>(size - header);
}

void CheckVolumeReader(const std::uint8_t* data, std::size_t size) {
  F3DTModel<unsigned char> volume;
  volume(0) = 99;
  std::string reason;
  const bool loaded = LoadF3DT(ScratchFile(), volume, reason);
  std::int64_t extents[3] = {};
  const bool acceptable = Acceptable(data, size, 16, 300, 1, extents);
  FUZZ_CHECK(loaded == acceptable);
  if (!loaded) {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(volume.W == 1 && volume.H == 1 && volume.Z == 1 && volume(0) == 99);
    return;
  }
  FUZZ_CHECK(volume.W == extents[0] && volume.H == extents[1] && volume.Z == extents[2]);
  FUZZ_CHECK(std::memcmp(volume.data, data + 16, static_cast<std::size_t>(volume.Count())) == 0);
}

void CheckImageReader(const std::uint8_t* data, std::size_t size) {
  F2DTModel<unsigned char> image;
  image(0) = 99;
  std::string reason;
  const bool loaded = LoadF2DT(ScratchFile(), image, reason);
  std::int64_t extents[2] = {};
  const bool acceptable = Acceptable(data, size, 12, 200, 0, extents);
  FUZZ_CHECK(loaded == acceptable);
  if (!loaded) {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(image.W == 1 && image.H == 1 && image(0) == 99);
    return;
  }
  FUZZ_CHECK(image.W == extents[0] && image.H == extents[1]);
  const auto pixels = static_cast<std::size_t>(std::int64_t{image.W} * image.H);
  FUZZ_CHECK(pixels == 0 || std::memcmp(image.data, data + 12, pixels) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string reason;
  if (!WriteWholeFile(ScratchFile(), std::string(reinterpret_cast<const char*>(data), size), reason)) std::abort();
  CheckVolumeReader(data, size);
  CheckImageReader(data, size);
  return 0;
}
