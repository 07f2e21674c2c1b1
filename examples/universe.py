"""A universe of symbols: one frame each, indicators computed on every core,
live bars routed to their symbol; the same job on a local Dask cluster when
Dask is installed."""

import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bars import generate_bars  # noqa: E402

import kadmo_rs as kd  # noqa: E402

DIRECTIVES = ["ema:20", "rsi:14", "macd.signal", "boll.upper", "atr:14", "stoch.k", "adx:14", "cci:20", "obv", "sar"]
SYMBOLS = [f"S{i:03d}" for i in range(200)]

def main() -> None:
    # A long table: every symbol's bars, one after the other.
    parts = []
    for i, s in enumerate(SYMBOLS):
        b: dict[str, object] = dict(generate_bars(n=500, seed=i, start="2024-03-29 14:30:00"))
        b["symbol"] = [s] * 500
        parts.append(kd.DataFrame(b))
    long = parts[0]
    for p in parts[1:]:
        long.append(p)
    print(f"long table: {long.shape[0]} rows, {len(SYMBOLS)} symbols")

    u = kd.Universe.from_long(long, by="symbol", index="time")
    for threads in (1, 2):
        fresh = kd.Universe.from_long(long, by="symbol", index="time")
        t0 = time.perf_counter()
        fresh.compute(DIRECTIVES, threads=threads)
        print(f"compute of {len(DIRECTIVES)} directives on {threads} thread(s): {(time.perf_counter() - t0) * 1e3:.1f} ms")
    u.compute(DIRECTIVES)
    print(u)
    print(u["S007"][["close", "ema:20", "rsi:14"]].tail(3))

    # Live: one new bar per symbol, then every cached column refreshed. The
    # first round also moves the columns into room for the feed.
    last = {s: u[s].index[-1] for s in SYMBOLS}
    rounds = []
    for k in range(1, 6):
        bar = kd.DataFrame({
            "symbol": SYMBOLS,
            "time": np.array([last[s] + k * np.timedelta64(1, "m") for s in SYMBOLS], dtype="datetime64[ns]"),
            "open": np.full(len(SYMBOLS), 100.0), "high": np.full(len(SYMBOLS), 101.0),
            "low": np.full(len(SYMBOLS), 99.0), "close": np.full(len(SYMBOLS), 100.5),
            "volume": np.full(len(SYMBOLS), 1000, dtype=np.int64),
        })
        t0 = time.perf_counter()
        u.append(bar)
        u.fulfill()
        rounds.append(time.perf_counter() - t0)
    print(f"live rounds (append + fulfill, {len(SYMBOLS)} symbols): first {rounds[0] * 1e3:.2f} ms, "
          f"then {np.median(rounds[1:]) * 1e3:.2f} ms")

    try:
        import dask.dataframe as dd
        import distributed
        import pandas as pd  # type: ignore[import-untyped]
    except ImportError:
        print("Dask is not installed: pip install 'kadmo[dask]' to run the same job on a cluster")
        return

    import kadmo.dask

    table = long.to_pandas().reset_index()
    with tempfile.TemporaryDirectory() as d:
        for k, idx in enumerate(np.array_split(np.arange(len(table)), 4)):
            table.iloc[idx].to_parquet(os.path.join(d, f"part-{k}.parquet"))
        ddf = dd.read_parquet(d)
        with distributed.LocalCluster(  # type: ignore[no-untyped-call]
            n_workers=2, threads_per_worker=1, dashboard_address=None
        ) as cluster, distributed.Client(cluster):  # type: ignore[no-untyped-call]
            out = kadmo.dask.compute(ddf, DIRECTIVES, by="symbol", index="time").compute()
    check = kd.Universe.from_long(long, by="symbol", index="time")
    check.compute(DIRECTIVES)
    rows = out[out["symbol"] == "S007"].sort_values("time")
    same = np.array_equal(rows["rsi:14"].to_numpy(), check["S007"]["rsi:14"].to_numpy(), equal_nan=True)
    print(f"dask on 2 worker processes: {len(out)} rows; S007 rsi:14 equals the one-process result: {same}")
    assert isinstance(out, pd.DataFrame)


if __name__ == "__main__":
    main()
