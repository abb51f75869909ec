"""volseg.segment and volseg.threshold_multiotsu at the image's own bit depth:
the library's literal exact thresholds on seeded histograms of 300 and 1,000
levels, statistics and labels computed here exactly, the 8-bit answers of
the exhaustive search against the exact one, scikit-image where it runs, and
bad input."""

import math
from fractions import Fraction

import numpy
import pytest

import volseg
from conftest import between_class_variance, longest_pause_while, mixture

SPACING = (1.5, 0.5, 0.75)


def image_of(counts, first, dtype, seed=0):
    """A shuffled 3-D image whose value first + i occurs counts[i] times."""
    values = numpy.repeat(numpy.arange(len(counts), dtype=numpy.int64) + first, counts).astype(dtype)
    numpy.random.default_rng(seed).shuffle(values)
    return values.reshape(1, -1, 1)


# ------------------------------------------------------------ the literal references

# Where the seeded histograms are put: integer types and the value of their first occupied bin.
PLACES = [(numpy.uint16, 1000), (numpy.int16, -700), (numpy.int32, -100000), (numpy.uint32, 3_000_000_000),
          (numpy.int64, 2**31 - 5000)]


def test_thresholds_are_the_literal_exact_thresholds(reference):
    checked = 0
    for index, case in enumerate(reference["levels"]):
        counts = numpy.array(case["counts"], numpy.int64)
        if counts.sum() > 2_000_000:  # keep the images small
            continue
        dtype, first = PLACES[index % len(PLACES)]
        image = image_of(counts, first, dtype, seed=index)
        for criterion, by_classes in case["thresholds"].items():
            for classes, bins in by_classes.items():
                classes = int(classes)
                if bins is None:
                    with pytest.raises(ValueError):
                        volseg.segment(image, criterion, classes)
                    continue
                expected = [first + b for b in bins]
                got = volseg.segment(image, criterion, classes)
                assert got.thresholds == expected, (case["name"], criterion, classes)
                if criterion == "otsu":
                    numpy.testing.assert_array_equal(volseg.threshold_multiotsu(image, classes),
                                                     numpy.array(expected) - 1, err_msg=case["name"])
                checked += 1
    assert checked > 200


def smooth_uint8_histograms(count, seed=0):
    """Multi-modal 8-bit histograms with empty runs at both ends."""
    random = numpy.random.default_rng(seed)
    for _ in range(count):
        h = mixture(random, 256, (2, 6), (1e2, 1e5), (2, 40), 3)
        h[: random.integers(0, 40)] = 0
        h[256 - random.integers(1, 40):] = 0
        yield h


def test_8_bit_answers_are_those_of_the_exact_search_but_on_ties(reference):
    """For uint8 images up to 5 classes the worker's exhaustive search answers
    (as before), beyond that the exact search; the same image as uint16 always
    takes the exact search. They agree, but where two threshold sets are
    optimal (a mirror-symmetric histogram), rounding in their different sums
    can pick the other one: then both sets have the same between-class
    variance to within rounding."""
    histograms = [case["counts"] for case in reference["histograms"]] + list(smooth_uint8_histograms(30))
    same = ties = 0
    for counts in histograms:
        counts = numpy.asarray(counts, numpy.int64)
        if counts.sum() > 2_000_000 or numpy.count_nonzero(counts) < 2:
            continue
        image = image_of(counts, 0, numpy.uint8)
        for classes in range(2, min(8, numpy.count_nonzero(counts)) + 1):
            narrow = volseg.threshold_multiotsu(image, classes)
            wide = volseg.threshold_multiotsu(image.astype(numpy.uint16), classes)
            if numpy.array_equal(narrow, wide):
                same += 1
                continue
            assert classes <= 5, (narrow, wide)
            variances = [between_class_variance(counts.astype(numpy.float64), t) for t in (narrow, wide)]
            assert variances[0] == pytest.approx(variances[1], rel=1e-12, abs=0), (narrow, wide)
            ties += 1
    assert same > 100 and ties < same / 20


# ------------------------------------------------------------ statistics and labels computed here

def phases(shape, dtype, levels, spread, seed):
    """Three noisy phases at `levels` in the units of `dtype`."""
    random = numpy.random.default_rng(seed)
    z, y, x = numpy.indices(shape)
    phase = (z * 7 + y * 3 + x) % 3
    values = numpy.array(levels, numpy.float64)[phase] + random.normal(0, spread, shape)
    if numpy.dtype(dtype).kind in "iu":
        info = numpy.iinfo(dtype)
        values = numpy.clip(numpy.rint(values), info.min, info.max)
    return values.astype(dtype)


IMAGES = {
    "uint8": phases((12, 20, 25), numpy.uint8, [30, 120, 250], 12, 1),
    "int8": phases((12, 20, 25), numpy.int8, [-100, 0, 90], 10, 2),
    "uint16 CT": phases((12, 20, 25), numpy.uint16, [24, 1040, 2600], 60, 3),
    "int16 HU": phases((12, 20, 25), numpy.int16, [-1000, 40, 700], 40, 4),
    "int32": phases((12, 20, 25), numpy.int32, [-20000, -5000, 20000], 900, 5),
    "uint32": phases((12, 20, 25), numpy.uint32, [4e9, 4.00002e9, 4.00004e9], 900, 6),
    "int64": phases((12, 20, 25), numpy.int64, [-3000, 0, 9000], 500, 7),
    "uint64": phases((12, 20, 25), numpy.uint64, [4e9, 4.00002e9, 4.00004e9], 900, 11),
    "float16": phases((12, 20, 25), numpy.float16, [-1.5, 0.25, 3.0], 0.3, 8),
    "float32": phases((12, 20, 25), numpy.float32, [0.001, 0.004, 0.009], 0.0008, 9),
    "float64": phases((12, 20, 25), numpy.float64, [-3e5, 1e5, 9e5], 8e4, 10),
}
IMAGES["float32 with NaN and inf"] = IMAGES["float32"].copy()
IMAGES["float32 with NaN and inf"].flat[::97] = numpy.nan
IMAGES["float32 with NaN and inf"].flat[5::211] = numpy.inf
IMAGES["float32 with NaN and inf"].flat[7::307] = -numpy.inf


def exact(value):
    return int(value) if isinstance(value, (int, numpy.integer)) else Fraction(float(value))


def expected_segmentation(image, mask, thresholds, classes):
    """Labels and statistics from the thresholds, counted and summed exactly here."""
    values = image.astype(numpy.float64) if image.dtype.kind == "f" else image.astype(object)
    counted = numpy.isfinite(image.astype(numpy.float64))
    if mask is not None:
        counted &= mask != 0
    first_label = int(mask is not None or not counted.all())
    labels = numpy.zeros(image.shape, numpy.uint8)
    labels[counted] = first_label + numpy.digitize(values[counted].astype(numpy.float64), thresholds)
    total = int(counted.sum())
    voxel_ml = ((SPACING[2] * SPACING[1]) * SPACING[0]) / 1000.0
    rows = []
    for k in range(classes):
        members = [exact(v) for v in values[labels == first_label + k].ravel().tolist()]
        n = len(members)
        s = sum(members, 0)
        q = sum((v * v for v in members), 0)
        rows.append({"label": first_label + k, "voxels": n, "fraction": n / total, "volume_ml": n * voxel_ml,
                     "mean": float(s) / n if n else math.nan,
                     "sd": math.sqrt(float(n * q - s * s)) / n if n else math.nan})
    return labels, rows


@pytest.mark.parametrize("name", IMAGES)
@pytest.mark.parametrize("criterion, classes", [("otsu", 3), ("entropy", 4), ("kmeans", 3), ("EM", 3)])
@pytest.mark.parametrize("masked", [False, True], ids=["whole", "masked"])
def test_labels_and_statistics_are_those_counted_here(name, criterion, classes, masked):
    image = IMAGES[name]
    mask = (numpy.indices(image.shape).sum(axis=0) % 4 != 1) if masked else None
    got = volseg.segment(image, criterion, classes, mask=mask, spacing=SPACING, nbins=512)
    assert len(got.thresholds) == len(got.statistics) - 1 and got.thresholds == sorted(got.thresholds)
    assert all(isinstance(t, int if image.dtype.kind in "iu" else float) for t in got.thresholds)
    labels, rows = expected_segmentation(image, mask, got.thresholds, len(got.statistics))
    numpy.testing.assert_array_equal(got.labels, labels)
    for row, want in zip(got.statistics, rows):
        numpy.testing.assert_equal({key: row[key] for key in want}, want)  # exactly, NaN equal to NaN
    counted = numpy.isfinite(image.astype(numpy.float64)) & (mask if masked else True)
    finite = image[counted].astype(numpy.float64)
    assert got.statistics[0]["low"] == finite.min() and got.statistics[-1]["high"] == finite.max()
    for lower, upper, t in zip(got.statistics, got.statistics[1:], got.thresholds):
        assert upper["low"] == t
        assert lower["high"] == (t - 1 if image.dtype.kind in "iu" else t)


def test_float_thresholds_are_the_last_value_of_the_lower_class():
    for dtype in (numpy.float32, numpy.float64):
        image = IMAGES["float64"].astype(dtype)
        for classes, nbins in [(2, 256), (4, 4096), (6, 300)]:
            last = volseg.threshold_multiotsu(image, classes, nbins)
            first = volseg.segment(image, "otsu", classes, nbins=nbins).thresholds
            assert last.dtype == numpy.float64
            for t, f in zip(last, first):
                assert t < f <= numpy.nextafter(dtype(t), dtype(numpy.inf))  # nothing of dtype between them
            numpy.testing.assert_array_equal(numpy.digitize(image, last, right=True),
                                             volseg.segment(image, "otsu", classes, nbins=nbins).labels)


def test_the_search_lets_other_threads_run():
    image = numpy.random.default_rng(0).integers(0, 65536, size=(64, 256, 256), dtype=numpy.uint16)
    longest_pause, elapsed = longest_pause_while(volseg.segment, image, "entropy", 16)
    # Counting, the search and the labelling under the GIL would stop this thread for nearly all of it.
    assert longest_pause < elapsed / 2


# ------------------------------------------------------------ scikit-image where it runs

skimage_filters = pytest.importorskip("skimage.filters", reason="scikit-image (Debian python3-skimage) is not installed")


@pytest.mark.parametrize("dtype, first, levels", [(numpy.uint16, 1000, 400), (numpy.int16, -1024, 600),
                                                  (numpy.int32, -70000, 300)])
@pytest.mark.parametrize("classes", [2, 3, 4])
def test_integer_images_as_scikit_image_or_a_higher_variance(dtype, first, levels, classes):
    counts = mixture(numpy.random.default_rng(classes * levels), levels, (classes + 1, classes + 2), (1e2, 3e3), (5, 60), 4)
    counts[0] = counts[-1] = 1
    image = image_of(counts, first, dtype)
    theirs = skimage_filters.threshold_multiotsu(image, classes=classes)
    ours = volseg.threshold_multiotsu(image, classes=classes)
    assert ours.dtype == numpy.int64
    if not numpy.array_equal(ours, theirs):
        assert between_class_variance(counts, ours - first) > between_class_variance(counts, theirs - first)


@pytest.mark.parametrize("classes", [2, 3, 4])
def test_float_images_pick_the_bins_scikit_image_picks(classes):
    """Values at the centres of 200 bins of width 1/4 from -10 (all exact in
    binary), with both ends occupied: the bins are the same for both, and
    each threshold is the last float32 below the upper edge of scikit-image's
    bin (whose centre it returns)."""
    centres = -10 + (numpy.arange(200) + 0.5) * 0.25
    counts = mixture(numpy.random.default_rng(classes), 200, (classes + 1, classes + 2), (1e2, 3e3), (4, 25), 2) + 1
    values = numpy.concatenate([numpy.repeat(centres, counts), [-10.0, 40.0]]).astype(numpy.float32)
    theirs = skimage_filters.threshold_multiotsu(values, classes=classes, nbins=200)
    ours = volseg.threshold_multiotsu(values, classes=classes, nbins=200)
    numpy.testing.assert_array_equal(ours, numpy.nextafter(numpy.float32(theirs + 0.125), numpy.float32(-numpy.inf)))


# ------------------------------------------------------------ bad input

WIDE = numpy.array([0, 70000], numpy.int32)


@pytest.mark.parametrize("call, error, words", [
    (lambda: volseg.segment(numpy.zeros(4, bool)), TypeError, "image must hold integers or floats, not bool"),
    (lambda: volseg.segment(numpy.zeros(4, complex)), TypeError, "image must hold integers or floats, not complex128"),
    (lambda: volseg.segment(WIDE), ValueError, "values span 0 to 70000, more than 65,536 levels"),
    (lambda: volseg.threshold_multiotsu(WIDE), ValueError, "more than 65,536 levels"),
    (lambda: volseg.segment(numpy.array([0, 2**40], numpy.int64)), ValueError, "beyond 32-bit integers"),
    (lambda: volseg.segment(IMAGES["int16 HU"], classes=17), ValueError, "16"),
    (lambda: volseg.segment(IMAGES["int16 HU"], classes=1), ValueError, "2"),
    (lambda: volseg.segment(IMAGES["int16 HU"], classes=3.0), TypeError, "float"),
    (lambda: volseg.segment(IMAGES["int16 HU"], classes=2**40), ValueError, "classes must fit in 32 bits"),
    (lambda: volseg.segment(IMAGES["int16 HU"], 5), TypeError, "criterion must be a str, not int"),
    (lambda: volseg.segment(IMAGES["float32"], nbins=2**40), ValueError, "nbins must fit in 32 bits"),
    (lambda: volseg.segment(IMAGES["float32"], nbins=3.0), TypeError, "nbins must be an integer, not float"),
    (lambda: volseg.segment(numpy.array([1, 2, 2], numpy.int16), classes=3), ValueError, "occupied|admissible|levels"),
    (lambda: volseg.segment(IMAGES["int16 HU"], "Entropie floue"), ValueError, "fuzzy entropy is for 8-bit .*thresholds"),
    (lambda: volseg.segment(IMAGES["int16 HU"], "Manual"), ValueError, "not one of segment's"),
    (lambda: volseg.segment(IMAGES["int16 HU"], "Median"), ValueError, 'criterion must be one of .*not "Median"'),
    (lambda: volseg.segment(IMAGES["float32"], nbins=0), ValueError, "bins must be from 1 to 65,536, not 0"),
    (lambda: volseg.segment(IMAGES["float32"], mask=numpy.zeros(IMAGES["float32"].shape)), ValueError,
     "no voxel .*is selected"),
    (lambda: volseg.segment(numpy.full(5, numpy.nan)), ValueError, "no voxel .*is selected"),
    (lambda: volseg.threshold_multiotsu(numpy.array([5, 5, 9], numpy.uint16), classes=3), ValueError,
     "only 2 different values"),
])
def test_bad_input_says_what_is_wrong(call, error, words):
    with pytest.raises(error, match=words):
        call()
