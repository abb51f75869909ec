// Shared by the worker tests: the lines of start-up and of a pass, and a
// worker started on the default setup that has run its first pass.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/worker_run.h"

inline const std::vector<std::string> kStartUp = {"Load volume image.", "Segmentation."};
inline const std::vector<std::string> kPass = {"Preview image extraction.", "Segmentation."};

inline void StartWatching(WorkerRun& run) {
  run.write_default_setup();
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
}
