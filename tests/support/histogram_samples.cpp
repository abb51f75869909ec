#include "support/histogram_samples.h"

#include <algorithm>
#include <cmath>

namespace samples {

Counts ThreeClusters() {
  return AtLevels({39, 40, 41, 120, 121, 122, 199, 200, 201}, {60, 100, 80, 50, 90, 40, 30, 70, 120});
}

Counts Flat(int levels) { return Counts(static_cast<std::size_t>(levels), 1); }

Counts AtLevels(std::vector<int> levels, std::vector<std::int64_t> counts) {
  Counts histo(256, 0);
  for (std::size_t i = 0; i < levels.size(); ++i) histo[static_cast<std::size_t>(levels[i])] = counts[i];
  return histo;
}

Counts NoisyPhases(std::mt19937& random, int levels) {
  std::uniform_int_distribution<int> phase_count(2, 6);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int phases = phase_count(random);
  std::vector<double> density(static_cast<std::size_t>(levels), 0.0);
  for (int k = 0; k < phases; ++k) {
    const double centre = unit(random) * (levels - 1);
    const double width = 1.0 + unit(random) * levels / 12.0;
    const double height = 1000.0 + unit(random) * 100000.0;
    for (int g = 0; g < levels; ++g) {
      const double z = (g - centre) / width;
      density[static_cast<std::size_t>(g)] += height * std::exp(-0.5 * z * z);
    }
  }
  std::uniform_int_distribution<int> noise(1, 60);
  Counts histo(static_cast<std::size_t>(levels));
  for (int g = 0; g < levels; ++g) {
    histo[static_cast<std::size_t>(g)] = static_cast<std::int64_t>(density[static_cast<std::size_t>(g)]) + noise(random);
  }
  return histo;
}

Counts Random(std::mt19937& random, int levels) {
  std::uniform_int_distribution<int> family(0, 4);
  std::uniform_int_distribution<int> level(0, levels - 1);
  Counts histo(static_cast<std::size_t>(levels), 0);
  switch (family(random)) {
    case 0: {  // a handful of occupied levels
      std::uniform_int_distribution<int> how_many(1, 8);
      std::uniform_int_distribution<std::int64_t> count(1, 500);
      for (int k = how_many(random); k > 0; --k) histo[static_cast<std::size_t>(level(random))] = count(random);
      break;
    }
    case 1: {  // clusters of consecutive levels with gaps between
      std::uniform_int_distribution<int> how_many(1, 5);
      std::uniform_int_distribution<int> width(1, 6);
      std::uniform_int_distribution<std::int64_t> count(1, 200);
      for (int k = how_many(random); k > 0; --k) {
        const int start = level(random);
        for (int g = start; g < std::min(levels, start + width(random)); ++g) histo[static_cast<std::size_t>(g)] = count(random);
      }
      break;
    }
    case 2:
      return NoisyPhases(random, levels);
    case 3: {  // every level tiny counts, many zeros
      std::uniform_int_distribution<std::int64_t> count(0, 3);
      for (auto& c : histo) c = count(random);
      break;
    }
    default: {  // dense random counts
      std::uniform_int_distribution<std::int64_t> count(0, 100000);
      for (auto& c : histo) c = count(random);
      break;
    }
  }
  return histo;
}

}  // namespace samples
