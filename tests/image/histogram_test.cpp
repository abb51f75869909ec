#include "image/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

TEST(Histo, ImageCountsEveryPixelIntoFreshBins) {
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  const unsigned char pixels[] = {0, 0, 7, 7, 7, 255};
  std::copy(std::begin(pixels), std::end(pixels), image.data);
  FDTModel<std::int64_t> histo(10);
  std::fill_n(histo.data, 10, 99);
  EXPECT_TRUE(Histo(image, histo));
  ASSERT_EQ(histo.W, 256);
  for (int g = 0; g < 256; ++g) EXPECT_EQ(histo[g], g == 0 ? 2 : g == 7 ? 3 : g == 255 ? 1 : 0) << g;
}

TEST(Histo, VolumeMatchesPlainCountingForAllLengthsAndAlignments) {
  // Lengths around the 16-byte stride of the fast path, at odd start offsets.
  std::mt19937 random(7);
  std::vector<unsigned char> bytes(4096 + 64);
  for (auto& b : bytes) b = static_cast<unsigned char>(random() % 7 == 0 ? 255 : random());
  // Runs of one grey level (background), some of them broken by one byte.
  for (std::size_t i = 1000; i < 3000; ++i) bytes[i] = static_cast<unsigned char>(i < 2000 ? 0 : 40);
  bytes[1500] = 3;
  bytes[2500] = 41;
  for (int offset : {0, 1, 3, 8, 1000}) {
    for (std::int64_t length : {0, 1, 15, 16, 17, 31, 33, 1500, 4096}) {
      if (offset + length > static_cast<std::int64_t>(bytes.size())) continue;
      std::vector<std::int64_t> expected(256), counted(256);
      for (std::int64_t i = 0; i < length; ++i) ++expected[bytes[offset + i]];
      AddGreyLevelCounts(bytes.data() + offset, length, counted.data());
      ASSERT_EQ(counted, expected) << offset << " " << length;
    }
  }
  F3DTModel<unsigned char> volume;
  Resize(volume, 7, 5, 3);
  std::vector<std::int64_t> expected(256);
  for (std::int64_t i = 0; i < volume.Count(); ++i) ++expected[volume(i) = static_cast<unsigned char>(random())];
  FDTModel<std::int64_t> histo;
  EXPECT_TRUE(Histo(volume, histo));
  ASSERT_EQ(histo.W, 256);
  EXPECT_EQ(std::vector<std::int64_t>(histo.data, histo.data + 256), expected);
}

// Counting by pairs of neighbouring bytes, in pieces of any length and start
// (a pair never spans two pieces), on random bytes, on runs of one level and
// on a mix, and through AddGreyLevelCounts for a run long enough to take it.
// The tables are chosen after the first MiB, so the random bytes are counted
// into two tables and then into one.
TEST(Histo, PairCountsMatchPlainCountingInPiecesOfAnyLength) {
  std::mt19937 random(9);
  struct Content {
    const char* name;
    int background_percent;
  };
  const Content contents[] = {{"random", 0}, {"mostly one level", 90}, {"one level", 100}};
  const std::int64_t total = (std::int64_t{16} << 20) + 4099;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(total));
  for (const Content& content : contents) {
    SCOPED_TRACE(content.name);
    for (auto& b : bytes)
      b = static_cast<unsigned char>(static_cast<int>(random() % 100) < content.background_percent ? 12 : random());
    std::vector<std::int64_t> expected(256);
    for (unsigned char b : bytes) ++expected[b];
    std::vector<std::int64_t> counted(256);
    AddGreyLevelCounts(bytes.data(), total, counted.data());
    EXPECT_EQ(counted, expected);
    // Pieces of 1, 15, 16, 17, ... bytes from odd starts, into one set of counts.
    PairCounts counts;
    const std::int64_t lengths[] = {1, 15, 16, 17, 31, 33, 4096, 65537};
    std::int64_t at = 0;
    for (int k = 0; at < total; ++k) {
      const std::int64_t length = std::min(lengths[k % 8], total - at);
      CountPairs(counts, bytes.data() + at, length);
      at += length;
    }
    std::fill(counted.begin(), counted.end(), 7);
    AddPairCounts(counts, counted.data());
    for (int g = 0; g < 256; ++g) EXPECT_EQ(counted[g], expected[g] + 7) << g;
    // Emptied: counting again starts from nothing.
    const unsigned char three[] = {5, 5, 9};
    CountPairs(counts, three, 3);
    std::fill(counted.begin(), counted.end(), 0);
    AddPairCounts(counts, counted.data());
    for (int g = 0; g < 256; ++g) EXPECT_EQ(counted[g], g == 5 ? 2 : g == 9 ? 1 : 0) << g;
  }
}

// The pair count walks the whole 16-byte blocks of a run as four streams and
// the rest block by block: every length up to a few hundred bytes (every
// split into streams, left-over blocks and tail) at every start within 16
// bytes, into one table and into two, on random bytes, every level in turn,
// one level throughout (the uniform blocks) with a different byte at one
// place, and two levels in alternation, against counting byte by byte.
TEST(Histo, PairCountsMatchPlainCountingForEveryLengthAndStart) {
  std::mt19937 random(11);
  struct Content {
    const char* name;
    std::function<unsigned char(std::size_t)> byte;
  };
  const Content contents[] = {
      {"random", [&](std::size_t) { return static_cast<unsigned char>(random()); }},
      {"every level in turn", [](std::size_t i) { return static_cast<unsigned char>(i * 7); }},
      {"one level, one other byte", [](std::size_t i) { return static_cast<unsigned char>(i == 203 ? 254 : 31); }},
      {"two levels alternating", [](std::size_t i) { return static_cast<unsigned char>(i % 2 == 0 ? 0 : 255); }},
  };
  constexpr std::int64_t kLongest = 420;
  for (const Content& content : contents) {
    SCOPED_TRACE(content.name);
    std::vector<unsigned char> bytes(kLongest + 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = content.byte(i);
    for (int start = 0; start < 16; ++start) {
      for (int tables : {2, 1}) {
        // Every length into one set of pair counts, folded once per start and
        // table count.
        PairCounts counts;
        counts.tables = tables;
        std::vector<std::int64_t> all_expected(256);
        for (std::int64_t length = 0; length <= kLongest; ++length) {
          const unsigned char* run = bytes.data() + start;
          std::vector<std::int64_t> expected(256), counted(256);
          for (std::int64_t i = 0; i < length; ++i) ++expected[run[i]];
          for (int g = 0; g < 256; ++g) all_expected[g] += expected[g];
          AddGreyLevelCounts(run, length, counted.data());
          ASSERT_EQ(counted, expected) << "start " << start << ", length " << length;
          CountPairs(counts, run, length);
        }
        std::vector<std::int64_t> by_pairs(256);
        AddPairCounts(counts, by_pairs.data());
        ASSERT_EQ(by_pairs, all_expected) << "start " << start << ", " << tables << " table(s)";
      }
    }
  }
}

// Two tables where the bytes hold few pairs, one where the pairs spread over
// much of a table; chosen again once the counts are added up.
TEST(Histo, PairCountsChooseTheirTablesFromTheFirstMiB) {
  std::mt19937 random(13);
  struct Content {
    const char* name;
    std::function<unsigned char()> byte;
    int tables;
  };
  const Content contents[] = {
      {"random", [&] { return static_cast<unsigned char>(random()); }, 1},
      {"64 levels", [&] { return static_cast<unsigned char>(random() % 4 * 60 + random() % 16); }, 1},
      {"one level and its neighbours", [&] { return static_cast<unsigned char>(98 + random() % 5); }, 2},
      {"two levels", [&] { return static_cast<unsigned char>(random() % 2 == 0 ? 40 : 200); }, 2},
  };
  std::vector<unsigned char> bytes(std::size_t{1} << 20);
  PairCounts counts;
  std::vector<std::int64_t> counted(256);
  for (const Content& content : contents) {
    SCOPED_TRACE(content.name);
    for (auto& b : bytes) b = content.byte();
    CountPairs(counts, bytes.data(), static_cast<std::int64_t>(bytes.size()) - 1);
    EXPECT_EQ(counts.tables, 0);
    CountPairs(counts, bytes.data() + bytes.size() - 1, 1);
    EXPECT_EQ(counts.tables, content.tables);
    AddPairCounts(counts, counted.data());
    EXPECT_EQ(counts.tables, 0);
  }
}

TEST(Histo, EmptyVolumeGivesZeroBins) {
  F3DTModel<unsigned char> volume;
  Resize(volume, 4, 4, 0);
  FDTModel<std::int64_t> histo;
  EXPECT_TRUE(Histo(volume, histo));
  for (int g = 0; g < 256; ++g) EXPECT_EQ(histo[g], 0);
}
