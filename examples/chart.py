"""A candlestick chart with indicators, written as a PNG next to the other outputs."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bars import generate_bars  # noqa: E402

import kadmo_rs as kd  # noqa: E402

b = generate_bars(n=600, seed=7)
df = kd.DataFrame({k: v for k, v in b.items() if k != "time"})
df["time"] = kd.to_datetime(b["time"])
df = df.set_index("time").tz_localize("UTC").tz_convert("America/New_York")

out_dir = os.path.join(HERE, "out")
os.makedirs(out_dir, exist_ok=True)
out = os.path.join(out_dir, "chart.png")
df.plot(["ma:20", "boll.upper:20", "boll.lower:20", "rsi:14", "macd", "macd.signal"], last=150, path=out)
print("wrote chart", out)
