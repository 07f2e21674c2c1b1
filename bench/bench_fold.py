"""Per-bar cost of folding minute bars into the forming row of a 1h tf-aware
frame with ten cached indicators, append + fulfill(), at two frame lengths.

Prints microseconds per bar (roll-overs into a new hour included, one-off
costs after setup excluded) and the ratio long/short: a fold that refreshes
from the last closed period keeps the ratio near 1.
"""

import sys
import time

import numpy as np

import kadmo_rs as k

INDICATORS = ["ema:20", "rsi:14", "atr:14", "macd.signal", "kdj.k", "sar", "cmo:14", "tema:10", "natr:14", "smma:10"]


def minute_bars(n, seed=1):
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, 0.1, n))
    open_ = close + rng.normal(0, 0.05, n)
    high = np.maximum(open_, close) + rng.random(n) * 0.1
    low = np.minimum(open_, close) - rng.random(n) * 0.1
    t = np.datetime64("2020-01-01T00:00", "ns") + np.arange(n) * np.timedelta64(60, "s")
    return {"t": t, "open": open_, "high": high, "low": low, "close": close, "volume": rng.integers(1, 100, n) * 1.0}


def per_bar(hours, folds=600, warm=5):
    n = hours * 60 + folds
    b = minute_bars(n)
    df = k.DataFrame({c: v[: hours * 60] for c, v in b.items()}).set_index("t").cumulate("1h")
    for d in INDICATORS:
        df[d]
    feed = k.DataFrame({c: v[hours * 60 :] for c, v in b.items()}).set_index("t")
    rows = [feed.iloc[i : i + 1] for i in range(folds)]
    # One-off costs stay out: the first append grows the columns, and the
    # first fold after a column was created evaluates it once more to keep
    # the state of the last closed period.
    for r in rows[:warm]:
        df.append(r)
        df.fulfill()
    rows = rows[warm:]
    start = time.perf_counter()
    for r in rows:
        df.append(r)
        df.fulfill()
    return (time.perf_counter() - start) / len(rows) * 1e6


if __name__ == "__main__":
    short, long_ = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (100, 10_000)
    # Best of three: the machine is shared, the fastest run is the cost.
    a, b = min(per_bar(short) for _ in range(3)), min(per_bar(long_) for _ in range(3))
    print(f"fold + fulfill, 10 indicators: {a:.1f} us/bar at {short} rows, {b:.1f} us/bar at {long_} rows, "
          f"ratio {b / a:.2f}")
