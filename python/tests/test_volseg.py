"""volseg against the C++ results: the pass's threshold lines on the shared
seeded histograms, the real worker, the class mapping, and bad input."""

import doctest
import subprocess

import numpy
import pytest

import volseg
from conftest import longest_pause_while

ALIASES = {"MVI": "otsu", "Entropie": "entropy", "Entropie floue": "fuzzy_entropy", "KMeans": "kmeans", "EM": "em"}
SCHEME_ALIASES = {"classique": "exhaustive", "iteratif": "iterative", "dichotomie": "dichotomy", "": "iterative"}
LINE_START = "Segmentation preview completed. Threshold values :"


def printed_thresholds(line):
    assert line.startswith(LINE_START)
    return [int(word) for word in line[len(LINE_START):].split()]


def call_for(case, counts, words):
    """volseg.thresholds for a reference case, with the worker's words or the aliases."""
    criterion = case["Critere"] if words else ALIASES[case["Critere"]]
    scheme = case["type"] if words and case["type"] else SCHEME_ALIASES[case["type"]]
    return volseg.thresholds(counts, criterion, scheme, classes=case["nbclasse"], auto=case["nbclasseauto"] == "true")


# Every spelling volseg-run --criterion / --scheme takes, with the word it means.
CRITERION_SPELLINGS = {"variance": "MVI", "OTSU": "MVI", "mvi": "MVI", "ENTROPIE": "Entropie", "Entropy": "Entropie",
                       "entropie FLOUE": "Entropie floue", "Fuzzy-Entropy": "Entropie floue",
                       "fuzzy_entropy": "Entropie floue", "k-means": "KMeans", "KMEANS": "KMeans", "em": "EM"}
SCHEME_SPELLINGS = {"Exhaustive": "classique", "CLASSIQUE": "classique", "Iterative": "iteratif",
                    "iteratif": "iteratif", "DICHOTOMY": "dichotomie", "Dichotomie": "dichotomie"}


def test_the_words_of_volseg_run_in_any_case():
    counts = numpy.zeros(256, numpy.int64)
    counts[[12, 40, 41, 90, 150, 151, 230]] = [5, 30, 2, 44, 9, 17, 60]
    assert volseg.thresholds(counts, "variance") == volseg.thresholds(counts, "MVI")
    for spelling, word in CRITERION_SPELLINGS.items():
        assert volseg.thresholds(counts, spelling, classes=3) == volseg.thresholds(counts, word, classes=3), spelling
    for spelling, word in SCHEME_SPELLINGS.items():
        assert volseg.thresholds(counts, "MVI", spelling, classes=4) == \
            volseg.thresholds(counts, "MVI", word, classes=4), spelling


@pytest.mark.parametrize("words", [True, False], ids=["worker words", "aliases"])
def test_thresholds_are_the_pass_line(reference, words):
    histograms = reference["histograms"]
    checked = 0
    for case in reference["thresholds"]:
        if case["line"] is None:
            continue
        counts = histograms[case["histogram"]]["counts"]
        got = call_for(case, counts, words)
        assert got == printed_thresholds(case["line"]), (histograms[case["histogram"]]["name"], case)
        checked += 1
    assert checked > 1000


def test_refused_class_counts_raise_with_the_reason(reference):
    histograms = reference["histograms"]
    refused = [case for case in reference["thresholds"] if case["line"] is None]
    assert {case["Critere"] for case in refused} == {"KMeans", "EM"}
    for case in refused:
        with pytest.raises(ValueError, match=f"^{case['Critere']} refuses {case['nbclasse']} classes"):
            call_for(case, histograms[case["histogram"]]["counts"], words=True)


def test_searches_let_other_threads_run():
    counts = numpy.random.default_rng(0).integers(1, 1000, 256)
    longest_pause, elapsed = longest_pause_while(volseg.thresholds, counts, "em", classes=80, auto=True)
    # A search that held the GIL would stop this thread for nearly all of it.
    assert longest_pause < elapsed / 2


def write_volume(path, voxels):
    header = numpy.array([300, voxels.size, 1, 1], dtype="<i4")
    path.write_bytes(header.tobytes() + voxels.tobytes())


@pytest.mark.parametrize("criterion, scheme, classes, automatic", [
    ("MVI", "classique", 5, False),
    ("Entropie floue", "iteratif", 6, True),
    ("Entropie", "dichotomie", 8, False),
    ("KMeans", "", 4, True),
    ("EM", "", 3, False),
])
def test_thresholds_are_what_the_worker_prints(reference, worker, tmp_path, criterion, scheme, classes, automatic):
    counts = reference["histograms"][1]["counts"]  # a noisy sampled volume
    write_volume(tmp_path / "in.f3dt", numpy.repeat(numpy.arange(256, dtype=numpy.uint8), counts))
    (tmp_path / "volseg").symlink_to(worker)
    values = {"IN": tmp_path / "in.f3dt", "OUT": tmp_path / "out.f3dt", "OUTPREV": tmp_path / "preview.f2dt",
              "Critere": criterion, "type": scheme, "nbclasse": classes,
              "nbclasseauto": "true" if automatic else "false", "procExecute": "true"}
    elements = "".join(f'<{tag} Value="{value}"/>' for tag, value in values.items())
    (tmp_path / "volsegPAR.xml").write_text(f'<?xml version="1.0"?><Parameters>{elements}</Parameters>')
    run = subprocess.run([str(tmp_path / "volseg")], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    line = next(line for line in run.stdout.splitlines() if line.startswith(LINE_START + " "))
    assert volseg.thresholds(counts, criterion, scheme or "iteratif", classes, automatic) == printed_thresholds(line)


@pytest.mark.parametrize("shape", [(0,), (7,), (3, 5, 7), (63, 511, 1021)])
def test_histogram_counts_every_element(shape):
    volume = numpy.random.default_rng(sum(shape)).integers(0, 256, size=shape, dtype=numpy.uint8)
    volume.flat[: volume.size // 3] = 17  # a long run of one level
    expected = numpy.bincount(volume.ravel(), minlength=256)
    got = volseg.histogram(volume)
    assert got.dtype == numpy.int64 and got.shape == (256,)
    numpy.testing.assert_array_equal(got, expected)
    numpy.testing.assert_array_equal(volseg.histogram(volume[..., ::2]), numpy.bincount(volume[..., ::2].ravel(), minlength=256))


def test_apply_is_the_worker_class_mapping(reference):
    histograms = reference["histograms"]
    random = numpy.random.default_rng(5)
    for case in reference["mapping"]:
        counts = histograms[case["histogram"]]["counts"]
        volume = numpy.repeat(numpy.arange(256, dtype=numpy.uint8), counts)
        random.shuffle(volume)
        volume = volume.reshape(1, -1, 1)
        levels = numpy.array(case["levels"])
        got = volseg.apply(volume, case["table"], case["mode"])
        assert got.shape == volume.shape and got.dtype == numpy.uint8
        numpy.testing.assert_array_equal(got, levels[volume], err_msg=str(case))


def test_apply_leaves_the_source_alone_and_maps_views():
    volume = numpy.arange(256, dtype=numpy.uint8).reshape(16, 16)
    source = volume.copy()
    mapped = volseg.apply(volume.T, numpy.array([200, 50]))
    numpy.testing.assert_array_equal(volume, source)
    numpy.testing.assert_array_equal(mapped, numpy.select([volume.T < 50, volume.T < 200], [0, 128], 255))


@pytest.mark.parametrize("thresholds", [[100], [200, 50], [50, 50], [0], [255], list(range(0, 256, 3)), [9, 3, 250, 3]])
def test_labels_are_numpy_digitize(thresholds):
    volume = numpy.random.default_rng(len(thresholds)).integers(0, 256, size=(9, 10, 11), dtype=numpy.uint8)
    expected = numpy.digitize(volume, numpy.sort(thresholds))
    got = volseg.labels(volume, thresholds)
    assert got.dtype == numpy.uint8
    numpy.testing.assert_array_equal(got, expected)


def test_large_volumes_are_mapped_in_parts_alike():
    volume = numpy.random.default_rng(3).integers(0, 256, size=(33, 509, 1001), dtype=numpy.uint8)
    thresholds = [60, 20, 180]
    expected_labels = numpy.digitize(volume, numpy.sort(thresholds))
    numpy.testing.assert_array_equal(volseg.labels(volume, thresholds), expected_labels)
    numpy.testing.assert_array_equal(volseg.apply(volume, thresholds), numpy.array([0, 85, 170, 255])[expected_labels])


# A view of 2**58 elements: a C-ordered copy of it fits in no address space.
def uncopyable(dtype):
    return numpy.broadcast_to(numpy.zeros(1, dtype), (2**58,))


@pytest.mark.parametrize("call", [
    lambda: volseg.histogram(uncopyable(numpy.uint8)),
    lambda: volseg.apply(uncopyable(numpy.uint8), [10], mode=1),
    lambda: volseg.labels(uncopyable(numpy.uint8), [10]),
    lambda: volseg.threshold_multiotsu(uncopyable(numpy.uint8)),
    lambda: volseg.threshold_multiotsu(uncopyable(numpy.float32)),
    lambda: volseg.segment(uncopyable(numpy.uint8)),
    lambda: volseg.segment(uncopyable(numpy.int16)),
    lambda: volseg.segment(uncopyable(numpy.float64)),
])
def test_a_copy_that_cannot_be_made_raises_memory_error(call):
    with pytest.raises(MemoryError):
        call()


def test_docstring_examples_run():
    failures, attempted = doctest.testmod(volseg)
    assert failures == 0 and attempted >= 6
    for name in ["histogram", "thresholds", "apply", "labels", "threshold_multiotsu"]:
        doc = getattr(volseg, name).__doc__
        assert "Parameters\n----------" in doc and "Examples\n--------" in doc, name


GOOD = numpy.zeros(256, numpy.int64)
GOOD[[10, 80, 200]] = 5
VOLUME = numpy.zeros((4, 4), numpy.uint8)


@pytest.mark.parametrize("call, error, words", [
    (lambda: volseg.histogram(VOLUME.astype(numpy.uint16)), TypeError, "volume must be a numpy.uint8 array, not uint16"),
    (lambda: volseg.histogram(VOLUME.astype(numpy.int8)), TypeError, "volume .*astype"),
    (lambda: volseg.histogram(VOLUME.astype(bool)), TypeError, "volume"),
    (lambda: volseg.thresholds(GOOD[:255]), ValueError, "histogram must hold 256 counts"),
    (lambda: volseg.thresholds(GOOD.reshape(16, 16)), ValueError, "histogram must be one-dimensional"),
    (lambda: volseg.thresholds(GOOD.astype(float)), TypeError, "histogram must hold integers, not float64"),
    (lambda: volseg.thresholds(numpy.where(numpy.arange(256) == 7, -1, GOOD)), ValueError, "negative count -1 at grey level 7"),
    (lambda: volseg.thresholds(numpy.full(256, 2**62, numpy.int64)), ValueError, "histogram .*total"),
    (lambda: volseg.thresholds(numpy.full(256, 2**63, numpy.uint64)), ValueError, "histogram .*64-bit"),
    (lambda: volseg.thresholds(GOOD, "Median"), ValueError, 'criterion must be one of .*not "Median"'),
    (lambda: volseg.thresholds(GOOD, "Manual"), ValueError, "criterion"),
    (lambda: volseg.thresholds(GOOD, "MVI", "Spiral"), ValueError, 'scheme must be one of .*not "Spiral"'),
    (lambda: volseg.thresholds(GOOD, classes=3.0), TypeError, "classes must be an integer"),
    (lambda: volseg.thresholds(GOOD, classes=2**31), ValueError, "classes must fit in 32 bits"),
    (lambda: volseg.thresholds(GOOD, "kmeans", classes=3), ValueError, "KMeans refuses 3 classes: .* only 3 occupied"),
    (lambda: volseg.thresholds(GOOD, "em", classes=256, auto=True), ValueError, "EM refuses 256 classes"),
    (lambda: volseg.apply(VOLUME, []), ValueError, "thresholds must hold at least one"),
    (lambda: volseg.apply(VOLUME, [256]), ValueError, "thresholds must be grey levels 0..255, not 256"),
    (lambda: volseg.apply(VOLUME, [-1]), ValueError, "thresholds must be grey levels"),
    (lambda: volseg.apply(VOLUME, [1.5]), TypeError, "thresholds must hold integers"),
    (lambda: volseg.apply(VOLUME, [10], mode=3), ValueError, "mode must be 0, 1 or 2"),
    (lambda: volseg.apply(VOLUME.astype(numpy.float32), [10]), TypeError, "volume must be a numpy.uint8"),
    (lambda: volseg.labels(VOLUME, [5] * 256), ValueError, "at most 255 thresholds"),
    (lambda: volseg.labels(VOLUME, "12"), TypeError, "thresholds must hold integers"),
    (lambda: volseg.threshold_multiotsu(), ValueError, "Either image or hist"),
    (lambda: volseg.threshold_multiotsu(VOLUME.astype(bool)), TypeError, "image must hold integers or floats, not bool"),
    (lambda: volseg.threshold_multiotsu(hist=(GOOD, numpy.arange(256))), TypeError, "hist must be an array of 256"),
    (lambda: volseg.threshold_multiotsu(hist=GOOD[:100]), ValueError, "hist must hold 256 counts"),
    (lambda: volseg.threshold_multiotsu(hist=GOOD, classes=17), ValueError, "classes must be from 2 to 16"),
    (lambda: volseg.threshold_multiotsu(hist=GOOD, classes=4), ValueError, "only 3 different values"),
])
def test_bad_input_names_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()
