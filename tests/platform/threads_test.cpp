// Running tasks on several threads: every index once, a task's exception
// reaching the caller after all tasks ended, and the slices of the work.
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

TEST(Threads, SlicesCoverTheRangeOnceOnAlignedStarts) {
  for (std::int64_t total : {0, 1, 5, 4096, 100003}) {
    for (int parts : {1, 2, 7, 64}) {
      for (std::int64_t alignment : {1, 4096}) {
        std::int64_t next = 0;
        for (int index = 0; index < parts; ++index) {
          const Slice slice = EvenSlice(total, parts, index, alignment);
          EXPECT_EQ(slice.first, next);
          EXPECT_LE(slice.first, slice.last);
          if (slice.last < total) {
            EXPECT_EQ(slice.last % alignment, 0);
          }
          next = slice.last;
        }
        EXPECT_EQ(next, total) << total << " in " << parts << " parts";
      }
    }
  }
}

}  // namespace
