"""The first read df[d] of a directive on a fresh frame of daily bars against
the TA-Lib call on NumPy arrays, per call; then the same read across many
frames held at once (the cost per frame should not grow with their number).

    python bench/bench_first_read.py [bars] [frames] [rounds]

The directives are measured interleaved, best round of each, so that a
directive measured first carries no warm-up cost of its own.
"""

import os
import sys
import time

import numpy as np
import talib

sys.path.insert(0, os.path.dirname(__file__))
import kadmo_rs as kd  # noqa: E402
from common import walk  # noqa: E402

BARS = int(sys.argv[1]) if len(sys.argv) > 1 else 2520
FRAMES = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 7

TALIB = {
    "ema:20": lambda d: talib.EMA(d["close"], 20),
    "rsi:14": lambda d: talib.RSI(d["close"], 14),
    "macd.signal": lambda d: talib.MACD(d["close"], 12, 26, 9),
    "boll.upper": lambda d: talib.BBANDS(d["close"], 20, 2, 2),
    "atr:14": lambda d: talib.ATR(d["high"], d["low"], d["close"], 14),
    "stoch.k": lambda d: talib.STOCH(d["high"], d["low"], d["close"], 9, 3, 0, 3, 0),
    "adx:14": lambda d: talib.ADX(d["high"], d["low"], d["close"], 14),
    "cci:20": lambda d: talib.CCI(d["high"], d["low"], d["close"], 20),
    "obv": lambda d: talib.OBV(d["close"], d["volume"]),
    "sar": lambda d: talib.SAR(d["high"], d["low"], 0.02, 0.2),
}


def first_reads(data, d):
    frames = [kd.DataFrame(x) for x in data]
    t0 = time.perf_counter()
    for f in frames:
        f[d]
    return (time.perf_counter() - t0) / len(frames)


def talib_calls(data, d):
    fn = TALIB[d]
    t0 = time.perf_counter()
    for x in data:
        fn(x)
    return (time.perf_counter() - t0) / len(data)


def main():
    rng = np.random.default_rng(1)
    data = [walk(rng, BARS) for _ in range(FRAMES)]
    ours = dict.fromkeys(TALIB, float("inf"))
    theirs = dict.fromkeys(TALIB, float("inf"))
    for _ in range(ROUNDS):
        for d in TALIB:
            ours[d] = min(ours[d], first_reads(data, d))
            theirs[d] = min(theirs[d], talib_calls(data, d))
    print(f"first read on a fresh frame of {BARS} bars, best of {ROUNDS} rounds of {FRAMES} frames")
    print(f"{'directive':14s} {'kadmo us':>9s} {'talib us':>9s} {'ratio':>6s}  (target <= 1.2)")
    for d in TALIB:
        flag = "" if ours[d] <= 1.2 * theirs[d] else "  MISSED"
        print(f"{d:14s} {ours[d] * 1e6:9.2f} {theirs[d] * 1e6:9.2f} {ours[d] / theirs[d]:6.2f}{flag}")

    # Many frames held: all ten directives read once on each of `held` frames.
    print("\nall ten directives, first read, per frame, by frames held")
    for held in (100, 500, 2000):
        more = [walk(rng, BARS) for _ in range(held)]
        best_t = float("inf")
        for _ in range(3):
            frames = [kd.DataFrame(x) for x in more]
            t0 = time.perf_counter()
            for f in frames:
                for d in TALIB:
                    f[d]
            best_t = min(best_t, (time.perf_counter() - t0) / held)
            del frames
        print(f"{held:6d} frames held   {best_t * 1e6:9.1f} us per frame")


if __name__ == "__main__":
    main()
