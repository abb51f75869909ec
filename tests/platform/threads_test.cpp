// Running tasks on several threads: every index once, and a task's exception
// reaching the caller after all tasks ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/threads.h"

namespace {

TEST(Threads, EveryIndexRunsOnceAndFailuresReachTheCaller) {
  EXPECT_GE(AvailableThreads(), 1);
  for (int threads : {0, 1, 2, 7}) {
    std::vector<std::atomic<int>> runs(8);
    RunOnThreads(threads, [&](int index) { ++runs[static_cast<std::size_t>(index)]; });
    for (int index = 0; index < 8; ++index) EXPECT_EQ(runs[index], index < std::max(threads, 1) ? 1 : 0);
  }
  std::atomic<int> ended{0};
  EXPECT_THROW(RunOnThreads(4,
                            [&](int index) {
                              ++ended;
                              if (index == 2) throw std::runtime_error("task failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(ended, 4);
}

}  // namespace
