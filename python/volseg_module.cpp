// The extension module `volseg._core`, whose functions the package `volseg`
// gives: the worker's histogram, threshold criteria and class mapping for
// numpy arrays, with a scikit-image style Multi-Otsu entry. Every result is
// the one the worker computes; the GIL is released while the C++ code runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/clustering_branch.h"
#include "app/criterion_words.h"
#include "app/histogram_branch.h"
#include "app/pass_parameters.h"
#include "app/threshold_table.h"
#include "contiguous_array.h"
#include "criteria/exhaustive_search.h"
#include "image/histogram.h"
#include "image/threshold.h"
#include "image/volume_histogram.h"
#include "level_functions.h"
#include "levels/exact_thresholds.h"

namespace py = pybind11;

namespace {

using Counts = std::vector<std::int64_t>;

// ---------------------------------------------------------------- arguments

py::array AsArray(const py::handle& value) { return py::module_::import("numpy").attr("asarray")(value); }

std::string DtypeName(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

std::string ShapeText(const py::array& array) {
  return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))));
}

// A C-contiguous uint8 view (or copy) of `value`; any other dtype is refused
// with the way to convert it.
py::array_t<std::uint8_t> Uint8Array(const py::handle& value, const char* name) {
  const py::array array = AsArray(value);
  if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
    throw py::type_error(std::string(name) + " must be a numpy.uint8 array, not " + DtypeName(array) +
                         "; scale it to 0..255 and convert it, for example with skimage.util.img_as_ubyte(" + name +
                         ") or " + name + ".astype(numpy.uint8)");
  }
  return Contiguous<std::uint8_t>(array);
}

// Integer values of a one-dimensional array-like, refused when not integral.
std::vector<long long> Integers(const py::handle& value, const char* name) {
  const py::array array = AsArray(value);
  const char kind = array.dtype().kind();
  if (kind != 'i' && kind != 'u' && array.size() != 0) {
    throw py::type_error(std::string(name) + " must hold integers, not " + DtypeName(array));
  }
  if (array.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional, not of shape " + ShapeText(array));
  }
  std::vector<long long> values;
  for (const py::handle item : py::list(array.attr("tolist")())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (overflow != 0) throw py::value_error(std::string(name) + " holds a value beyond 64-bit integers");
    values.push_back(v);
  }
  return values;
}

// 256 non-negative counts, one per grey level, whose total fits in 64 bits.
Counts HistogramCounts(const py::handle& value, const char* name) {
  const std::vector<long long> values = Integers(value, name);
  if (values.size() != 256) {
    throw py::value_error(std::string(name) + " must hold 256 counts (one per grey level), not " +
                          std::to_string(values.size()));
  }
  std::int64_t total = 0;
  for (std::size_t g = 0; g < values.size(); ++g) {
    if (values[g] < 0) {
      throw py::value_error(std::string(name) + " holds the negative count " + std::to_string(values[g]) +
                            " at grey level " + std::to_string(g));
    }
    if (__builtin_add_overflow(total, values[g], &total)) {
      throw py::value_error(std::string(name) + " holds counts whose total exceeds 64-bit integers");
    }
  }
  return Counts(values.begin(), values.end());
}

// Grey levels 0..255 of a non-empty threshold list.
FDTModel<unsigned char> ThresholdList(const py::handle& value) {
  const std::vector<long long> values = Integers(value, "thresholds");
  if (values.empty()) throw py::value_error("thresholds must hold at least one grey level");
  FDTModel<unsigned char> table(static_cast<int>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (values[k] < 0 || values[k] > 255) {
      throw py::value_error("thresholds must be grey levels 0..255, not " + std::to_string(values[k]));
    }
    table[static_cast<int>(k)] = static_cast<unsigned char>(values[k]);
  }
  return table;
}

// A Python integer (or numpy integer) that fits in 32 bits.
int Int32(const py::handle& value, const char* name) {
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())).ptr(),
                                                   &overflow);
  if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw py::value_error(std::string(name) + " must fit in 32 bits");
  }
  return static_cast<int>(v);
}

// The worker's word for a criterion or scheme, from itself or an alias, in
// any case: the words volseg-run takes.
std::string WordFor(const std::string& given, const std::vector<CriterionWord>& words, const char* name) {
  const std::optional<std::string_view> word = MatchWord(words, given);
  if (word && *word != "Manual") return std::string(*word);
  if (word) {
    throw py::value_error(std::string(name) +
                          " \"Manual\" takes its thresholds as they are: give them to apply() or labels()");
  }
  std::string known;
  for (const CriterionWord& entry : words) {
    if (entry.word == "Manual") continue;
    for (std::string_view spelling : [&entry] {
           std::vector<std::string_view> all = {entry.word};
           all.insert(all.end(), entry.aliases.begin(), entry.aliases.end());
           return all;
         }()) {
      known += (known.empty() ? "\"" : ", \"") + std::string(spelling) + "\"";
    }
  }
  throw py::value_error(std::string(name) + " must be one of " + known + " (in any case), not \"" + given + "\"");
}

// The 256 counts of `count` grey levels, counted on several threads.
Counts CountLevels(const unsigned char* data, std::int64_t count) {
  const VolumeHistogram counts = CountGreyLevels(data, count);
  return Counts(counts.begin(), counts.end());
}

// A new uint8 array shaped like `volume`, each element the lookup entry of
// the grey level in its place.
py::array_t<std::uint8_t> Mapped(const py::array_t<std::uint8_t>& volume, const LevelLookup& lookup) {
  py::array_t<std::uint8_t> result(std::vector<py::ssize_t>(volume.shape(), volume.shape() + volume.ndim()));
  const unsigned char* source = volume.data();
  unsigned char* target = result.mutable_data();
  const std::int64_t count = volume.size();
  {
    py::gil_scoped_release unlocked;
    ApplyLevelLookupOnThreads(lookup, source, target, count, AvailableThreads());
  }
  return result;
}

// ---------------------------------------------------------------- functions

py::array_t<std::int64_t> Histogram(const py::object& volume) {
  const py::array_t<std::uint8_t> voxels = Uint8Array(volume, "volume");
  Counts counts;
  {
    py::gil_scoped_release unlocked;
    counts = CountLevels(voxels.data(), voxels.size());
  }
  return py::array_t<std::int64_t>(256, counts.data());
}

std::int64_t OccupiedLevels(const Counts& counts) {
  return std::count_if(counts.begin(), counts.end(), [](std::int64_t n) { return n != 0; });
}

// Why the clustering branch refused its class count.
std::string RefusalReason(const Counts& counts, const PassParameters& parameters) {
  const std::string classes = std::to_string(parameters.nbclasse);
  if (parameters.Critere == "KMeans") {
    return "KMeans refuses " + classes + " classes: the histogram has only " + std::to_string(OccupiedLevels(counts)) +
           " occupied grey levels and needs more than the class count";
  }
  return "EM refuses " + classes + " classes: the class count must be from 2 to 255";
}

std::vector<int> Thresholds(const py::object& histogram, const std::string& criterion, const std::string& scheme,
                            const py::object& classes, bool automatic) {
  const Counts counts = HistogramCounts(histogram, "histogram");
  PassParameters parameters;
  parameters.Critere = WordFor(criterion, CriterionWords(), "criterion");
  parameters.type = WordFor(scheme, SchemeWords(), "scheme");
  parameters.nbclasse = Int32(classes, "classes");
  parameters.nbclasseauto = automatic ? "true" : "false";
  std::optional<std::vector<int>> list;
  {
    py::gil_scoped_release unlocked;
    if (parameters.Critere == "KMeans" || parameters.Critere == "EM") {
      const auto clustered = ClusteringThresholds(counts, parameters);
      if (clustered) list = std::vector<int>(clustered->begin(), clustered->end());
    } else {
      list = HistogramCriterionThresholds(counts, parameters);
    }
  }
  if (!list) throw py::value_error(RefusalReason(counts, parameters));
  const FDTModel<unsigned char> table = ThresholdTable(*list);
  return std::vector<int>(table.data, table.data + table.W);
}

py::array_t<std::uint8_t> Apply(const py::object& volume, const py::object& thresholds, const py::object& mode) {
  const py::array_t<std::uint8_t> voxels = Uint8Array(volume, "volume");
  const FDTModel<unsigned char> table = ThresholdList(thresholds);
  const int type = Int32(mode, "mode");
  if (type < 0 || type > 2) throw py::value_error("mode must be 0, 1 or 2, not " + std::to_string(type));
  LevelLookup lookup;
  {
    py::gil_scoped_release unlocked;
    Counts histogram(256, 0);  // read by modes 1 and 2 only
    if (type != 0) histogram = CountLevels(voxels.data(), voxels.size());
    lookup = MakeLevelLookup(table, type, histogram.data());
  }
  return Mapped(voxels, lookup);
}

py::array_t<std::uint8_t> Labels(const py::object& volume, const py::object& thresholds) {
  const py::array_t<std::uint8_t> voxels = Uint8Array(volume, "volume");
  const FDTModel<unsigned char> table = ThresholdList(thresholds);
  if (table.W > 255) throw py::value_error("labels takes at most 255 thresholds, as its classes are uint8");
  LevelLookup classes{};
  for (int v = 0; v < 256; ++v) {
    classes[v] = static_cast<unsigned char>(std::count_if(table.data, table.data + table.W, [v](unsigned char t) {
      return t <= v;
    }));
  }
  return Mapped(voxels, classes);
}

// The counts of `hist`, or else of the uint8 `image`.
Counts MultiotsuCounts(const py::object& image, const py::object& hist) {
  if (!hist.is_none()) {
    if (py::isinstance<py::tuple>(hist) || py::isinstance<py::list>(hist)) {
      throw py::type_error("hist must be an array of 256 counts, one per grey level 0..255; bin centres are not taken");
    }
    return HistogramCounts(hist, "hist");
  }
  const py::array_t<std::uint8_t> pixels = Uint8Array(image, "image");
  py::gil_scoped_release unlocked;
  return CountLevels(pixels.data(), pixels.size());
}

bool IsUint8(const py::object& image) {
  const py::array array = AsArray(image);
  return array.dtype().kind() == 'u' && array.itemsize() == 1;
}

py::array ThresholdMultiotsu(const py::object& image, const py::object& classes_value, const py::object& nbins_value,
                             const py::object& hist) {
  if (hist.is_none() && image.is_none()) throw py::value_error("Either image or hist must be provided.");
  const int classes = Int32(classes_value, "classes");
  if (classes < kLeastLevelClasses || classes > kMostLevelClasses) {
    throw py::value_error("classes must be from 2 to 16, not " + std::to_string(classes));
  }
  if (hist.is_none() && !IsUint8(image)) return LevelMultiotsu(AsArray(image), classes, Int32(nbins_value, "nbins"));
  const Counts counts = MultiotsuCounts(image, hist);
  const std::int64_t occupied = OccupiedLevels(counts);
  if (occupied < classes) {
    throw py::value_error("The input image has only " + std::to_string(occupied) +
                          " different values. It cannot be thresholded in " + std::to_string(classes) + " classes.");
  }
  // The search runs over the occupied range, as scikit-image trims empty ends.
  const auto first = std::find_if(counts.begin(), counts.end(), [](std::int64_t n) { return n != 0; }) - counts.begin();
  const auto last = counts.rend() - std::find_if(counts.rbegin(), counts.rend(), [](std::int64_t n) { return n != 0; });
  const Counts occupied_range(counts.begin() + first, counts.begin() + last);
  std::vector<int> found;
  {
    py::gil_scoped_release unlocked;
    // Up to four thresholds the exhaustive search of the worker's criterion,
    // beyond that the exact search of the scan-depth library: both find the
    // optimum of the same objective (the tests compare them).
    found = classes <= 5 ? MVI(CountHistogram(occupied_range), classes - 1)
                         : ExactVarianceThresholds(occupied_range, classes);
  }
  // volseg's threshold begins the upper class; scikit-image's ends the lower.
  std::vector<std::int64_t> result;
  for (int t : found) result.push_back(first + t - 1);
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(result.size()), result.data());
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = R"doc(Grey-level thresholding of images and volumes.

The criteria, search schemes and class mapping of the volseg worker for
8-bit numpy arrays: between-class variance (Otsu), entropy and fuzzy entropy
with exhaustive, iterative and dichotomy searches, k-means and Gaussian
mixtures (EM) on the 256-bin histogram, with an optional automatic class
count; results are exactly the worker's, computed in IEEE double precision.
At the image's own bit depth (integers of any width, floats): `segment`,
with exact thresholds and per-class statistics, and `threshold_multiotsu`.

Examples
--------
>>> import numpy, volseg
>>> volume = numpy.repeat(numpy.array([40, 120, 200], numpy.uint8), 1000).reshape(10, 10, 30)
>>> t = volseg.thresholds(volseg.histogram(volume), "otsu", classes=3)
>>> t
[41, 121]
>>> numpy.unique(volseg.labels(volume, t)).tolist()
[0, 1, 2]
)doc";

  AddLevelFunctions(m);
  // The defaults of thresholds(), for the package's functions to share.
  m.attr("_default_criterion") = std::string(kPythonDefaultCriterion);
  m.attr("_default_classes") = kPythonDefaultClasses;

  m.def("histogram", &Histogram, py::arg("volume"), R"doc(Grey-level histogram of an 8-bit image or volume.

``counts[g]`` is the number of elements equal to ``g``; counted with
several threads (one per 4 MiB, at most one per core), the GIL released.

Parameters
----------
volume : numpy.ndarray of uint8
    Image or volume of any shape.

Returns
-------
numpy.ndarray of int64, shape (256,)
    The count of every grey level 0..255.

Raises
------
TypeError
    If ``volume`` is not of dtype uint8.

Examples
--------
>>> import numpy, volseg
>>> volseg.histogram(numpy.array([[0, 3], [3, 255]], numpy.uint8))[[0, 3, 255]].tolist()
[1, 2, 1]
)doc");

  m.def("thresholds", &Thresholds, py::arg("histogram"), py::arg("criterion") = std::string(kPythonDefaultCriterion),
        py::arg("scheme") = std::string(kPythonDefaultScheme), py::arg("classes") = kPythonDefaultClasses,
        py::arg("auto") = false,
        R"doc(Thresholds of a 256-bin histogram, exactly as the worker prints them.

A threshold ``t`` is the first grey level of the upper class: class ``k``
holds the levels with ``k`` thresholds at or below them. The search runs
with the GIL released.

Parameters
----------
histogram : array_like of int, shape (256,)
    Non-negative counts, one per grey level.
criterion : str
    The words volseg-run takes, in any case: ``"MVI"``, ``"otsu"`` or
    ``"variance"`` (maximal between-class variance
    ``sum_k w_k (mu_k - mu)**2``), ``"Entropie"`` or ``"entropy"`` (maximal
    sum of class entropies), ``"Entropie floue"``, ``"fuzzy-entropy"`` or
    ``"fuzzy_entropy"``, ``"KMeans"``, ``"kmeans"`` or ``"k-means"``
    (weighted k-means of the occupied levels, thresholds at the rounded-up
    midpoints of neighbouring centres), ``"EM"`` (Gaussian mixture; a
    threshold where the most likely class steps up). Default ``"MVI"``.
scheme : str
    For the first three criteria: ``"classique"`` or ``"exhaustive"`` (every
    combination of up to four thresholds), ``"iteratif"`` or ``"iterative"``
    (thresholds added one at a time and re-placed), ``"dichotomie"`` or
    ``"dichotomy"`` (recursive halving: 1, 3 or 7 thresholds). Ignored by
    k-means and EM. Default ``"classique"`` (volseg-run's default is
    ``"iteratif"``).
classes : int
    The worker's ``nbclasse``: ``classes - 1`` thresholds are asked for (1
    when ``classes`` is 2 or less); the exhaustive scheme gives at most 4,
    the dichotomy 1, 3 or 7. K-means and EM take the low 8 bits. Default 3
    (volseg-run's default is 4).
auto : bool
    Try every count up to ``classes`` and keep the most uniform
    segmentation, the fewest thresholds on a tie.

Returns
-------
list of int
    The thresholds, each reduced to 8 bits, in the criterion's order; an
    empty result is ``[0]``. EM pads a fit with fewer steps with zeros.

Raises
------
TypeError
    If ``histogram`` does not hold integers or ``classes`` is no integer.
ValueError
    For a histogram of other than 256 counts or with a negative count, an
    unknown criterion or scheme, or a class count the worker refuses:
    k-means needs more occupied grey levels than ``classes``, EM a
    ``classes`` from 2 to 255.

Examples
--------
>>> import numpy, volseg
>>> h = numpy.zeros(256, numpy.int64)
>>> h[[40, 120, 200]] = 100
>>> volseg.thresholds(h, "otsu", "exhaustive", classes=3)
[41, 121]
>>> volseg.thresholds(h, "kmeans", classes=2)
[100]
)doc");

  m.def("apply", &Apply, py::arg("volume"), py::arg("thresholds"), py::arg("mode") = 0,
        R"doc(Class mapping of the worker: every element replaced by its class's level.

With ``n`` sorted thresholds, class ``k`` holds the levels with ``k``
thresholds at or below them and is drawn, by ``mode``: 0, as
``k * (256 // n)`` and 255 for the last class; 1, as the class's mean grey
level truncated; 2, as its most frequent grey level (the lowest on ties).
An empty class is drawn as 0 in modes 1 and 2.

Parameters
----------
volume : numpy.ndarray of uint8
    Image or volume of any shape.
thresholds : sequence of int
    At least one grey level 0..255, in any order.
mode : {0, 1, 2}
    Spread levels, class means or class peaks.

Returns
-------
numpy.ndarray of uint8
    A new array of the shape of ``volume``.

Raises
------
TypeError
    If ``volume`` is not uint8 or ``thresholds`` are no integers.
ValueError
    For an empty threshold list, a threshold outside 0..255 or another mode.

Examples
--------
>>> import numpy, volseg
>>> volseg.apply(numpy.array([10, 60, 220], numpy.uint8), [50, 200]).tolist()
[0, 128, 255]
)doc");

  m.def("labels", &Labels, py::arg("volume"), py::arg("thresholds"),
        R"doc(Class index of every element, like ``numpy.digitize``.

``labels[i]`` is the number of thresholds at or below ``volume[i]``, from 0
to the number of thresholds.

Parameters
----------
volume : numpy.ndarray of uint8
    Image or volume of any shape.
thresholds : sequence of int
    From 1 to 255 grey levels 0..255, in any order.

Returns
-------
numpy.ndarray of uint8
    A new array of the shape of ``volume``.

Raises
------
TypeError
    If ``volume`` is not uint8 or ``thresholds`` are no integers.
ValueError
    For an empty or too long threshold list or a threshold outside 0..255.

Examples
--------
>>> import numpy, volseg
>>> volseg.labels(numpy.array([10, 60, 220], numpy.uint8), [50, 200]).tolist()
[0, 1, 2]
)doc");

  m.def("threshold_multiotsu", &ThresholdMultiotsu, py::arg("image") = py::none(), py::arg("classes") = 3,
        py::arg("nbins") = 256, py::kw_only(), py::arg("hist") = py::none(),
        R"doc(Multi-Otsu thresholds with scikit-image's signature and convention.

The thresholds maximise the between-class variance
``sum_k w_k (mu_k - mu)**2`` (every value in a class), exactly, in double
precision, over the occupied range of the histogram: one bin per value for
integer images of any width (at most 65,536 values from the least to the
greatest), ``nbins`` equal bins from the least to the greatest finite value
for float images. They follow scikit-image: each is the last value of the
lower class, in the image's units - for 8-bit images one level below
volseg's own thresholds (which begin the upper class) - so
``numpy.digitize(image, t, right=True)`` gives the classes.

Parameters
----------
image : numpy.ndarray of integers or floats, optional
    Image or volume of any shape; NaN and infinite values are left out.
classes : int
    Number of classes, from 2 to 16.
nbins : int
    Bins of a float image (1 to 65,536); integer images have a bin per value,
    as scikit-image does for them.
hist : array_like of int, shape (256,), optional
    Counts of the grey levels 0..255, used instead of ``image``.

Returns
-------
numpy.ndarray
    ``classes - 1`` thresholds, ascending: int64 for integer images (and
    ``hist``), float64 for float images, each there the greatest value of the
    image's type in the lower class.

Raises
------
TypeError
    If ``image`` holds no integers or floats (bool, complex, objects) or
    ``hist`` does not hold integers.
ValueError
    If neither ``image`` nor ``hist`` is given, ``classes`` is outside
    2..16, fewer values are occupied than ``classes``, or an integer image's
    values span more than 65,536.

Examples
--------
>>> import numpy, volseg
>>> image = numpy.repeat(numpy.array([40, 120, 200], numpy.uint8), 100)
>>> volseg.threshold_multiotsu(image, classes=3).tolist()
[40, 120]
>>> volseg.threshold_multiotsu(image.astype(numpy.int16) * 100 - 4000, classes=3).tolist()
[0, 8000]
)doc");
}
