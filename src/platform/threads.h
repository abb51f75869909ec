// Work split over the cores: how many threads the process may use, and
// running one task per thread index. The tasks see no other difference from
// a run on the calling thread: their first exception is passed on to the
// caller once every task has ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on (its affinity), at most
// std::thread::hardware_concurrency and at least 1.
int AvailableThreads();

// A part [first, last) of a range of items.
struct Slice {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Part `index` of `parts` consecutive parts of [0, total): every part but the
// last starts on a multiple of `alignment` (at least 1); trailing parts may be
// empty.
inline Slice EvenSlice(std::int64_t total, int parts, int index, std::int64_t alignment = 1) {
  const std::int64_t share = (total + parts - 1) / parts;
  const std::int64_t step = (share + alignment - 1) / alignment * alignment;
  return {std::min(total, step * index), std::min(total, step * (index + 1))};
}

// Threads worth starting for `total` items when each should get at least
// `least_per_thread` of them: between 1 and `available`.
inline int ThreadsFor(std::int64_t total, std::int64_t least_per_thread, int available) {
  return static_cast<int>(std::clamp<std::int64_t>(total / least_per_thread, 1, std::max(available, 1)));
}

// Runs task(index) for every index in [0, threads): index 0 on the calling
// thread, the others on their own threads. Where a thread cannot be started,
// its index runs on the calling thread. Returns once every task has ended.
template <typename Task>
void RunOnThreads(int threads, Task&& task) {
  std::exception_ptr failure;
  std::mutex failure_guard;
  auto guarded = [&](int index) {
    try {
      task(index);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_guard);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  std::vector<int> left_over;
  started.reserve(static_cast<std::size_t>(std::max(threads, 1)));
  for (int index = 1; index < threads; ++index) {
    try {
      started.emplace_back(guarded, index);
    } catch (...) {
      left_over.push_back(index);
    }
  }
  guarded(0);
  for (int index : left_over) guarded(index);
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
}
