#!/usr/bin/python3
"""Multi-Otsu thresholds of scikit-image's camera image: volseg beside
scikit-image, classes 3, 4 and 5, in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_multiotsu.py

Each figure is the best of several timed calls (each repeated until it lasts
at least `--min-time` seconds); the ratio is scikit-image's time over volseg's.
"""

import argparse
import time

import numpy
import skimage
import skimage.data
import skimage.filters

import volseg


def best_time(call, min_time, rounds):
    """Best seconds per call over `rounds` rounds of at least `min_time` each."""
    best = float("inf")
    for _ in range(rounds):
        calls = 0
        start = time.perf_counter()
        while True:
            call()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = min(best, elapsed / calls)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--min-time", type=float, default=0.2, help="seconds per timed round")
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds per figure")
    args = parser.parse_args()

    image = skimage.data.camera()
    print(f"camera image {image.shape[1]} x {image.shape[0]}, scikit-image {skimage.__version__}, numpy {numpy.__version__}")
    print(f"{'classes':>7} {'volseg':>12} {'scikit-image':>14} {'ratio':>10}  thresholds")
    for classes in (3, 4, 5):
        ours = volseg.threshold_multiotsu(image, classes=classes)
        theirs = skimage.filters.threshold_multiotsu(image, classes=classes)
        t_ours = best_time(lambda: volseg.threshold_multiotsu(image, classes=classes), args.min_time, args.rounds)
        t_theirs = best_time(lambda: skimage.filters.threshold_multiotsu(image, classes=classes), args.min_time,
                             args.rounds if classes < 5 else 1)
        same = "same" if numpy.array_equal(ours, theirs) else f"differ: volseg {ours.tolist()}, scikit-image {theirs.tolist()}"
        print(f"{classes:>7} {t_ours * 1e3:>9.3f} ms {t_theirs * 1e3:>11.3f} ms {t_theirs / t_ours:>9.0f}x  {ours.tolist()} ({same})",
              flush=True)


if __name__ == "__main__":
    main()
