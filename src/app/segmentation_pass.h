// One segmentation pass, run by the watch loop each time the parameter file
// changes: reads the pass parameters, extracts the preview plane, computes the
// thresholds, writes the results and prints the progress lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/parameter_file.h"
#include "image/containers.h"

// Runs one pass; returns an exit code when the process must end, nothing to
// keep watching.
std::optional<int> RunSegmentationPass(const ParameterDocument& document, const F3DTModel<unsigned char>& volume,
                                       std::span<const std::int64_t> histogram);
