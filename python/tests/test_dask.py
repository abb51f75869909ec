"""volseg.dask against volseg on the whole array in memory: the histogram,
thresholds, statistics and every label, on Dask's threads and on a cluster of
worker processes, from a Zarr store and from a raw file, and with a worker
killed while it computes."""

import doctest
import json
import logging
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import volseg

da = pytest.importorskip("dask.array", reason="Dask (Debian python3-dask) is not installed")
dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed", reason="Debian python3-distributed is not installed")
zarr = pytest.importorskip("zarr", reason="Debian python3-zarr is not installed")
cloudpickle = pytest.importorskip("cloudpickle")

import volseg.dask  # noqa: E402

# The workers cannot import this file: what it hands them travels by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

SHAPE = (29, 37, 43)
CHUNKS = (8, 10, 11)  # divides no axis: every edge chunk is smaller


def sample_volume(shape=SHAPE, seed=7):
    """Nested blobs at distinct grey levels, with noise and a clipped top."""
    random = numpy.random.default_rng(seed)
    z, y, x = numpy.indices(shape)
    centre = numpy.array(shape) / 2
    radius = numpy.sqrt(((z - centre[0]) / shape[0]) ** 2 + ((y - centre[1]) / shape[1]) ** 2
                        + ((x - centre[2]) / shape[2]) ** 2)
    base = numpy.select([radius < 0.15, radius < 0.3, radius < 0.45], [215, 150, 90], 30)
    noisy = base + random.normal(0, 18, shape)
    return numpy.clip(noisy, 0, 255).astype(numpy.uint8)


def sample_mask(shape=SHAPE):
    z, y, x = numpy.indices(shape)
    return (z + y + x) % 5 != 0  # many small holes, in every chunk


VOLUME = sample_volume()
MASK = sample_mask()


def in_units(volume, dtype):
    """The sample in other units: CT-like integers, wide integers, floats with NaN and infinities."""
    if dtype == numpy.int16:
        return (volume.astype(numpy.int16) * 8 - 1024).astype(numpy.int16)
    if dtype == numpy.uint16:
        return volume.astype(numpy.uint16) * 250
    if dtype == numpy.int64:
        return volume.astype(numpy.int64) * 37 - 2**31
    values = (volume.astype(dtype) / 255) ** 2 * 3000 - 800
    values.flat[::101] = numpy.nan
    values.flat[3::409] = -numpy.inf
    return values


VOLUMES = {str(numpy.dtype(dtype)): in_units(VOLUME, dtype)
           for dtype in (numpy.int16, numpy.uint16, numpy.int64, numpy.float32, numpy.float64)}
VOLUMES["uint8"] = VOLUME


def assert_same_segmentation(got, expected):
    assert got.thresholds == expected.thresholds
    numpy.testing.assert_equal(got.statistics, expected.statistics)  # NaN equals NaN, floats exactly
    labels = numpy.asarray(got.labels)
    assert labels.dtype == numpy.uint8
    numpy.testing.assert_array_equal(labels, expected.labels)


def zarr_store(path, data, chunks=CHUNKS):
    store = zarr.open(str(path), mode="w", shape=data.shape, chunks=chunks, dtype=data.dtype)
    store[...] = data
    return str(path)


def from_zarr(path):
    """The stored array, the store opened by every chunk's task (as the README
    advises: Dask 2022.12 may stall or fail when a worker holding a task that
    all chunks share is lost)."""
    return da.from_zarr(path, inline_array=True)


# ------------------------------------------------------------ Dask's threads

@pytest.mark.parametrize("chunks", [CHUNKS, (29, 37, 43), (1, 37, 43), (5, 3, 40)], ids=str)
@pytest.mark.parametrize("masked", [False, True], ids=["whole", "masked"])
def test_histogram_of_chunks_is_the_histogram_of_the_whole(chunks, masked):
    volume = da.from_array(VOLUME, chunks=chunks)
    mask = da.from_array(MASK, chunks=(7, 7, 7)) if masked else None  # chunked otherwise than the volume
    expected = numpy.bincount(VOLUME[MASK].ravel() if masked else VOLUME.ravel(), minlength=256)
    with dask.config.set(scheduler="threads"):
        got = volseg.dask.histogram(volume, mask=mask)
    assert got.dtype == numpy.int64 and got.shape == (256,)
    numpy.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("dtype", VOLUMES)
@pytest.mark.parametrize("criterion, classes", [("otsu", 2), ("MVI", 5), ("entropy", 4), ("kmeans", 3), ("EM", 3)])
@pytest.mark.parametrize("masked", [False, True], ids=["whole", "masked"])
def test_segment_on_threads_is_the_segmentation_in_memory(dtype, criterion, classes, masked):
    volume = VOLUMES[dtype]
    mask = MASK if masked else None
    expected = volseg.segment(volume, criterion, classes, mask=mask, spacing=(1.5, 0.75, 0.75), nbins=700)
    with dask.config.set(scheduler="threads"):
        got = volseg.dask.segment(da.from_array(volume, chunks=CHUNKS), criterion, classes,
                                  mask=None if mask is None else da.from_array(mask, chunks=CHUNKS),
                                  spacing=(1.5, 0.75, 0.75), nbins=700)
        assert isinstance(got.labels, da.Array) and got.labels.chunks == da.from_array(volume, chunks=CHUNKS).chunks
        assert_same_segmentation(got, expected)
    left_out = masked or numpy.dtype(dtype).kind == "f"  # NaN and infinities are left out
    assert [row["label"] for row in got.statistics] == list(range(int(left_out), int(left_out) + len(got.thresholds) + 1))


def test_arrays_stored_in_chunks_keep_their_chunks(tmp_path):
    stored = zarr.open(zarr_store(tmp_path / "in.zarr", VOLUME), mode="r")
    with dask.config.set(scheduler="threads"):
        got = volseg.dask.segment(stored, "otsu", 3)
        assert got.labels.chunks == da.from_zarr(stored).chunks
        assert_same_segmentation(got, volseg.segment(VOLUME, "otsu", 3))
        numpy.testing.assert_array_equal(volseg.dask.histogram(VOLUME), volseg.histogram(VOLUME))  # numpy in


@pytest.mark.parametrize("call, error, words", [
    (lambda: volseg.dask.histogram(da.zeros((4, 4), dtype=numpy.uint16)), TypeError, "array must be a numpy.uint8 .*uint16"),
    (lambda: volseg.dask.histogram(da.zeros((4, 4), dtype=numpy.uint8), mask=numpy.ones((4, 5))), ValueError,
     r"mask must have the shape of array, \(4, 4\), not \(4, 5\)"),
    (lambda: volseg.dask.segment(da.zeros((4, 4), dtype=numpy.uint8), "Median"), ValueError, "criterion must be one of"),
    (lambda: volseg.dask.segment(da.zeros((4, 4), dtype=numpy.float32), nbins=2**40), ValueError,
     "nbins must fit in 32 bits"),
    (lambda: volseg.dask.segment(da.zeros((4, 4), dtype=bool)), TypeError, "must hold integers or floats, not bool"),
    (lambda: volseg.dask.segment(da.from_array(numpy.array([0, 70000], numpy.int32), chunks=1)), ValueError,
     "more than 65,536 levels"),
    (lambda: volseg.dask.segment(da.zeros((4, 4, 4), dtype=numpy.uint8), spacing=(1, 1)), ValueError, "spacing must hold 3"),
    (lambda: volseg.segment(VOLUME, spacing=(1, 0, 1)), ValueError, "spacing must hold positive sizes"),
    (lambda: volseg.segment(VOLUME, mask=MASK[1:]), ValueError, "mask must have the shape of image"),
])
def test_bad_input_names_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()


# ------------------------------------------------------------ a cluster of processes

def local_cluster(workers=3):
    """Worker processes on this machine, every server on the loopback at a free port."""
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                    silence_logs=logging.CRITICAL)


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, distributed.Client(cluster) as connection:
        yield connection


@pytest.mark.parametrize("dtype, criterion, classes", [("uint8", "otsu", 4), ("uint8", "entropy", 3),
                                                       ("int16", "otsu", 5), ("float32", "entropy", 3)])
def test_zarr_in_zarr_out_on_worker_processes(client, tmp_path, dtype, criterion, classes):
    data = VOLUMES[dtype]
    volume = from_zarr(zarr_store(tmp_path / "volume.zarr", data))
    mask = from_zarr(zarr_store(tmp_path / "mask.zarr", MASK, chunks=(16, 16, 16)))
    for given, expected in [(None, volseg.segment(data, criterion, classes)),
                            (mask, volseg.segment(data, criterion, classes, mask=MASK))]:
        result = volseg.dask.segment(volume, criterion, classes, mask=given)
        out = str(tmp_path / f"labels-{given is None}.zarr")
        result.labels.to_zarr(out)
        assert_same_segmentation(result._replace(labels=zarr.open(out, mode="r")[...]), expected)
    assert len(client.scheduler_info()["workers"]) == 3


@pytest.mark.parametrize("dtype", ["uint8", ">u2"])
def test_memory_mapped_raw_file_on_worker_processes(client, tmp_path, dtype):
    data = (VOLUME.astype(numpy.uint16) * (1 if dtype == "uint8" else 199)).astype(dtype)  # big-endian, as some scanners write
    path = tmp_path / "volume.raw"
    header = b"\x00" * 352
    path.write_bytes(header + data.tobytes())
    volume = volseg.dask.from_raw(path, SHAPE, dtype, CHUNKS, offset=len(header))
    numpy.testing.assert_array_equal(volume.compute(), data)
    result = volseg.dask.segment(volume, "otsu", 3, spacing=(2.0, 1.0, 1.0))
    assert_same_segmentation(result._replace(labels=result.labels.compute()),
                             volseg.segment(data, "otsu", 3, spacing=(2.0, 1.0, 1.0)))


def slowly(block):
    time.sleep(0.02)
    return block


@pytest.mark.parametrize("phase", ["histogram", "labels"])
def test_a_worker_killed_while_computing_is_recovered(tmp_path, phase):
    expected = volseg.segment(VOLUME, "otsu", 4)
    with local_cluster() as cluster, distributed.Client(cluster) as connection:
        pids = connection.run(os.getpid)
        volume = from_zarr(zarr_store(tmp_path / "volume.zarr", VOLUME)).map_blocks(slowly, dtype=numpy.uint8)
        out = str(tmp_path / "labels.zarr")
        outcome = {}

        def work():
            result = volseg.dask.segment(volume, "otsu", 4)
            if phase == "labels":
                outcome["histogram done"] = True
            result.labels.to_zarr(out)
            outcome["result"] = result._replace(labels=zarr.open(out, mode="r")[...])

        computing = threading.Thread(target=work)
        computing.start()
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and computing.is_alive() and time.monotonic() < deadline:
            ready = phase == "histogram" or outcome.get("histogram done")
            busy = [address for address, keys in connection.processing().items() if keys and address in pids]
            if ready and busy:
                killed = pids[busy[0]]
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.005)
        assert killed is not None and computing.is_alive(), "no worker was killed while the work went on"
        computing.join(60)
        assert "result" in outcome, "the computation did not end"
        assert_same_segmentation(outcome["result"], expected)
        connection.wait_for_workers(3, timeout=60)
        assert killed not in connection.run(os.getpid).values()


# ------------------------------------------------------------ the README's script

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def readme_script():
    """The Python code between the README's cluster markers."""
    block = README.read_text().split("<!-- cluster:begin -->")[1].split("<!-- cluster:end -->")[0]
    return block.split("```python\n")[1].split("```")[0]


def run_readme_script(folder, *arguments):
    (folder / "segment.py").write_text(readme_script())
    zarr_store(folder / "scan.zarr", VOLUME)
    run = subprocess.run([sys.executable, "segment.py", *arguments], cwd=folder, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    expected = volseg.segment(VOLUME, "otsu", 4, spacing=(0.5, 0.5, 0.5))
    assert run.stdout.splitlines() == [f"thresholds: {expected.thresholds}", *map(str, expected.statistics)]
    numpy.testing.assert_array_equal(zarr.open(str(folder / "labels.zarr"), mode="r")[...], expected.labels)


def test_the_readme_script_on_a_local_cluster(tmp_path):
    run_readme_script(tmp_path)


def started(command, folder):
    return subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(process):
    """Ends a process started here and what it started (its own session)."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def test_the_readme_script_against_dask_scheduler_and_dask_worker(tmp_path):
    dask_command = shutil.which("dask")
    if dask_command is None:
        pytest.skip("the dask command (Debian python3-distributed) is not on the PATH")
    loopback = ["--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"]
    scheduler = started([dask_command, "scheduler", "--port", "0", "--scheduler-file", "scheduler.json", *loopback],
                        tmp_path)
    workers = started([dask_command, "worker", "--scheduler-file", "scheduler.json", "--nworkers", "3", "--nthreads",
                       "1", "--host", "127.0.0.1", "--no-dashboard"], tmp_path)
    try:
        deadline = time.monotonic() + 60
        while not (tmp_path / "scheduler.json").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        address = json.loads((tmp_path / "scheduler.json").read_text())["address"]
        with distributed.Client(address) as connection:
            connection.wait_for_workers(3, timeout=60)
        run_readme_script(tmp_path, "scheduler.json")  # as in the Slurm job
        run_readme_script(tmp_path, address)  # as from another host
    finally:
        stop(workers)
        stop(scheduler)


def test_docstring_examples_run():
    failures, attempted = doctest.testmod(volseg.dask)
    assert failures == 0 and attempted >= 5
    for name in volseg.dask.__all__:
        doc = getattr(volseg.dask, name).__doc__
        assert "Parameters\n    ----------" in doc and "Returns\n    -------" in doc, name
