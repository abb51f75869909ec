"""Grey-level thresholding of images and volumes: the functions of the
extension module, `segment` with per-class statistics, and `volseg.dask`
(imported on its own) for arrays spread over chunks, processes and hosts."""

import collections
import math
import operator

import numpy

from volseg import _core

__doc__ = _core.__doc__
_EXTENSION_FUNCTIONS = ["histogram", "thresholds", "apply", "labels", "threshold_multiotsu"]
__all__ = [*_EXTENSION_FUNCTIONS, "segment", "Segmentation"]

for _name in _EXTENSION_FUNCTIONS:
    _function = getattr(_core, _name)
    _function.__module__ = __name__  # shown and found (help, doctest) as volseg's own
    globals()[_name] = _function
del _name, _function

Segmentation = collections.namedtuple("Segmentation", ["labels", "thresholds", "statistics"])
Segmentation.__doc__ = """The result of `segment`.

labels : numpy.ndarray (or dask.array.Array) of uint8
    The class of every element: 0 .. K - 1, or 1 .. K where some elements
    are left out (by a mask, or NaN and infinite values), which get 0.
thresholds : list
    K - 1 values in the image's units (int for integer images), ascending,
    each the first value of the class above it.
statistics : list of dict
    One dict per class, from the lowest: ``label``, ``low`` and ``high`` (its
    interval of values), ``voxels``, ``fraction`` (of the counted voxels),
    ``volume_ml`` (None without ``spacing``), ``mean`` and ``sd`` (population
    standard deviation; NaN for an empty class).
"""


def segment(image, criterion=_core._default_criterion, classes=_core._default_classes, mask=None, spacing=None,
            nbins=_core._default_float_bins):
    """Threshold segmentation of an image or volume at its own bit depth,
    with per-class statistics.

    Integer images of any width have a bin per value over the occupied range
    (at most 65,536 values); float images ``nbins`` equal bins from the least
    to the greatest finite value (NaN and infinite values are left out, label
    0). The between-class variance and the entropy are maximised exactly
    (every value in a class; among equal optima the smallest thresholds);
    k-means and EM cluster the bins. The statistics' sums are exact, so the
    figures are the same however the image is split (`volseg.dask`).

    Parameters
    ----------
    image : numpy.ndarray of integers or floats
        Image or volume of any shape.
    criterion : str
        ``"MVI"``, ``"otsu"`` or ``"variance"``; ``"Entropie"`` or
        ``"entropy"``; ``"KMeans"``, ``"kmeans"`` or ``"k-means"``; ``"EM"``
        (the words of `thresholds`, in any case).
    classes : int
        The number of classes, from 2 to 16.
    mask : array_like, optional
        Of the shape of ``image``; only elements where it is non-zero are
        counted and labelled.
    spacing : sequence of 3 float, optional
        The size of a voxel along each axis of a 3-D ``image``, in the
        array's axis order, in millimetres; gives ``volume_ml``.
    nbins : int
        Bins of a float image, 1 to 65,536.

    Returns
    -------
    Segmentation
        ``labels``, ``thresholds`` (the first value of each class above the
        lowest, in the image's units) and ``statistics``.

    Raises
    ------
    TypeError
        If ``image`` holds no integers or floats, ``criterion`` is no str,
        or ``classes`` or ``nbins`` is no integer.
    ValueError
        For an unknown criterion, a class count outside 2..16 or above the
        occupied values, integer values spanning more than 65,536, a mask of
        another shape, a bad spacing, or no voxel to count.

    Examples
    --------
    >>> import numpy, volseg
    >>> volume = numpy.repeat(numpy.array([-1000, 40, 700], numpy.int16), 1000).reshape(10, 10, 30)
    >>> result = volseg.segment(volume, "otsu", classes=3, spacing=(0.5, 0.5, 2.0))
    >>> result.thresholds
    [-999, 41]
    >>> [(row["label"], row["voxels"], row["volume_ml"], row["mean"]) for row in result.statistics]
    [(0, 1000, 0.5, -1000.0), (1, 1000, 0.5, 40.0), (2, 1000, 0.5, 700.0)]
    """
    values = _core._level_values(image)
    selected = _selected(mask, values.shape, "image")
    _check_spacing(spacing, values.ndim)
    plan, thresholds, statistics = _segmentation(
        values.dtype, selected is not None, criterion, classes, spacing, nbins,
        total_range=lambda: _core._range(values, selected),
        total_counts=lambda scale: _core._counts(values, selected, scale),
        total_moments=lambda plan: _core._moments(values, selected, *plan))
    return Segmentation(_core._labels(values, selected, *plan), thresholds, statistics)


# What labelling needs, from the whole histogram: the bins' scale, the
# threshold bins and the first label. Small and picklable, so that it travels
# with the tasks of the chunks.
_Plan = collections.namedtuple("_Plan", ["scale", "bins", "first_label"])


def _segmentation(dtype, masked, criterion, classes, spacing, nbins, total_range, total_counts, total_moments):
    """The plan, thresholds and statistics of data given by its totals: its
    range, its counts on a scale and its class moments under a plan, each
    computed over a whole array or summed over chunks."""
    if not isinstance(criterion, str):
        raise TypeError(f"criterion must be a str, not {type(criterion).__name__}")
    _core._check_criterion(criterion)
    classes = _int32(classes, "classes")
    nbins = _int32(nbins, "nbins")
    scale = _core._scale(dtype, total_range() if _core._scale_needs_range(dtype) else None, nbins)
    found = _core._plan(total_counts(scale), scale, criterion, classes, masked)
    plan = _Plan(found["scale"], found["bins"], found["first_label"])
    moments = None if found["scale"][0] else total_moments(plan)  # integer data: from the counts
    return plan, found["thresholds"], _core._statistics(found["counts"], *plan, moments, spacing)


def _int32(value, name):
    """`value` as an int of 32 bits, as the extension takes it."""
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{name} must fit in 32 bits")
    return value


def _selected(mask, shape, name):
    """`mask` as one byte per element (1 inside, 0 outside), or None."""
    if mask is None:
        return None
    mask = numpy.asarray(mask)
    if mask.shape != shape:
        raise ValueError(f"mask must have the shape of {name}, {shape}, not {mask.shape}")
    return (mask != 0).view(numpy.uint8)


def _check_spacing(spacing, ndim):
    if spacing is None:
        return
    values = [float(s) for s in spacing]
    if len(values) != 3 or ndim != 3:
        raise ValueError(f"spacing must hold 3 sizes for a 3-D image, not {len(values)} for {ndim} axes")
    if not all(math.isfinite(s) and s > 0 for s in values):
        raise ValueError(f"spacing must hold positive sizes, not {values}")
