#include "level_functions.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "app/criterion_words.h"
#include "contiguous_array.h"
#include "levels/class_mapping.h"
#include "levels/class_statistics.h"
#include "levels/exact_thresholds.h"
#include "levels/level_criteria.h"
#include "levels/level_histogram.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------- element types

std::string DtypeText(const py::dtype& dtype) { return py::str(static_cast<const py::handle&>(dtype)).cast<std::string>(); }

// Calls `f` with a value of the library's element type for `dtype`.
template <typename F>
auto WithElementType(const py::dtype& dtype, F&& f) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if (kind == 'u' && size == 1) return f(std::uint8_t{});
  if (kind == 'i' && size == 1) return f(std::int8_t{});
  if (kind == 'u' && size == 2) return f(std::uint16_t{});
  if (kind == 'i' && size == 2) return f(std::int16_t{});
  if (kind == 'u' && size == 4) return f(std::uint32_t{});
  if (kind == 'i' && size == 4) return f(std::int32_t{});
  if (kind == 'f' && size == 4) return f(float{});
  if (kind == 'f' && size == 8) return f(double{});
  throw py::type_error("image must hold integers or floats, not " + DtypeText(dtype));
}

// An array the library takes for `image`: itself for 8- to 32-bit integers
// and float32/float64, float16 as float32, 64-bit integers as 32-bit ones
// when every value fits.
py::array LevelValues(const py::handle& image) {
  py::array values = py::module_::import("numpy").attr("asarray")(image);
  const char kind = values.dtype().kind();
  const py::ssize_t size = values.dtype().itemsize();
  if (kind == 'f' && size == 2) return values.attr("astype")("float32");
  if ((kind == 'i' || kind == 'u') && size == 8) {
    if (values.size() == 0) return values.attr("astype")(kind == 'i' ? "int32" : "uint32");
    const py::object low = values.attr("min")();
    const py::object high = values.attr("max")();
    for (const char* narrow : {"int32", "uint32"}) {
      const py::object info = py::module_::import("numpy").attr("iinfo")(narrow);
      if (low >= info.attr("min") && high <= info.attr("max")) return values.attr("astype")(narrow);
    }
    throw py::value_error("image holds values from " + py::str(low).cast<std::string>() + " to " +
                          py::str(high).cast<std::string>() + ", beyond 32-bit integers");
  }
  WithElementType(values.dtype(), [](auto) { return 0; });  // refuses the other types
  return values;
}

// ---------------------------------------------------------------- plain data to and from Python

// Voxels left out: where `mask` (a uint8 array of as many elements, or None) is 0.
Selection SelectionOf(const py::array& values, const std::optional<py::array_t<std::uint8_t>>& mask) {
  Selection selection;
  if (!mask) return selection;
  if (mask->size() != values.size()) {
    throw py::value_error("mask must have as many elements as the image, " + std::to_string(values.size()) +
                          ", not " + std::to_string(mask->size()));
  }
  selection.mask = mask->data();
  return selection;
}

std::optional<py::array_t<std::uint8_t>> MaskBytes(const py::object& mask) {
  if (mask.is_none()) return std::nullopt;
  return Contiguous<std::uint8_t>(mask);
}

py::tuple RangeTuple(const ValueRange& r) { return py::make_tuple(r.voxels, r.low, r.high, r.non_finite); }

ValueRange RangeOf(const py::tuple& t) {
  ValueRange r;
  r.voxels = t[0].cast<std::int64_t>();
  r.low = t[1].cast<double>();
  r.high = t[2].cast<double>();
  r.non_finite = t[3].cast<std::int64_t>();
  return r;
}

py::tuple ScaleTuple(const LevelScale& s) {
  return py::make_tuple(s.integer, s.bins, s.first, s.low, s.high, s.pre, s.low_scaled, s.factor);
}

LevelScale ScaleOf(const py::tuple& t) {
  LevelScale s;
  s.integer = t[0].cast<bool>();
  s.bins = t[1].cast<int>();
  s.first = t[2].cast<std::int64_t>();
  s.low = t[3].cast<double>();
  s.high = t[4].cast<double>();
  s.pre = t[5].cast<double>();
  s.low_scaled = t[6].cast<double>();
  s.factor = t[7].cast<double>();
  return s;
}

// The counts of a histogram with its count of non-finite values after them.
py::array_t<std::int64_t> CountsArray(const LevelHistogram& h) {
  py::array_t<std::int64_t> counts(static_cast<py::ssize_t>(h.counts.size() + 1));
  std::copy(h.counts.begin(), h.counts.end(), counts.mutable_data());
  counts.mutable_data()[h.counts.size()] = h.non_finite;
  return counts;
}

LevelHistogram HistogramOf(const py::array& counts_array, const LevelScale& scale) {
  const auto counts = Contiguous<std::int64_t>(counts_array);
  if (counts.ndim() != 1 || counts.size() != scale.bins + 1) {
    throw py::value_error("counts must hold " + std::to_string(scale.bins + 1) + " entries, one per bin and the " +
                          "non-finite values, not " + std::to_string(counts.size()));
  }
  LevelHistogram h;
  h.scale = scale;
  h.counts.assign(counts.data(), counts.data() + scale.bins);
  h.non_finite = counts.data()[scale.bins];
  return h;
}

ClassLookup LookupOf(const py::tuple& scale, const std::vector<int>& bins, int first_label) {
  return MakeClassLookup(ScaleOf(scale), bins, first_label);
}

// The classes' moments as bytes: plain data, merged exactly in any order.
py::bytes MomentsBytes(const std::vector<ClassMoments>& moments) {
  return py::bytes(reinterpret_cast<const char*>(moments.data()), moments.size() * sizeof(ClassMoments));
}

std::vector<ClassMoments> MomentsOf(const py::bytes& bytes) {
  const std::string text = bytes;
  if (text.size() % sizeof(ClassMoments) != 0) throw py::value_error("moments are not whole classes");
  std::vector<ClassMoments> moments(text.size() / sizeof(ClassMoments));
  std::memcpy(moments.data(), text.data(), text.size());
  return moments;
}

// A value of the image's units: an int for integer data.
py::object UnitValue(const LevelScale& scale, double v) {
  if (scale.integer) return py::int_(static_cast<std::int64_t>(v));
  return py::float_(v);
}

// The criterion of a word (or alias, in any case) that the scan-depth path takes.
LevelMethod MethodFor(const std::string& given) {
  const std::optional<std::string_view> word = MatchWord(CriterionWords(), given);
  if (word == "MVI") return LevelMethod::Variance;
  if (word == "Entropie") return LevelMethod::Entropy;
  if (word == "KMeans") return LevelMethod::KMeans;
  if (word == "EM") return LevelMethod::EM;
  if (word) {
    throw py::value_error("criterion \"" + std::string(*word) +
                          "\" is not one of segment's: \"MVI\" (\"otsu\", \"variance\"), \"Entropie\" (\"entropy\"), "
                          "\"KMeans\" (\"kmeans\", \"k-means\") and \"EM\"" +
                          (*word == "Entropie floue" ? "; fuzzy entropy is for 8-bit histograms: volseg.thresholds()"
                                                     : ""));
  }
  throw py::value_error("criterion must be one of " + WordList(CriterionWords()) + " (in any case), not \"" + given +
                        "\"");
}

// ---------------------------------------------------------------- the steps

py::tuple Range(const py::array& values, const py::object& mask) {
  const auto bytes = MaskBytes(mask);
  const ValueRange range = WithElementType(values.dtype(), [&](auto type) {
    using T = decltype(type);
    const auto data = Contiguous<T>(values);
    const Selection selection = SelectionOf(data, bytes);
    py::gil_scoped_release unlocked;
    return RangeOfValues(data.data(), data.size(), selection);
  });
  return RangeTuple(range);
}

py::tuple AddRanges(const py::tuple& part, const py::tuple& total) {
  ValueRange sum = RangeOf(total);
  AddRange(RangeOf(part), sum);
  return RangeTuple(sum);
}

// How the bins of an element type are made: over the whole type for 8- and
// 16-bit integers; from the values' range for wider integers (64-bit ones
// are counted as 32-bit, LevelValues) and for floats.
enum class ScaleKind { WholeType, IntegerRange, FloatRange };

ScaleKind ScaleKindOf(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if ((kind == 'i' || kind == 'u') && size <= 2) return ScaleKind::WholeType;
  if ((kind == 'i' || kind == 'u') && size <= 8) return ScaleKind::IntegerRange;
  if (kind == 'f' && size <= 8) return ScaleKind::FloatRange;
  throw py::type_error("image must hold integers or floats, not " + DtypeText(dtype));
}

bool ScaleNeedsRange(const py::dtype& dtype) { return ScaleKindOf(dtype) != ScaleKind::WholeType; }

py::tuple Scale(const py::dtype& dtype, const py::object& range, int bins) {
  const ScaleKind kind = ScaleKindOf(dtype);
  if (kind == ScaleKind::WholeType) {
    return WithElementType(dtype, [](auto type) {
      using T = decltype(type);
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        return ScaleTuple(TypeScale<T>());
      } else {
        return ScaleTuple(LevelScale{});  // not reached: wider types have a range
      }
    });
  }
  if (range.is_none()) throw py::value_error("the bins of " + DtypeText(dtype) + " need the values' range");
  LevelScale scale;
  std::string reason;
  const bool made = kind == ScaleKind::IntegerRange ? IntegerScale(RangeOf(range), scale, reason)
                                                    : FloatScale(RangeOf(range), bins, scale, reason);
  if (!made) throw py::value_error(reason);
  return ScaleTuple(scale);
}

py::array_t<std::int64_t> Counts(const py::array& values, const py::object& mask, const py::tuple& scale) {
  const auto bytes = MaskBytes(mask);
  LevelHistogram histogram = EmptyHistogram(ScaleOf(scale));
  WithElementType(values.dtype(), [&](auto type) {
    using T = decltype(type);
    const auto data = Contiguous<T>(values);
    const Selection selection = SelectionOf(data, bytes);
    py::gil_scoped_release unlocked;
    CountLevels(data.data(), data.size(), selection, histogram);
    return 0;
  });
  return CountsArray(histogram);
}

// Thresholds of the summed counts: a dict of the thresholds in the image's
// units, the bins and scale the labelling uses (integer counts cut to their
// occupied bins), the first label and those counts.
py::dict Plan(const py::array& counts, const py::tuple& scale, const std::string& criterion, int classes,
              bool masked) {
  const LevelMethod method = MethodFor(criterion);
  LevelHistogram histogram = HistogramOf(counts, ScaleOf(scale));
  if (histogram.scale.integer) histogram = Trimmed(histogram);
  if (histogram.scale.bins == 0) throw py::value_error("no voxel is selected");
  std::vector<int> bins;
  std::string reason;
  bool found = false;
  {
    py::gil_scoped_release unlocked;
    found = LevelThresholdsFor(histogram.counts, method, classes, bins, reason);
  }
  if (!found) throw py::value_error(reason);
  // Label 0 is kept for voxels left out: masked out, or not finite.
  static const unsigned char kSomeMask = 0;
  Selection selection;
  selection.mask = masked ? &kSomeMask : nullptr;
  py::list thresholds;
  for (double v : ThresholdValues(histogram.scale, bins)) thresholds.append(UnitValue(histogram.scale, v));
  py::dict plan;
  plan["thresholds"] = thresholds;
  plan["scale"] = ScaleTuple(histogram.scale);
  plan["bins"] = bins;
  plan["first_label"] = FirstClassLabel(selection, histogram);
  plan["counts"] = CountsArray(histogram);
  return plan;
}

py::array_t<std::uint8_t> Labels(const py::array& values, const py::object& mask, const py::tuple& scale,
                                 const std::vector<int>& bins, int first_label) {
  const auto bytes = MaskBytes(mask);
  const ClassLookup lookup = LookupOf(scale, bins, first_label);
  py::array_t<std::uint8_t> labels(std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
  WithElementType(values.dtype(), [&](auto type) {
    using T = decltype(type);
    const auto data = Contiguous<T>(values);
    const Selection selection = SelectionOf(data, bytes);
    unsigned char* target = labels.mutable_data();
    py::gil_scoped_release unlocked;
    MapClasses(data.data(), data.size(), selection, lookup, target, nullptr);
    return 0;
  });
  return labels;
}

py::bytes Moments(const py::array& values, const py::object& mask, const py::tuple& scale,
                  const std::vector<int>& bins, int first_label) {
  const auto bytes = MaskBytes(mask);
  const ClassLookup lookup = LookupOf(scale, bins, first_label);
  std::vector<ClassMoments> moments(static_cast<std::size_t>(lookup.classes));
  WithElementType(values.dtype(), [&](auto type) {
    using T = decltype(type);
    const auto data = Contiguous<T>(values);
    const Selection selection = SelectionOf(data, bytes);
    py::gil_scoped_release unlocked;
    MapClasses(data.data(), data.size(), selection, lookup, nullptr, moments.data());
    return 0;
  });
  return MomentsBytes(moments);
}

py::bytes AddMomentsBytes(const py::bytes& part, const py::bytes& total) {
  std::vector<ClassMoments> sum = MomentsOf(total);
  const std::vector<ClassMoments> add = MomentsOf(part);
  if (add.size() != sum.size()) throw py::value_error("moments of different class counts");
  AddMoments(add, sum);
  return MomentsBytes(sum);
}

// One dict per class; `moments` None for integer data (they come from the
// counts), `spacing` the voxel size along the array's axes, or None.
py::list Statistics(const py::array& counts, const py::tuple& scale, const std::vector<int>& bins, int first_label,
                    const py::object& moments, const py::object& spacing) {
  const LevelHistogram histogram = HistogramOf(counts, ScaleOf(scale));
  const ClassLookup lookup = LookupOf(scale, bins, first_label);
  const std::vector<ClassMoments> sums =
      moments.is_none() ? IntegerClassMoments(histogram, lookup) : MomentsOf(moments.cast<py::bytes>());
  if (sums.size() != static_cast<std::size_t>(lookup.classes)) throw py::value_error("moments of another class count");
  std::array<double, 3> spacing_mm{1.0, 1.0, 1.0};
  if (!spacing.is_none()) {
    const auto along = spacing.cast<std::vector<double>>();  // the array's axis order: z, y, x
    spacing_mm = {along.at(2), along.at(1), along.at(0)};
  }
  py::list rows;
  for (const ClassStatistics& s : LevelClassStatistics(histogram, lookup, sums, spacing_mm)) {
    py::dict row;
    row["label"] = s.label;
    row["low"] = UnitValue(histogram.scale, s.low);
    row["high"] = UnitValue(histogram.scale, s.high);
    row["voxels"] = s.voxels;
    row["fraction"] = s.fraction;
    row["volume_ml"] = spacing.is_none() ? py::object(py::none()) : py::object(py::float_(s.volume_ml));
    row["mean"] = s.mean;
    row["sd"] = s.sd;
    rows.append(row);
  }
  return rows;
}

// The greatest value of type T below `first` (the first value of a class).
template <typename T>
double LastBelow(double first) {
  if constexpr (std::is_integral_v<T>) {
    return first - 1.0;
  } else {
    T below = static_cast<T>(first);
    if (static_cast<double>(below) >= first) below = std::nextafter(below, -std::numeric_limits<T>::infinity());
    return static_cast<double>(below);
  }
}

}  // namespace

std::vector<int> ExactVarianceThresholds(const std::vector<std::int64_t>& counts, int classes) {
  LevelThresholds found;
  std::string reason;
  if (!ExactLevelThresholds(counts, classes, LevelCriterion::Variance, found, reason)) throw py::value_error(reason);
  return found.bins;
}

py::array LevelMultiotsu(const py::array& image, int classes, int nbins) {
  const py::array values = LevelValues(image);
  return WithElementType(values.dtype(), [&](auto type) -> py::array {
    using T = decltype(type);
    const auto data = Contiguous<T>(values);
    LevelHistogram histogram;
    std::string reason;
    std::vector<int> bins;
    bool found = false;
    {
      py::gil_scoped_release unlocked;
      found = HistogramOfValues(data.data(), data.size(), Selection{}, nbins, histogram, reason);
    }
    if (!found) throw py::value_error("image cannot be thresholded: " + reason);
    const auto occupied = std::count_if(histogram.counts.begin(), histogram.counts.end(), [](auto n) { return n != 0; });
    if (occupied < classes) {
      throw py::value_error("The input image has only " + std::to_string(occupied) + " different values. It cannot " +
                            "be thresholded in " + std::to_string(classes) + " classes.");
    }
    {
      py::gil_scoped_release unlocked;
      bins = ExactVarianceThresholds(histogram.counts, classes);
    }
    std::vector<double> last;
    for (double first : ThresholdValues(histogram.scale, bins)) last.push_back(LastBelow<T>(first));
    if constexpr (std::is_integral_v<T>) {
      std::vector<std::int64_t> integers(last.begin(), last.end());
      return py::array_t<std::int64_t>(static_cast<py::ssize_t>(integers.size()), integers.data());
    } else {
      return py::array_t<double>(static_cast<py::ssize_t>(last.size()), last.data());
    }
  });
}

void AddLevelFunctions(py::module_& m) {
  m.def("_level_values", &LevelValues, py::arg("image"));
  m.def("_range", &Range, py::arg("values"), py::arg("mask"));
  m.def("_add_ranges", &AddRanges, py::arg("part"), py::arg("total"));
  m.def("_check_criterion", [](const std::string& criterion) { MethodFor(criterion); }, py::arg("criterion"));
  m.def("_scale_needs_range", &ScaleNeedsRange, py::arg("dtype"));
  m.def("_scale", &Scale, py::arg("dtype"), py::arg("range"), py::arg("bins"));
  m.def("_counts", &Counts, py::arg("values"), py::arg("mask"), py::arg("scale"));
  m.def("_plan", &Plan, py::arg("counts"), py::arg("scale"), py::arg("criterion"), py::arg("classes"),
        py::arg("masked"));
  m.def("_labels", &Labels, py::arg("values"), py::arg("mask"), py::arg("scale"), py::arg("bins"),
        py::arg("first_label"));
  m.def("_moments", &Moments, py::arg("values"), py::arg("mask"), py::arg("scale"), py::arg("bins"),
        py::arg("first_label"));
  m.def("_add_moments", &AddMomentsBytes, py::arg("part"), py::arg("total"));
  m.def("_statistics", &Statistics, py::arg("counts"), py::arg("scale"), py::arg("bins"), py::arg("first_label"),
        py::arg("moments"), py::arg("spacing"));
  m.attr("_default_float_bins") = kDefaultFloatBins;
}
