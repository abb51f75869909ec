#include "app/threshold_cache.h"

#include <algorithm>

#include "app/clustering_branch.h"
#include "app/histogram_branch.h"

ThresholdKey MakeThresholdKey(std::span<const std::int64_t> histogram, const PassParameters& parameters) {
  return {std::vector<std::int64_t>(histogram.begin(), histogram.end()), parameters.Critere, parameters.type,
          parameters.nbclasse, parameters.nbclasseauto};
}

ThresholdOutcome CachedThresholds(ThresholdCache& cache, const ThresholdKey& key,
                                  const std::function<ThresholdOutcome()>& compute) {
  {
    const std::lock_guard<std::mutex> lock(cache.guard);
    const auto found = std::find_if(cache.entries.begin(), cache.entries.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (found != cache.entries.end()) {
      cache.entries.splice(cache.entries.begin(), cache.entries, found);
      return found->second;
    }
  }
  // The search runs outside the lock; the list of the first one to finish is kept.
  ThresholdOutcome outcome = compute();
  const std::lock_guard<std::mutex> lock(cache.guard);
  const bool kept = std::any_of(cache.entries.begin(), cache.entries.end(),
                                [&](const auto& entry) { return entry.first == key; });
  if (kept || cache.capacity == 0) return outcome;
  cache.entries.emplace_front(key, outcome);
  if (cache.entries.size() > cache.capacity) cache.entries.pop_back();
  return outcome;
}

ThresholdCache& PassThresholdCache() {
  static ThresholdCache cache;
  return cache;
}

ThresholdOutcome ComputedCriterionThresholds(std::span<const std::int64_t> histogram, const PassParameters& parameters) {
  return CachedThresholds(PassThresholdCache(), MakeThresholdKey(histogram, parameters), [&]() -> ThresholdOutcome {
    if (parameters.Critere != "KMeans" && parameters.Critere != "EM") {
      return HistogramCriterionThresholds(histogram, parameters);
    }
    const std::optional<std::vector<unsigned char>> list = ClusteringThresholds(histogram, parameters);
    if (!list) return std::nullopt;
    return std::vector<int>(list->begin(), list->end());
  });
}
