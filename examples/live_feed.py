"""Live use: a frame of history with cached indicators, then bars arriving one
at a time; and the same minute bars folded into an hourly frame, whose last
(forming) hour is rewritten by each of them."""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from bars import generate_bars  # noqa: E402

import kadmo_rs as kd  # noqa: E402

INDICATORS = ["ema:20", "rsi:14", "atr:14", "macd.signal", "kdj.k", "sar", "ma:20", "close > ma:20"]
HISTORY, LIVE = 100_000, 300

all_bars = generate_bars(n=HISTORY + LIVE, seed=11)
fields = ["open", "high", "low", "close"]

# 1. Minute bars appended to a minute frame.
history = kd.DataFrame({f: all_bars[f][:HISTORY] for f in fields})
for d in INDICATORS:
    history[d]  # evaluated once over the history and cached
print(f"history: {history}")

# Bars as a feed hands them over: plain numbers, appended as a dict.
feed = [tuple(float(all_bars[f][i]) for f in fields) for i in range(HISTORY, HISTORY + LIVE)]
costs = []
for j, (o, h, lo, c) in enumerate(feed):
    t0 = time.perf_counter()
    history.append({"open": o, "high": h, "low": lo, "close": c})
    history.fulfill()  # every cached indicator is current again
    costs.append(time.perf_counter() - t0)
    if j < 5:
        last = {d: history[d].to_numpy()[-1] for d in INDICATORS[:4]}
        print(f"bar {len(history)}: " + "  ".join(f"{d}={v:.4f}" for d, v in last.items()))
print(f"append + refresh of {len(INDICATORS)} indicators: median {np.median(costs) * 1e6:.2f} us per bar "
      f"on a {len(history):,}-row frame")

# 2. The same minute bars folded into hours: each bar rewrites the forming
# hour, and the cached indicators resume it from the last closed hour.
timed = {"time": all_bars["time"], **{f: all_bars[f] for f in fields}}
hours = kd.DataFrame({c: v[:HISTORY] for c, v in timed.items()}).set_index("time").cumulate("1h")
for d in INDICATORS:
    hours[d]
print(f"hourly history: {len(hours):,} rows")
fold_costs = []
for i in range(HISTORY, HISTORY + LIVE):
    bar = {"time": int(timed["time"][i].astype("int64")), **{f: float(all_bars[f][i]) for f in fields}}
    t0 = time.perf_counter()
    hours.append(bar)  # folds into the forming hour, or opens the next one
    hours.fulfill()
    fold_costs.append(time.perf_counter() - t0)
ema = hours["ema:20"].to_numpy()
print(f"after {LIVE} minute bars: {len(hours):,} hourly rows, forming hour's ema:20={ema[-1]:.4f}")
print(f"fold + refresh of {len(INDICATORS)} indicators: median {np.median(fold_costs) * 1e6:.2f} us per bar")

# The folded frame is what cumulating all minute bars at once gives.
whole = kd.DataFrame(timed).set_index("time").cumulate("1h")
assert np.array_equal(whole["ema:20"].to_numpy(), ema, equal_nan=True)
print("folded hours equal a fresh cumulation of every minute bar: yes")
