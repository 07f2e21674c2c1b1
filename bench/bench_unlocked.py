"""Calls that run without the interpreter lock on long inputs: Series
reductions, frame transforms and the batch cumulate, two Python threads
(one frame each) against one thread doing both. Then the cost of a short
reduction, which keeps the lock.

    python bench/bench_unlocked.py [rows]
"""

import os
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import best, fmt  # noqa: E402

import kadmo_rs as kd  # noqa: E402

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000


def frame(seed, n=N):
    rng = np.random.default_rng(seed)
    c = 100 + np.cumsum(rng.normal(0, 1, n))
    t = np.datetime64("2024-01-01T00:00", "ns") + np.arange(n) * np.timedelta64(60, "s")
    data = {"t": t, "open": c + rng.normal(0, 0.2, n), "high": c + 1 + rng.random(n), "low": c - 1 - rng.random(n), "close": c}
    return kd.DataFrame(data).set_index("t")


JOBS = {
    "Series sum/std/median": lambda df: [df["close"].sum(), df["close"].std(), df["close"].median()],
    "fillna + sort_index": lambda df: [df.fillna(0.0), df.sort_index(ascending=False)],
    "df > x, isna": lambda df: [df > 100.0, df.isna()],
    "cumulate('1h')": lambda df: df.cumulate("1h"),
}


def timed(job, frames, threads):
    def run():
        if threads == 1:
            for f in frames:
                job(f)
            return
        ts = [threading.Thread(target=job, args=(f,)) for f in frames]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    return best(run, repeat=5)


def main():
    frames = [frame(1), frame(2)]
    print(f"two frames of {N} rows, each job once per frame")
    for name, job in JOBS.items():
        one, two = timed(job, frames, 1), timed(job, frames, 2)
        print(f"{name:<24} 1 thread {fmt(one)}  2 threads {fmt(two)}  speed-up {one / two:5.2f}x")
    short = frame(3, 1_000)["close"]
    print(f"{'short sum (1,000 rows)':<24} {fmt(best(lambda: short.sum(), repeat=5, number=20_000))} per call (lock kept)")


if __name__ == "__main__":
    main()
