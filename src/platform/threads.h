// Work split over the cores: how many threads the process may use, and
// running one task per thread index. The tasks see no other difference from
// a run on the calling thread: their first exception is passed on to the
// caller once every task has ended.
#pragma once

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on (its affinity), at most
// std::thread::hardware_concurrency and at least 1.
int AvailableThreads();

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
