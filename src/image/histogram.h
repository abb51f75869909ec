// Grey-level histograms: 256 bins of 64-bit counts, index = grey level, for an
// 8-bit image or volume.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/containers.h"

// Resizes `histo` to 256 bins and counts every pixel of `I` into it.
bool Histo(const F2DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo);
// Resizes `histo` to 256 bins and counts every voxel of `I` into it.
bool Histo(const F3DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo);

// Adds the grey levels of `count` bytes at `data` to the 256 bins at `bins`.
void AddGreyLevelCounts(const unsigned char* data, std::int64_t count, std::int64_t* bins);

// Counting long runs of bytes on one thread, about half again as fast: one
// increment for each pair of neighbouring bytes, in tables of the 65,536
// pairs (256 KiB each), folded into the 256 bins once at the end. The counts
// are those of AddGreyLevelCounts.
struct PairCounts {
  std::vector<std::uint32_t> pairs;          // two tables, taking the pairs in turn, or the first alone
  std::array<std::uint32_t, 256> singles{};  // bytes outside a pair, and runs of one level
  std::int64_t pending = 0;                  // bytes in the tables since they were last folded
  int tables = 0;                            // tables in use: 1 or 2, 0 until chosen after the first MiB
  std::array<std::int64_t, 256> folded{};    // what the tables held, folded before they could overflow
};

// Counts the `count` bytes at `data` into `counts` (its tables are made at
// the first call).
void CountPairs(PairCounts& counts, const unsigned char* data, std::int64_t count);
// Adds what `counts` holds to the 256 bins at `bins`, and empties it.
void AddPairCounts(PairCounts& counts, std::int64_t* bins);
