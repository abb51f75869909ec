// Threshold lists of earlier passes. A computed criterion's list depends only
// on the histogram and on Critere, type, nbclasse and nbclasseauto, so a pass
// whose criterion parameters were seen before takes the kept list (or the
// kept refusal of a class count) instead of searching again. The most
// recently used lists are kept, up to a fixed number.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/pass_parameters.h"

// A threshold list, or nothing when the criterion refused its class count.
using ThresholdOutcome = std::optional<std::vector<int>>;

// What a kept list was computed from.
struct ThresholdKey {
  std::vector<std::int64_t> histogram;
  std::string Critere;
  std::string type;
  int nbclasse = 0;
  std::string nbclasseauto;
  bool operator==(const ThresholdKey&) const = default;
};

struct ThresholdCache {
  std::size_t capacity = 64;
  std::list<std::pair<ThresholdKey, ThresholdOutcome>> entries;  // most recently used first
  std::mutex guard;
};

ThresholdKey MakeThresholdKey(std::span<const std::int64_t> histogram, const PassParameters& parameters);

// The kept outcome for the key, or `compute()`'s, which is then kept.
ThresholdOutcome CachedThresholds(ThresholdCache& cache, const ThresholdKey& key,
                                  const std::function<ThresholdOutcome()>& compute);

// The cache that the worker's passes share.
ThresholdCache& PassThresholdCache();

// The outcome of a computed criterion ("MVI", "Entropie", "Entropie floue",
// "KMeans", "EM") for the pass, through the worker's cache.
ThresholdOutcome ComputedCriterionThresholds(std::span<const std::int64_t> histogram, const PassParameters& parameters);
