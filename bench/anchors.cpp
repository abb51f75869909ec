// The worker's start-up and execution at 2 GiB, page cache warm, each beside
// its anchor in interleaved rounds (one of each per round, so that the
// machine's load falls on all alike), with the medians and their ratios:
// - start-up (LoadHeldVolume: load and count, as the worker does) beside
//   `cat` of the same file to /dev/null, and beside cat-style reads into one
//   reused buffer in this process; the start-up through a private copy
//   (LoadCountedF3DT, where no view can be kept) for comparison;
// - execution (SaveSegmentedF3DT of the viewed volume: map, write, sync,
//   rename, sync the folder) beside `dd oflag=direct conv=fsync` of the same
//   bytes, the limit of the disk.
// `make bench` runs it on all cores and pinned to two (taskset -c 0,1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_volumes.h"
#include "image/held_volume.h"
#include "image/segmented_volume_file.h"
#include "image/volume_histogram.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kGiB = 2;
constexpr int kRounds = 5;

double Seconds(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Anchors(benchmark::State& state) {
  const bench_volumes::VolumeFile& file = bench_volumes::VolumeOf(kGiB);
  const std::string target = file.folder + "/target.f3dt";
  FDTModel<unsigned char> table(3);
  table[0] = 200;
  table[1] = 12;
  table[2] = 80;
  std::unique_ptr<char[]> buffer(new char[128 << 10]);
  // The time until the volume is held and counted, the worker's start-up;
  // the volume is released after the clock stops (the worker keeps it until
  // it ends).
  const auto load = [&](bool held) {
    HeldVolume volume;
    VolumeHistogram histogram;
    std::string reason;
    bool loaded = false;
    const double seconds = Seconds([&] {
      loaded = held ? LoadHeldVolume(file.path, volume, histogram, reason)
                    : LoadCountedF3DT(file.path, volume.volume, histogram, reason);
    });
    if (!loaded || (held && !VolumeIsViewed(volume))) std::abort();
    benchmark::DoNotOptimize(histogram.data());
    return seconds;
  };
  HeldVolume viewed;
  VolumeHistogram histogram;
  std::string reason;
  if (!LoadHeldVolume(file.path, viewed, histogram, reason)) std::abort();
  // Each write starts with no written data waiting for the storage.
  const auto write = [&](const std::function<void()>& step) {
    sync();
    const double seconds = Seconds(step);
    std::filesystem::remove(target);
    return seconds;
  };
  const std::pair<const char*, std::function<double()>> figures[] = {
      {"cat", [&] { return Seconds([&] { Run("cat '" + file.path + "' > /dev/null"); }); }},
      {"cat-style reads", [&] {
         return Seconds([&] {
           const int fd = open(file.path.c_str(), O_RDONLY);
           while (read(fd, buffer.get(), 128 << 10) > 0) {
           }
           close(fd);
         });
       }},
      {"start-up", [&] { return load(true); }},
      {"start-up, private copy", [&] { return load(false); }},
      {"dd oflag=direct conv=fsync", [&] {
         return write([&] {
           Run("dd if='" + file.path + "' of='" + target + "' bs=16M oflag=direct conv=fsync status=none");
         });
       }},
      {"execution", [&] {
         return write([&] {
           if (!SaveSegmentedF3DT(viewed.volume, table, target, reason)) std::abort();
         });
       }},
  };
  std::map<std::string, std::vector<double>> times;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& [name, step] : figures) times[name].push_back(step());
    }
  }
  std::map<std::string, double> medians;
  for (const auto& [name, seconds] : times) medians[name] = Median(seconds);
  std::printf("\n%d GiB, %d interleaved rounds, %d threads; medians:\n", static_cast<int>(kGiB), kRounds,
              AvailableThreads());
  for (const auto& [name, step] : figures) std::printf("  %-30s %8.3f s\n", name, medians[name]);
  const std::pair<const char*, const char*> ratios[] = {{"start-up", "cat"},
                                                        {"start-up", "cat-style reads"},
                                                        {"start-up, private copy", "cat"},
                                                        {"execution", "dd oflag=direct conv=fsync"}};
  std::printf("Ratios of the medians:\n");
  for (const auto& [name, anchor] : ratios) {
    const double ratio = medians[name] / medians[anchor];
    std::printf("  %-24s / %-28s = %.2f\n", name, anchor, ratio);
    state.counters[std::string(name) + " / " + anchor] = ratio;
  }
  std::FILE* load_average = std::fopen("/proc/loadavg", "r");
  char line[128] = {};
  if (load_average != nullptr && std::fgets(line, sizeof line, load_average) != nullptr)
    std::printf("Load average at the end: %s", line);
  if (load_average != nullptr) std::fclose(load_average);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Anchors", Anchors)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
