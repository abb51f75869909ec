// The branch of the pass for "KMeans" and "EM". An empty optional means the
// branch refused its class count and the process ends with exit code 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/pass_parameters.h"

std::optional<std::vector<unsigned char>> ClusteringThresholds(std::span<const std::int64_t> histogram,
                                                               const PassParameters& parameters);
