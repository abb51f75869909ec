#include "image/histogram.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Independent sub-histograms break the dependency between neighbouring bytes
// that hold the same grey level, so the increments pipeline.
constexpr int kLanes = 8;
// Bytes counted between two flushes: no lane can receive more counts than
// that, far below the 2^32 that a 32-bit counter holds.
constexpr std::int64_t kFlushBytes = std::int64_t{1} << 30;

using LaneCounts = std::array<std::array<std::uint32_t, 256>, kLanes>;

void CountWord(std::uint32_t word, std::array<std::uint32_t, 256>* lanes) {
  ++lanes[0][word & 0xff];
  ++lanes[1][(word >> 8) & 0xff];
  ++lanes[2][(word >> 16) & 0xff];
  ++lanes[3][word >> 24];
}

// Hands the 16-byte block at `data` to uniform(level) when it holds one grey
// level (background), otherwise to mixed(a, b) as its two 8-byte halves.
template <typename Uniform, typename Mixed>
inline void CountBlockAt(const unsigned char* data, Uniform& uniform, Mixed& mixed) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, data, 8);
  std::memcpy(&b, data + 8, 8);
  if (a == b && a == (a & 0xff) * kEveryByte) {
    uniform(a & 0xff);
    return;
  }
  mixed(a, b);
}

// Walks `count` bytes 16 at a time through CountBlockAt, and the bytes after
// the last whole block through single(level).
template <typename Uniform, typename Mixed, typename Single>
void ForEachBlock(const unsigned char* data, std::int64_t count, Uniform uniform, Mixed mixed, Single single) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) CountBlockAt(data + i, uniform, mixed);
  for (; i < count; ++i) single(data[i]);
}

// A block of one grey level is one addition.
void CountBlock(const unsigned char* data, std::int64_t count, LaneCounts& lanes) {
  ForEachBlock(
      data, count, [&](std::uint64_t level) { lanes[0][level] += 16; },
      [&](std::uint64_t a, std::uint64_t b) {
        CountWord(static_cast<std::uint32_t>(a), &lanes[0]);
        CountWord(static_cast<std::uint32_t>(a >> 32), &lanes[4]);
        CountWord(static_cast<std::uint32_t>(b), &lanes[0]);
        CountWord(static_cast<std::uint32_t>(b >> 32), &lanes[4]);
      },
      [&](unsigned char level) { ++lanes[0][level]; });
}

constexpr std::size_t kPairs = 65536;
// Runs from this length on are counted by pairs.
constexpr std::int64_t kPairsFrom = std::int64_t{16} << 20;
// Bytes counted into two tables before the tables to go on with are chosen.
constexpr std::int64_t kChooseAfterBytes = std::int64_t{1} << 20;
// Cache lines of the first table touched above which one table is used.
constexpr int kOneTableFromLines = 256;

// Each block as 8 pairs, into one table or taken in turn by two. The whole
// blocks are walked as four streams side by side (the first, second, third
// and last quarter of them, a block of each in turn): the increments of four
// distant places overlap better than those of neighbouring bytes, about 1.25
// to 1.4 times as fast on one thread. The blocks left over and the last bytes
// follow one by one.
template <int kTables>
void CountPairBlock(const unsigned char* data, std::int64_t count, PairCounts& counts) {
  std::uint32_t* even = counts.pairs.data();
  std::uint32_t* odd = kTables == 2 ? even + kPairs : even;
  const auto uniform = [&](std::uint64_t level) { counts.singles[level] += 16; };
  const auto mixed = [&](std::uint64_t a, std::uint64_t b) {
    ++even[a & 0xffff];
    ++odd[(a >> 16) & 0xffff];
    ++even[(a >> 32) & 0xffff];
    ++odd[a >> 48];
    ++even[b & 0xffff];
    ++odd[(b >> 16) & 0xffff];
    ++even[(b >> 32) & 0xffff];
    ++odd[b >> 48];
  };
  constexpr int kStreams = 4;
  const std::int64_t stream_bytes = count / (16 * kStreams) * 16;
  for (std::int64_t i = 0; i < stream_bytes; i += 16) {
    for (int s = 0; s < kStreams; ++s) CountBlockAt(data + s * stream_bytes + i, uniform, mixed);
  }
  const std::int64_t streamed = kStreams * stream_bytes;
  ForEachBlock(data + streamed, count - streamed, uniform, mixed, [&](unsigned char level) { ++counts.singles[level]; });
}

// Two tables halve the chains of increments to one entry, each waiting for
// the one before, where the bytes hold few pairs; once the pairs touch more
// than 16 KiB of a table, two such tables no longer share the first-level
// cache and one table is faster. Chosen from the first table's touched lines.
int TablesFor(const PairCounts& counts) {
  int lines = 0;
  for (std::size_t line = 0; line < kPairs; line += 16) {
    const auto first = counts.pairs.begin() + static_cast<std::ptrdiff_t>(line);
    lines += std::any_of(first, first + 16, [](std::uint32_t n) { return n != 0; }) ? 1 : 0;
  }
  return lines > kOneTableFromLines ? 1 : 2;
}

// Adds the tables to `bins` and empties them.
void FoldPairs(PairCounts& counts, std::int64_t* bins) {
  for (std::size_t k = 0; k < counts.pairs.size(); ++k) {
    const std::uint32_t n = counts.pairs[k];
    if (n == 0) continue;
    bins[k & 0xff] += n;
    bins[(k >> 8) & 0xff] += n;
    counts.pairs[k] = 0;
  }
  for (int g = 0; g < 256; ++g) bins[g] += counts.singles[static_cast<std::size_t>(g)];
  counts.singles.fill(0);
  counts.pending = 0;
  counts.tables = 0;
}

void Flush(LaneCounts& lanes, std::int64_t* bins) {
  for (auto& lane : lanes) {
    for (int g = 0; g < 256; ++g) bins[g] += lane[g];
    lane.fill(0);
  }
}

void ResetBins(FDTModel<std::int64_t>& histo) {
  Resize(histo, 256);
  std::fill_n(histo.data, 256, std::int64_t{0});
}

}  // namespace

void CountPairs(PairCounts& counts, const unsigned char* data, std::int64_t count) {
  if (counts.pairs.empty()) counts.pairs.assign(2 * kPairs, 0);
  for (std::int64_t done = 0; done < count;) {
    // An entry takes at most 8 counts per 16 bytes: far from 2^32 at a fold.
    if (counts.pending >= kFlushBytes) FoldPairs(counts, counts.folded.data());
    const std::int64_t length = std::min(kFlushBytes - counts.pending, count - done);
    if (counts.tables == 1) {
      CountPairBlock<1>(data + done, length, counts);
    } else {
      CountPairBlock<2>(data + done, length, counts);
    }
    counts.pending += length;
    done += length;
    if (counts.tables == 0 && counts.pending >= kChooseAfterBytes) counts.tables = TablesFor(counts);
  }
}

void AddPairCounts(PairCounts& counts, std::int64_t* bins) {
  FoldPairs(counts, bins);
  for (int g = 0; g < 256; ++g) bins[g] += counts.folded[static_cast<std::size_t>(g)];
  counts.folded.fill(0);
}

void AddGreyLevelCounts(const unsigned char* data, std::int64_t count, std::int64_t* bins) {
  if (count >= kPairsFrom) {
    PairCounts counts;
    CountPairs(counts, data, count);
    AddPairCounts(counts, bins);
    return;
  }
  LaneCounts lanes{};
  for (std::int64_t done = 0; done < count; done += kFlushBytes) {
    CountBlock(data + done, std::min(kFlushBytes, count - done), lanes);
    Flush(lanes, bins);
  }
}

bool Histo(const F2DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo) {
  ResetBins(histo);
  AddGreyLevelCounts(I.data, static_cast<std::int64_t>(I.W) * I.H, histo.data);
  return true;
}

bool Histo(const F3DTModel<unsigned char>& I, FDTModel<std::int64_t>& histo) {
  ResetBins(histo);
  AddGreyLevelCounts(I.data, I.W * I.H * I.Z, histo.data);
  return true;
}
