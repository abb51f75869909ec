#include "image/volume_histogram.h"

#include <algorithm>
#include <cstring>

namespace {

// Eight tables of 32-bit counts, so that runs of equal voxels do not wait on
// one counter; the tables are folded into the 64-bit totals often enough that
// no 32-bit count can overflow.
constexpr std::int64_t kChunk = std::int64_t{1} << 30;

void CountChunk(const unsigned char* voxels, std::int64_t count, VolumeHistogram& totals) {
  std::uint32_t tables[8][256];
  std::memset(tables, 0, sizeof tables);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, voxels + i, 8);
    ++tables[0][word & 0xFF];
    ++tables[1][(word >> 8) & 0xFF];
    ++tables[2][(word >> 16) & 0xFF];
    ++tables[3][(word >> 24) & 0xFF];
    ++tables[4][(word >> 32) & 0xFF];
    ++tables[5][(word >> 40) & 0xFF];
    ++tables[6][(word >> 48) & 0xFF];
    ++tables[7][word >> 56];
  }
  for (; i < count; ++i) ++tables[0][voxels[i]];
  for (int level = 0; level < 256; ++level) {
    std::int64_t sum = 0;
    for (auto& table : tables) sum += table[level];
    totals[static_cast<std::size_t>(level)] += sum;
  }
}

}  // namespace

VolumeHistogram CountGreyLevels(const unsigned char* voxels, std::int64_t count) {
  VolumeHistogram totals{};
  for (std::int64_t start = 0; start < count; start += kChunk) {
    CountChunk(voxels + start, std::min(kChunk, count - start), totals);
  }
  return totals;
}
