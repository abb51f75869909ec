// Execution (map the volume and write its file) against copying a file of the
// same size with large block reads and writes, the peak resident memory of the
// execution, and the speed of Histo on a volume against a plain count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/histogram.h"
#include "image/segmented_volume_file.h"

namespace {

constexpr std::int64_t kSide = 1024;  // 1 GiB volume
constexpr std::size_t kCopyBlock = std::size_t{4} << 20;

// A temporary folder with a 1 GiB volume in memory and as a file.
struct Fixture {
  std::string folder;
  F3DTModel<unsigned char> volume;
  std::string source_file;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "volseg-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    Resize(volume, kSide, kSide, kSide);
    std::uint64_t state = 88172645463325252ull;
    for (std::int64_t i = 0; i < volume.Count(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(volume.data + i, &state, 8);
    }
    source_file = folder + "/source.f3dt";
    std::ofstream out(source_file, std::ios::binary);
    out.write("....", 4).write("....", 4).write("....", 4).write("....", 4);
    out.write(reinterpret_cast<const char*>(volume.data), volume.Count());
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

std::int64_t ReadStatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}

// Resets the peak resident size to the current one.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Seconds spent copying, per byte, measured by the copy benchmark so that the
// execution benchmark can print its speed relative to it.
double g_copy_seconds_per_byte = 0.0;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void CopyFile(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) break;
    if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::abort();
  }
  close(in);
  close(out);
}

void BM_CopyFileLargeBlocks(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::vector<char> buffer(kCopyBlock);
  const std::string target = fixture.folder + "/copy.f3dt";
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CopyFile(fixture.source_file, target, buffer);
    seconds += Seconds(start);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  const std::int64_t bytes = state.iterations() * (fixture.volume.Count() + 16);
  g_copy_seconds_per_byte = seconds / static_cast<double>(bytes);
  state.SetBytesProcessed(bytes);
}

void BM_ExecutionMapAndWrite(benchmark::State& state) {
  Fixture& fixture = Shared();
  FDTModel<unsigned char> table(3);
  table[0] = 200;
  table[1] = 12;
  table[2] = 80;
  const std::string target = fixture.folder + "/segmented.f3dt";
  ResetPeakResident();
  const std::int64_t before_kib = ReadStatusKiB("VmRSS:");
  double seconds = 0.0;
  for (auto _ : state) {
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    if (!SaveSegmentedF3DT(fixture.volume, table, target, reason)) state.SkipWithError(reason.c_str());
    seconds += Seconds(start);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  const double mib = 1024.0;
  const std::int64_t bytes = state.iterations() * (fixture.volume.Count() + 16);
  state.SetBytesProcessed(bytes);
  // Speed relative to the copy (target: at least 0.6), and the peak against
  // its limit of the volume's size plus 64 MiB.
  if (g_copy_seconds_per_byte > 0.0) {
    state.counters["speed_of_copy"] = g_copy_seconds_per_byte * static_cast<double>(bytes) / seconds;
  }
  state.counters["peak_limit_MiB"] = static_cast<double>(fixture.volume.Count()) / (1 << 20) + 64;
  state.counters["volume_MiB"] = static_cast<double>(fixture.volume.Count()) / (1 << 20);
  state.counters["resident_before_MiB"] = static_cast<double>(before_kib) / mib;
  state.counters["peak_resident_MiB"] = static_cast<double>(ReadStatusKiB("VmHWM:")) / mib;
}

// Content of the volume counted by the histogram benchmarks: 0 = random
// bytes, 1 = one grey level in three quarters of the voxels, the rest random
// (a volume with background).
const F3DTModel<unsigned char>& HistogramVolume(std::int64_t content) {
  if (content == 0) return Shared().volume;
  static F3DTModel<unsigned char> background;
  if (background.Count() == 1) {
    Resize(background, kSide, kSide, 256);
    const F3DTModel<unsigned char>& random = Shared().volume;
    for (std::int64_t i = 0; i < background.Count(); ++i)
      background(i) = random(i) % 4 == 0 ? random(i + 1) : static_cast<unsigned char>(7);
  }
  return background;
}

void BM_HistoVolume(benchmark::State& state) {
  const F3DTModel<unsigned char>& volume = HistogramVolume(state.range(0));
  FDTModel<std::int64_t> histo;
  for (auto _ : state) {
    Histo(volume, histo);
    benchmark::DoNotOptimize(histo.data);
  }
  state.SetBytesProcessed(state.iterations() * volume.Count());
}

// Baseline: one table, one increment per voxel.
void BM_PlainCountVolume(benchmark::State& state) {
  const F3DTModel<unsigned char>& volume = HistogramVolume(state.range(0));
  std::vector<std::int64_t> bins(256);
  for (auto _ : state) {
    std::fill(bins.begin(), bins.end(), 0);
    const unsigned char* data = volume.data;
    for (std::int64_t i = 0, n = volume.Count(); i < n; ++i) ++bins[data[i]];
    benchmark::DoNotOptimize(bins.data());
  }
  state.SetBytesProcessed(state.iterations() * volume.Count());
}

}  // namespace

BENCHMARK(BM_CopyFileLargeBlocks)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ExecutionMapAndWrite)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_HistoVolume)->ArgName("background")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCountVolume)->ArgName("background")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
