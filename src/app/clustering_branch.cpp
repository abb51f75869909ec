#include "app/clustering_branch.h"

// Placeholder until the clustering criteria are served.
std::optional<std::vector<unsigned char>> ClusteringThresholds(std::span<const std::int64_t>, const PassParameters&) {
  return std::vector<unsigned char>{};
}
