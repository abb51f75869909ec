#include "app/clustering_branch.h"

#include <algorithm>

#include "clustering/em.h"
#include "clustering/kmeans.h"

namespace {

// The class count as the clustering functions take it: its low 8 bits.
unsigned char LowByte(int value) { return static_cast<unsigned char>(value); }

// 0 selects the automatic class count, any other value is the count itself.
unsigned char ModeArgument(const PassParameters& parameters, unsigned char k) {
  return parameters.nbclasseauto == "true" ? 0 : k;
}

std::optional<std::vector<unsigned char>> KMeansBranch(std::span<const std::int64_t> histogram,
                                                       const PassParameters& parameters) {
  const auto occupied = std::count_if(histogram.begin(), histogram.end(), [](std::int64_t n) { return n != 0; });
  if (occupied <= parameters.nbclasse) return std::nullopt;
  const unsigned char k = LowByte(parameters.nbclasse);
  return Kmeans(histogram, k, ModeArgument(parameters, k));
}

std::optional<std::vector<unsigned char>> EMBranch(std::span<const std::int64_t> histogram,
                                                   const PassParameters& parameters) {
  if (parameters.nbclasse < 2 || parameters.nbclasse > 255) return std::nullopt;
  const unsigned char k = LowByte(parameters.nbclasse);
  return EM(histogram, k, ModeArgument(parameters, k));
}

}  // namespace

std::optional<std::vector<unsigned char>> ClusteringThresholds(std::span<const std::int64_t> histogram,
                                                               const PassParameters& parameters) {
  if (parameters.Critere == "KMeans") return KMeansBranch(histogram, parameters);
  if (parameters.Critere == "EM") return EMBranch(histogram, parameters);
  return std::vector<unsigned char>{};
}
