#include "image/segmented_volume_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "image/threshold.h"
#include "platform/output_file.h"

namespace {

void PutLittleEndian(unsigned char* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

// The F3DT header of an 8-bit volume: code 300, then W, H, Z in 32 bits.
std::array<unsigned char, 16> Header(const F3DTModel<unsigned char>& volume) {
  std::array<unsigned char, 16> header{};
  PutLittleEndian(header.data(), 300);
  PutLittleEndian(header.data() + 4, static_cast<std::int32_t>(volume.W));
  PutLittleEndian(header.data() + 8, static_cast<std::int32_t>(volume.H));
  PutLittleEndian(header.data() + 12, static_cast<std::int32_t>(volume.Z));
  return header;
}

// Writes the header and the mapped voxels through `block`.
bool WriteMapped(const F3DTModel<unsigned char>& volume, const LevelLookup& lookup, std::vector<unsigned char>& block,
                 OutputFile& file, std::string& reason) {
  const auto header = Header(volume);
  if (!WriteOutputFile(file, header.data(), header.size(), reason)) return false;
  const std::int64_t count = volume.W * volume.H * volume.Z;
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t length = std::min(count - done, kSegmentedBlockBytes);
    ApplyLevelLookup(lookup, volume.data + done, block.data(), length);
    if (!WriteOutputFile(file, block.data(), static_cast<std::size_t>(length), reason)) return false;
    done += length;
  }
  return true;
}

}  // namespace

bool SaveSegmentedF3DT(const F3DTModel<unsigned char>& volume, const FDTModel<unsigned char>& table,
                       const std::string& fn, std::string& reason) {
  if (table.W <= 0) {
    reason = "no threshold";
    return false;
  }
  for (std::int64_t extent : {volume.W, volume.H, volume.Z}) {
    if (extent < 0 || extent > INT32_MAX) {
      reason = "the volume's extents do not fit the file header";
      return false;
    }
  }
  const LevelLookup lookup = MakeLevelLookup(table, 0, nullptr);
  // Everything that can throw comes before the file exists.
  const std::int64_t count = volume.W * volume.H * volume.Z;
  std::vector<unsigned char> block(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kSegmentedBlockBytes)));
  OutputFile file;
  if (!BeginOutputFile(fn, file, reason)) return false;
  if (!WriteMapped(volume, lookup, block, file, reason)) {
    AbandonOutputFile(file);
    return false;
  }
  return CommitOutputFile(file, reason);
}
