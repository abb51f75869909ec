#include "formats/eight_bit_rule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "common/command_line.h"

namespace {

bool ParseNumber(std::string_view text, double& value) {
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && *end == '\0' && std::isfinite(value);
}

bool ParsePair(std::string_view text, double& first, double& second) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), first) &&
         ParseNumber(text.substr(colon + 1), second);
}

// Built by appending: GCC 12 warns falsely about the concatenation at -O3.
std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  quoted += Shown(value);  // on one line, whatever the value holds
  quoted += '"';
  return quoted;
}

struct Window {
  double low = 0.0, high = 0.0;
};

// LOW -> 0, HIGH -> 255, linear between, clipped outside, rounded to the
// nearest level (halves up). NaN and infinities become 0. A window so wide
// that its width overflows is scaled by halves.
unsigned char Level(double value, const Window& window) {
  if (!std::isfinite(value) || !(value > window.low)) return 0;
  if (value >= window.high) return 255;
  double scaled = (value - window.low) * 255.0 / (window.high - window.low);
  if (!std::isfinite(scaled)) scaled = (value / 2 - window.low / 2) / (window.high / 2 - window.low / 2) * 255.0;
  return static_cast<unsigned char>(std::clamp(std::floor(scaled + 0.5), 0.0, 255.0));
}

template <typename T>
bool Finite(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(value);
  } else {
    return true;
  }
}

// Rank of the p-th percentile among n sorted values: round(p / 100 * (n - 1)).
std::int64_t PercentileRank(double p, std::int64_t n) {
  return static_cast<std::int64_t>(std::floor(p / 100.0 * static_cast<double>(n - 1) + 0.5));
}

// The voxels at two ranks, for types of at most 16 bits: by counting.
template <typename T>
Window RankedValuesByCount(const T* values, std::int64_t n, std::int64_t low_rank, std::int64_t high_rank) {
  constexpr int kOffset = -static_cast<int>(std::numeric_limits<T>::min());
  std::vector<std::int64_t> counts(std::size_t{1} << (8 * sizeof(T)), 0);
  for (std::int64_t i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(values[i] + kOffset)];
  Window window;
  std::int64_t seen = 0;
  bool low_found = false;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    seen += counts[v];
    if (!low_found && seen > low_rank) {
      window.low = static_cast<double>(static_cast<int>(v) - kOffset);
      low_found = true;
    }
    if (seen > high_rank) {
      window.high = static_cast<double>(static_cast<int>(v) - kOffset);
      break;
    }
  }
  return window;
}

// The voxels at two ranks, for wider types: by selection on a copy of the
// finite values.
template <typename T>
Window RankedValuesBySelection(const T* data, std::int64_t n, double a, double b) {
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    if (Finite(data[i])) values.push_back(data[i]);
  if (values.empty()) return {};
  const auto count = static_cast<std::int64_t>(values.size());
  auto at = [&values](std::int64_t rank) {
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return static_cast<double>(values[static_cast<std::size_t>(rank)]);
  };
  const double low = at(PercentileRank(a, count));
  return {low, at(PercentileRank(b, count))};
}

template <typename T>
Window MinMaxWindow(const T* values, std::int64_t n) {
  Window window{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (std::int64_t i = 0; i < n; ++i) {
    if (!Finite(values[i])) continue;
    const double v = static_cast<double>(values[i]);
    if (v < window.low) window.low = v;
    if (v > window.high) window.high = v;
  }
  if (window.low > window.high) return {};
  return window;
}

template <typename T>
Window ChooseWindow(const T* values, std::int64_t n, const EightBitRule& options) {
  if (options.kind == EightBitRuleKind::Window) return {options.low, options.high};
  if (options.kind == EightBitRuleKind::MinMax) return MinMaxWindow(values, n);
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    return RankedValuesByCount(values, n, PercentileRank(options.low, n), PercentileRank(options.high, n));
  } else {
    return RankedValuesBySelection(values, n, options.low, options.high);
  }
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string RuleText(const EightBitRule& options) {
  switch (options.kind) {
    case EightBitRuleKind::Window: return "window " + Number(options.low) + ":" + Number(options.high);
    case EightBitRuleKind::MinMax: return "window from the smallest to the largest voxel";
    default: return "window at the percentiles " + Number(options.low) + ":" + Number(options.high);
  }
}

// Fills `out` from `n` voxels by the rule (8-bit voxels unchanged without one).
template <typename T>
std::vector<std::string> Convert(const T* values, std::int64_t n, const EightBitRule& rule, unsigned char* out) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    if (rule.kind == EightBitRuleKind::Unchanged) {
      std::copy(values, values + n, out);
      return {"8-bit voxels copied unchanged"};
    }
  }
  const EightBitRule effective = rule.kind == EightBitRuleKind::Unchanged ? kDefaultEightBitRule : rule;
  const Window window = ChooseWindow(values, n, effective);
  std::vector<std::string> lines = {RuleText(effective) + ": " + Number(window.low) + " -> 0, " +
                                    Number(window.high) + " -> 255"};
  std::int64_t not_finite = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    not_finite += Finite(values[i]) ? 0 : 1;
    out[i] = Level(static_cast<double>(values[i]), window);
  }
  if (not_finite > 0) lines.push_back(std::to_string(not_finite) + " voxels are NaN or infinite: set to 0");
  return lines;
}

}  // namespace

std::string ParseWindowRule(std::string_view value, EightBitRule& rule) {
  rule.kind = EightBitRuleKind::Window;
  if (ParsePair(value, rule.low, rule.high) && rule.low < rule.high) return {};
  return "LOW:HIGH with LOW below HIGH, not " + Quoted(value);
}

std::string ParsePercentileRule(std::string_view value, EightBitRule& rule) {
  rule.kind = EightBitRuleKind::Percentiles;
  if (ParsePair(value, rule.low, rule.high) && 0.0 <= rule.low && rule.low < rule.high && rule.high <= 100.0)
    return {};
  return "A:B with 0 <= A < B <= 100, not " + Quoted(value);
}

std::vector<std::string> ToEightBit(const FieldVolume& volume, const EightBitRule& rule, unsigned char* out) {
  const std::int64_t n = volume.info.W * volume.info.H * volume.info.Z;
  return VisitVoxels(volume, [&](const auto* values) { return Convert(values, n, rule, out); });
}
