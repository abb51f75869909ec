"""Shared fixtures: the C++ reference results and the worker executable."""

import json
import os
import subprocess

import numpy
import pytest


def _program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} does not name a program; ctest sets it (make test)")
    return path


@pytest.fixture(scope="session")
def reference():
    """The shared seeded histograms and the C++ results on them."""
    program = _program("VOLSEG_REFERENCE_CASES")
    document = json.loads(subprocess.run([program], check=True, capture_output=True, text=True).stdout)
    for sample in document["histograms"]:
        sample["counts"] = numpy.array(sample["counts"], dtype=numpy.int64)
    return document


@pytest.fixture(scope="session")
def worker():
    """Path of the worker executable."""
    return _program("VOLSEG_WORKER")
