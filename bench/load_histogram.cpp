// Start-up cost of the worker: loading a 1 GiB volume and counting its
// histogram, beside the baseline of reading the same file into fresh memory
// with large read() calls, and the histogram count alone. Compare the
// bytes_per_second columns: load + histogram against the baseline, and the
// count alone against 2 GB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "image/containers.h"
#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "platform/block_io.h"

namespace {

constexpr std::int64_t kSide = 1024;  // 1024^3 voxels: 1 GiB
constexpr std::int64_t kVoxels = kSide * kSide * kSide;
constexpr std::int64_t kFileBytes = 16 + kVoxels;

std::string g_volume_path;

void FillPseudoRandom(unsigned char* data, std::int64_t count, std::uint64_t seed) {
  std::uint64_t state = seed;
  for (std::int64_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Mostly a few levels, as in a real volume, with some spread.
    data[i] = static_cast<unsigned char>((state >> 56) % 4 * 60 + (state >> 40) % 16);
  }
}

void ReadLargeBlocks(benchmark::State& state) {
  for (auto _ : state) {
    FileHandle file;
    std::string reason;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kFileBytes]);
    std::size_t got = 0;
    if (!OpenForReading(g_volume_path, file, reason) || !ReadBlocks(file, buffer.get(), kFileBytes, got, reason)) {
      state.SkipWithError(reason.c_str());
    } else if (got != static_cast<std::size_t>(kFileBytes)) {
      state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// Loads the volume from its file on every iteration, and counts its histogram
// too when `count_histogram` is set.
void LoadEachIteration(benchmark::State& state, bool count_histogram) {
  for (auto _ : state) {
    F3DTModel<unsigned char> volume;
    std::string reason;
    if (!LoadF3DT(g_volume_path, volume, reason)) state.SkipWithError(reason.c_str());
    if (count_histogram) {
      VolumeHistogram histogram = CountGreyLevels(volume);
      benchmark::DoNotOptimize(histogram.data());
    }
    benchmark::DoNotOptimize(volume.data);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void LoadAndCountHistogram(benchmark::State& state) { LoadEachIteration(state, true); }

void LoadOnly(benchmark::State& state) { LoadEachIteration(state, false); }

void CountHistogramOnly(benchmark::State& state) {
  F3DTModel<unsigned char> volume;
  std::string reason;
  if (!LoadF3DT(g_volume_path, volume, reason)) state.SkipWithError(reason.c_str());
  for (auto _ : state) {
    VolumeHistogram histogram = CountGreyLevels(volume);
    benchmark::DoNotOptimize(histogram.data());
  }
  state.SetBytesProcessed(state.iterations() * kVoxels);
}

// One grey level everywhere: the worst case for a single table of counters.
void CountHistogramOfOneLevel(benchmark::State& state) {
  std::unique_ptr<unsigned char[]> voxels(new unsigned char[kVoxels]);
  std::fill_n(voxels.get(), kVoxels, static_cast<unsigned char>(77));
  for (auto _ : state) {
    VolumeHistogram histogram = CountGreyLevels(voxels.get(), kVoxels);
    benchmark::DoNotOptimize(histogram.data());
  }
  state.SetBytesProcessed(state.iterations() * kVoxels);
}

BENCHMARK(ReadLargeBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LoadAndCountHistogram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LoadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CountHistogramOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CountHistogramOfOneLevel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

bool WriteSampleVolume(const std::string& path) {
  F3DTModel<unsigned char> volume;
  Resize(volume, kSide, kSide, kSide);
  FillPseudoRandom(volume.data, kVoxels, 12345);
  std::string reason;
  if (SaveF3DT(volume, path, reason)) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), reason.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "volseg-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  std::filesystem::path folder = pattern;
  g_volume_path = (folder / "volume.f3dt").string();
  int status = 0;
  if (WriteSampleVolume(g_volume_path)) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "cannot write the 1 GiB sample volume in %s\n", folder.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
