// Start-up of the worker (load the volume and count its histogram) at 1 and
// 4 GiB, page cache warm, side by side with its baselines in one run:
// `cat`-style reads of the same file into one reused 128 KiB buffer, one
// thread read()-ing the file into fresh memory, and the start-up as it was
// before the threads (those reads followed by a count on one thread). The
// run ends with the ratios; the peak resident size of the start-up is shown
// against the volume's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench_volumes.h"
#include "image/containers.h"
#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "platform/block_io.h"

namespace {

using bench_volumes::VolumeOf;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The timed loop shared by every start-up benchmark: `step` once per
// iteration, the mean time recorded under `name`.
template <typename Step>
void Timed(benchmark::State& state, const char* name, Step step) {
  const auto& file = VolumeOf(state.range(0));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    step(file);
    seconds += Since(start);
  }
  bench_volumes::Record(name, state, seconds);
  state.SetBytesProcessed(state.iterations() * file.bytes());
}

void CatReusedBuffer(benchmark::State& state) {
  std::unique_ptr<char[]> buffer(new char[128 << 10]);
  Timed(state, "CatReusedBuffer", [&](const bench_volumes::VolumeFile& file) {
    const int fd = open(file.path.c_str(), O_RDONLY);
    while (read(fd, buffer.get(), 128 << 10) > 0) {
    }
    close(fd);
  });
}

// One read() loop of the whole file into fresh memory.
std::unique_ptr<unsigned char[]> ReadIntoFreshBuffer(const bench_volumes::VolumeFile& file) {
  FileHandle handle;
  std::string reason;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[file.bytes()]);
  std::size_t got = 0;
  if (!OpenForReading(file.path, handle, reason) ||
      !ReadBlocks(handle, buffer.get(), static_cast<std::size_t>(file.bytes()), got, reason) ||
      got != static_cast<std::size_t>(file.bytes()))
    std::abort();
  return buffer;
}

void ReadFreshBuffer(benchmark::State& state) {
  Timed(state, "ReadFreshBuffer", [&](const bench_volumes::VolumeFile& file) {
    std::unique_ptr<unsigned char[]> buffer = ReadIntoFreshBuffer(file);
    benchmark::DoNotOptimize(buffer.get());
  });
}

// The start-up before the threads: one read() loop into fresh memory, then
// the count on one thread.
void StartUpOneThread(benchmark::State& state) {
  Timed(state, "StartUpOneThread", [&](const bench_volumes::VolumeFile& file) {
    std::unique_ptr<unsigned char[]> buffer = ReadIntoFreshBuffer(file);
    VolumeHistogram histogram = CountGreyLevels(buffer.get() + 16, file.voxels(), 1);
    benchmark::DoNotOptimize(histogram.data());
  });
}

void StartUp(benchmark::State& state) {
  VolumeOf(state.range(0));
  bench_volumes::ResetPeakResident();
  const double before = static_cast<double>(bench_volumes::StatusKiB("VmRSS:")) / 1024.0;
  Timed(state, "StartUp", [&](const bench_volumes::VolumeFile& file) {
    F3DTModel<unsigned char> volume;
    VolumeHistogram histogram;
    std::string reason;
    if (!LoadCountedF3DT(file.path, volume, histogram, reason)) std::abort();
    benchmark::DoNotOptimize(histogram.data());
  });
  const double peak = static_cast<double>(bench_volumes::StatusKiB("VmHWM:")) / 1024.0;
  state.counters["peak_over_volume_MiB"] = peak - before - static_cast<double>(state.range(0) * 1024);
  state.counters["threads"] = AvailableThreads();
}

void CountOnly(benchmark::State& state) {
  const auto& file = VolumeOf(state.range(0));
  F3DTModel<unsigned char> volume;
  std::string reason;
  if (!LoadF3DT(file.path, volume, reason)) std::abort();
  for (auto _ : state) {
    VolumeHistogram histogram = CountGreyLevels(volume);
    benchmark::DoNotOptimize(histogram.data());
  }
  state.SetBytesProcessed(state.iterations() * file.voxels());
}

// One grey level everywhere: the worst case for a single table of counters.
void CountOneLevel(benchmark::State& state) {
  const std::int64_t voxels = state.range(0) * bench_volumes::kGiB;
  std::unique_ptr<unsigned char[]> data(new unsigned char[voxels]);
  std::fill_n(data.get(), voxels, static_cast<unsigned char>(77));
  for (auto _ : state) {
    VolumeHistogram histogram = CountGreyLevels(data.get(), voxels);
    benchmark::DoNotOptimize(histogram.data());
  }
  state.SetBytesProcessed(state.iterations() * voxels);
}

// Each size runs all its benchmarks before the next size's file is made.
void Register(std::int64_t gib) {
  const int iterations = gib == 1 ? 5 : 3;
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"CatReusedBuffer", CatReusedBuffer},
                                                         {"ReadFreshBuffer", ReadFreshBuffer},
                                                         {"StartUpOneThread", StartUpOneThread},
                                                         {"StartUp", StartUp}};
  for (auto [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)->Arg(gib)->ArgName("GiB")->Iterations(iterations)->UseRealTime()->Unit(
        benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("CountOnly", CountOnly)->Arg(gib)->ArgName("GiB")->UseRealTime()->Unit(
      benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register(1);
  Register(4);
  benchmark::RegisterBenchmark("CountOneLevel", CountOneLevel)->Arg(1)->ArgName("GiB")->UseRealTime()->Unit(
      benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  bench_volumes::PrintRatios({{"StartUp/1", "StartUpOneThread/1"},
                              {"StartUp/1", "CatReusedBuffer/1"},
                              {"StartUp/1", "ReadFreshBuffer/1"},
                              {"StartUp/4", "StartUpOneThread/4"},
                              {"StartUp/4", "CatReusedBuffer/4"},
                              {"StartUp/4", "ReadFreshBuffer/4"}});
  benchmark::Shutdown();
  return 0;
}
