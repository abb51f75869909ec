#include "image/image_file_reader.h"

#include <array>
#include <cstdint>
#include <new>

#include "platform/block_io.h"

namespace {

constexpr std::int64_t kHeaderBytes = 12;
constexpr std::int32_t kImageCode = 200;

std::int32_t DecodeInt32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value |= static_cast<std::uint32_t>(bytes[b]) << (8 * b);
  return static_cast<std::int32_t>(value);
}

std::string Extents(std::int64_t W, std::int64_t H) { return std::to_string(W) + " x " + std::to_string(H); }

// Accepts the header of the open file; `W` and `H` are its extents.
bool ReadImageHeader(const FileHandle& file, std::int32_t& W, std::int32_t& H, std::string& reason) {
  std::int64_t file_size = 0;
  if (!FileSize(file, file_size, reason)) return false;
  std::array<unsigned char, kHeaderBytes> bytes{};
  std::size_t got = 0;
  if (!ReadBlocks(file, bytes.data(), bytes.size(), got, reason)) {
    reason = "cannot read: " + reason;
    return false;
  }
  if (got < bytes.size()) {
    reason = "shorter than the 12-byte header";
    return false;
  }
  const std::int32_t code = DecodeInt32(&bytes[0]);
  W = DecodeInt32(&bytes[4]);
  H = DecodeInt32(&bytes[8]);
  if (code != kImageCode) {
    reason = "type code " + std::to_string(code) + " where 200 is expected";
    return false;
  }
  if (W < 0 || H < 0) {
    reason = "negative extent in the header (" + Extents(W, H) + ")";
    return false;
  }
  if (static_cast<std::int64_t>(W) * H > file_size - kHeaderBytes) {
    reason = "the header announces " + Extents(W, H) + " pixels but the file holds only " +
             std::to_string(file_size - kHeaderBytes) + " bytes of them";
    return false;
  }
  return true;
}

}  // namespace

bool LoadF2DT(const std::string& fn, F2DTModel<unsigned char>& R, std::string& reason) {
  FileHandle file;
  if (!OpenForReading(fn, file, reason)) {
    if (reason != kNotARegularFile) reason = "cannot open: " + reason;
    return false;
  }
  std::int32_t W = 0;
  std::int32_t H = 0;
  if (!ReadImageHeader(file, W, H, reason)) return false;
  try {
    Resize(R, W, H);
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for " + Extents(W, H) + " pixels";
    return false;
  }
  const auto pixels = static_cast<std::size_t>(std::int64_t{W} * H);
  std::size_t got = 0;
  if (!ReadBlocks(file, R.data, pixels, got, reason)) {
    reason = "cannot read: " + reason;
    return false;
  }
  if (got < pixels) {
    reason = "the file ended before its last pixel";
    return false;
  }
  return true;
}
