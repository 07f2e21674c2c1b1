"""Rolling correlation by directive on 1,000,000 two-decimal prices near 180,
against TA-Lib's CORREL (running sums of the raw values, no recomputation).

Prints the best first-read time of df['correl:n@,open'] and its ratio to
TA-Lib for short and long windows: on long windows a recomputation of the
window's sums costs n rows, so their spacing shows here as a ratio growing
with n.
"""

import os
import sys
import time

import numpy as np
import talib

sys.path.insert(0, os.path.dirname(__file__))
from common import best, report  # noqa: E402

import kadmo_rs as kd  # noqa: E402

N = 1_000_000
rng = np.random.default_rng(7)
close = np.round(180 + np.cumsum(rng.normal(0, 0.05, N)), 2)
other = np.round(np.r_[180.0, close[:-1]] + rng.normal(0, 0.03, N), 2)
base = kd.DataFrame({"close": close, "open": other})


def first_read(directive, rounds=15):
    # A fresh copy of the frame shares the columns and has no cached column,
    # so each timed read evaluates.
    def run():
        df = kd.DataFrame(base)
        t0 = time.perf_counter()
        df[directive]
        return time.perf_counter() - t0

    return min(run() for _ in range(rounds))


for n in (5, 30, 300, 1000):
    report(f"df['correl:{n}@,open'] first read", first_read(f"correl:{n}@,open"),
           best(lambda: talib.CORREL(close, other, n), repeat=15), "talib.CORREL")
