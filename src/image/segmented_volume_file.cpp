#include "image/segmented_volume_file.h"

#include <algorithm>
#include <cstdint>

#include "image/threshold.h"
#include "image/volume_file.h"
#include "platform/output_file.h"

namespace {

// Writes the header and the mapped voxels through `block`.
bool WriteMapped(const F3DTModel<unsigned char>& volume, const LevelLookup& lookup, FDTModel<unsigned char>& block,
                 OutputFile& file, std::string& reason) {
  const auto header =
      volume_file_detail::EncodeVolumeHeader(FileTypeCode<unsigned char>::F3DT, volume.W, volume.H, volume.Z);
  if (!WriteOutputFile(file, header.data(), header.size(), reason)) return false;
  const std::int64_t count = volume.W * volume.H * volume.Z;
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t length = std::min(count - done, kSegmentedBlockBytes);
    ApplyLevelLookup(lookup, volume.data + done, block.data, length);
    if (!WriteOutputFile(file, block.data, static_cast<std::size_t>(length), reason)) return false;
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
  if (!volume_file_detail::HeaderHoldsExtents(volume.W, volume.H, volume.Z)) {
    reason = "the volume's extents do not fit the file header";
    return false;
  }
  const LevelLookup lookup = MakeLevelLookup(table, 0, nullptr);
  // Everything that can throw comes before the file exists.
  const std::int64_t count = volume.W * volume.H * volume.Z;
  FDTModel<unsigned char> block(static_cast<int>(std::min(count, kSegmentedBlockBytes)));
  OutputFile file;
  if (!BeginOutputFile(fn, file, reason)) return false;
  if (!WriteMapped(volume, lookup, block, file, reason)) {
    AbandonOutputFile(file);
    return false;
  }
  return CommitOutputFile(file, reason);
}
