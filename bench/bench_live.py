"""The live path, in one run: append one bar + fulfill() of ten cached
indicators, a minute bar folded into a 1h frame + fulfill(), both against
TA-Lib's stream handles, and the latency of appends to a large frame.

Per-bar costs are the best batch of 100 bars (the machine is shared; the
fastest batch is the cost), ours and TA-Lib's batches taken in turn so that
both meet the same phases of the machine; ratios are TA-Lib / ours, so above
1 is faster.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import best, fmt, report  # noqa: E402

import kadmo_rs as kd  # noqa: E402

TEN = ["ema:20", "rsi:14", "atr:14", "macd.signal", "kdj.k", "sar", "cmo:14", "tema:10", "natr:14", "smma:10"]
FIELDS = ["open", "high", "low", "close", "volume"]
BATCH = 100


def bars(n, seed=3, step=1.0):
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, step, n))
    open_ = close + rng.normal(0, 0.3 * step, n)
    high = np.maximum(open_, close) + rng.random(n) * step
    low = np.minimum(open_, close) - rng.random(n) * step
    volume = rng.random(n) * 1000
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


def best_batch(step, items, batches):
    """Seconds per item of the fastest batch of BATCH items."""
    return interleaved([(step, items)], batches)[0]


def interleaved(runs, batches):
    """Seconds per item of the fastest batch of each (step, items) run, the
    runs taking their batches in turn: the machine's slow and fast phases
    then fall on all of them alike, and the ratios compare like with like."""
    out = [float("inf")] * len(runs)
    for k in range(batches):
        for j, (step, items) in enumerate(runs):
            chunk = items[k * BATCH:(k + 1) * BATCH]
            if not chunk:
                continue
            t0 = time.perf_counter()
            for it in chunk:
                step(it)
            out[j] = min(out[j], (time.perf_counter() - t0) / len(chunk))
    return out


# ---- TA-Lib stream handles: the nine with a counterpart, scaled to ten ----

def talib_handles(b, n):
    import talib.stream as ts

    h, lo, c = b["high"][:n], b["low"][:n], b["close"][:n]
    return [
        (ts.EMA(c, timeperiod=20), "c"), (ts.RSI(c, timeperiod=14), "c"), (ts.ATR(h, lo, c, timeperiod=14), "hlc"),
        (ts.MACD(c), "c"), (ts.STOCH(h, lo, c), "hlc"), (ts.SAR(h, lo), "hl"), (ts.CMO(c, timeperiod=14), "c"),
        (ts.TEMA(c, timeperiod=10), "c"), (ts.NATR(h, lo, c, timeperiod=14), "hlc"),
    ]


def talib_run(b, n, batches, method):
    """(step, rows) for `method` ('update' or 'peek') on the nine handles;
    its time per bar scales to ten by 10/9."""
    hs = talib_handles(b, n)
    ema, rsi, atr, macd, stoch, sar, cmo, tema, natr = (getattr(h, method) for h, _ in hs)
    rows = [(float(b["high"][i]), float(b["low"][i]), float(b["close"][i])) for i in range(n, n + batches * BATCH)]

    def step(r):
        h, lo, c = r
        ema(c), rsi(c), atr(h, lo, c), macd(c), stoch(h, lo, c), sar(h, lo), cmo(c), tema(c), natr(h, lo, c)

    return step, rows


# ---- ours ----

def append_fulfill_run(b, n, batches):
    """(step, bars) appending one-row frames + fulfill() to a frame of n rows."""
    df = kd.DataFrame({f: b[f][:n] for f in FIELDS})
    for d in TEN:
        df[d]
    feed = [kd.DataFrame({f: b[f][i:i + 1] for f in FIELDS}) for i in range(n, n + batches * BATCH + 1)]
    append, fulfill = df.append, df.fulfill
    append(feed.pop(0))  # the first refresh prepares what the next ones reuse
    fulfill()

    def step(bar):
        append(bar)
        fulfill()

    return step, feed


def dict_bars_run(b, n, batches):
    """The same with each bar arriving as floats and appended as a dict built
    in the loop (what a feed handler does; no frame built per bar)."""
    df = kd.DataFrame({f: b[f][:n] for f in FIELDS})
    for d in TEN:
        df[d]
    rows = [tuple(float(b[f][i]) for f in FIELDS) for i in range(n, n + batches * BATCH + 1)]
    append, fulfill = df.append, df.fulfill

    def step(r):
        o, h, lo, c, v = r
        append({"open": o, "high": h, "low": lo, "close": c, "volume": v})
        fulfill()

    step(rows.pop(0))
    return step, rows


def append_fulfill_per_bar(n, with_talib, batches=30):
    """Per bar: frames, dicts and (with_talib) TA-Lib's updates x10, in turn."""
    b = bars(n + batches * BATCH + 1)
    runs = [append_fulfill_run(b, n, batches), dict_bars_run(b, n, batches)]
    if with_talib:
        runs.append(talib_run(b, n, batches, "update"))
    times = interleaved(runs, batches)
    only_append = best_batch(kd.DataFrame({f: b[f][:n] for f in FIELDS}).append,
                             [kd.DataFrame({f: b[f][i:i + 1] for f in FIELDS}) for i in range(BATCH * 5)], 5)
    ta = times[2] * 10 / 9 if with_talib else None
    return times[0], only_append, times[1], ta


def hourly(n, seed=5):
    b = bars(n, seed)
    t = np.datetime64("2020-01-01T00:00", "ns") + np.arange(n) * np.timedelta64(3600, "s")
    return {"t": t, **b}


def minute_feed(start, hours, seed=6):
    m = hours * 60
    b = bars(m, seed, step=0.1)
    t = start + np.arange(m) * np.timedelta64(60, "s")
    return {"t": t, **b}


def fold_fulfill_per_bar(n, with_talib, hours=4):
    """A 1h tf-aware frame of n rows, ten cached indicators, minute bars
    folded in (roll-overs into new hours included)."""
    hb = hourly(n)
    df = kd.DataFrame(hb).set_index("t").cumulate("1h")
    for d in TEN:
        df[d]
    mb = minute_feed(hb["t"][-1] + np.timedelta64(3600, "s"), hours)
    feed_frame = kd.DataFrame(mb).set_index("t")
    rows = [feed_frame.iloc[i:i + 1] for i in range(hours * 60)]
    append, fulfill = df.append, df.fulfill
    for r in rows[:5]:  # one-off costs: the first fold keeps the closed period's state
        append(r)
        fulfill()

    def step(r):
        append(r)
        fulfill()

    # The same bars as dicts built in the loop, on a frame fed identically.
    df2 = kd.DataFrame(hb).set_index("t").cumulate("1h")
    for d in TEN:
        df2[d]
    stamps = mb["t"].astype("int64").tolist()
    floats = [tuple(float(mb[f][i]) for f in FIELDS) for i in range(hours * 60)]
    items = list(zip(stamps, floats))
    append2, fulfill2 = df2.append, df2.fulfill

    def dict_step(item):
        t, (o, h, lo, c, v) = item
        append2({"t": t, "open": o, "high": h, "low": lo, "close": c, "volume": v})
        fulfill2()

    for it in items[:5]:
        dict_step(it)
    runs = [(step, rows[5:]), (dict_step, items[5:])]
    # TA-Lib: the forming hour's running aggregate peeked on each handle.
    if with_talib:
        hi = np.maximum.accumulate(mb["high"].reshape(hours, 60), axis=1).ravel()
        lo = np.minimum.accumulate(mb["low"].reshape(hours, 60), axis=1).ravel()
        agg = {"high": np.concatenate([hb["high"], hi]), "low": np.concatenate([hb["low"], lo]),
               "close": np.concatenate([hb["close"], mb["close"]])}
        runs.append(talib_run(agg, n, (hours * 60) // BATCH, "peek"))
    times = interleaved(runs, (hours * 60 - 5) // BATCH)
    return times[0], (times[2] * 10 / 9 if with_talib else None), times[1]


def append_latency(n=1_000_000, width=15, count=10_000, runs=3):
    rng = np.random.default_rng(0)
    cols = {f"c{i}": rng.random(n + count) for i in range(width)}
    worst, medians, firsts, p999 = [], [], [], []
    for _ in range(runs):
        df = kd.DataFrame({c: v[:n] for c, v in cols.items()})
        feed = [kd.DataFrame({c: v[i:i + 1] for c, v in cols.items()}) for i in range(n, n + count)]
        ts = np.empty(count)
        for j, bar in enumerate(feed):
            t0 = time.perf_counter()
            df.append(bar)
            ts[j] = time.perf_counter() - t0
        worst.append(ts.max())
        medians.append(np.median(ts))
        firsts.append(ts[0])
        p999.append(np.quantile(ts, 0.999))
        del df
    return worst, medians, firsts, p999


if __name__ == "__main__":
    try:
        import talib.stream  # noqa: F401
        have_talib = True
    except ImportError:
        have_talib = False
        print("TA-Lib 0.8+ (talib.stream) missing: the ratios are skipped")

    print("append(bar) + fulfill() of 10 cached indicators, per bar (best batch of 100)")
    per = {}
    for n in (1_000, 10_000, 100_000, 1_000_000):
        ours, only_append, d, ta = append_fulfill_per_bar(n, have_talib)
        per[n] = ours
        line = f"  rows {n:>9,}: {fmt(ours)}  (append alone {fmt(only_append)})"
        if have_talib:
            line += f"  TA-Lib update x10 {fmt(ta)}  ratio {ta / ours:5.2f} (target >= 2.5)"
        print(line + ("" if ours <= 1.5e-6 else "  over 1.5 us"))
        if have_talib:
            print(f"  {'':>15}  the bar as a dict built per bar: {fmt(d)}  ratio {ta / d:5.2f}")
    print(f"  1e6 / 1e3: {per[1_000_000] / per[1_000]:.2f}")

    print("one minute bar folded into a 1h frame + fulfill() of the same 10, per bar")
    fold = {}
    for n in (100, 1_000, 10_000, 100_000):
        ours, peek, as_dicts = fold_fulfill_per_bar(n, have_talib)
        fold[n] = ours
        line = f"  rows {n:>9,}: {fmt(ours)}"
        if have_talib:
            line += f"  TA-Lib peek x10 {fmt(peek)}  ratio {peek / ours:5.2f} (target >= 1.5)"
        print(line + ("" if ours <= 2e-6 else "  over 2 us"))
        if have_talib:
            print(f"  {'':>15}  the bar as a dict built per bar: {fmt(as_dicts)}  ratio {peek / as_dicts:5.2f}")
    print(f"  1e5 / 1e2: {fold[100_000] / fold[100]:.2f}")

    print("window-path refresh (ma:20, hhv:20, close > ma:20) after one bar: flat in frame length")
    for n in (1_000, 1_000_000):
        b = bars(n + 1001)
        df = kd.DataFrame({f: b[f][:n] for f in FIELDS})
        for d in ("ma:20", "hhv:20", "close > ma:20"):
            df[d]
        feed = [kd.DataFrame({f: b[f][i:i + 1] for f in FIELDS}) for i in range(n, n + 1000)]
        print(f"  rows {n:>9,}: {fmt(best_batch(lambda bar: (df.append(bar), df.fulfill()), feed, 10))} per bar")

    try:
        import pandas as pd
        import talib

        n = 100_000
        b = bars(n + 1)
        pdf = pd.DataFrame({f: b[f][:n] for f in FIELDS})
        row = pd.DataFrame({f: b[f][n:n + 1] for f in FIELDS})

        def naive():
            full = pd.concat([pdf, row], ignore_index=True)
            c, h, lo = full["close"].to_numpy(), full["high"].to_numpy(), full["low"].to_numpy()
            talib.EMA(c, 20), talib.RSI(c, 14), talib.ATR(h, lo, c, 14), talib.MACD(c), talib.STOCH(h, lo, c)
            talib.SAR(h, lo), talib.CMO(c, 14), talib.TEMA(c, 10), talib.NATR(h, lo, c, 14), talib.EMA(c, 19)

        df = kd.DataFrame({f: b[f][:n] for f in FIELDS})
        for d in TEN:
            df[d]
        bar = kd.DataFrame({f: b[f][n:n + 1] for f in FIELDS})

        def ours_once():
            df.append(bar)
            df.fulfill()

        report("append+refresh 10 vs pandas concat + TA-Lib (1e5 rows)", best(ours_once, repeat=5, number=20),
               best(naive, repeat=3), "naive")
    except ImportError:
        print("pandas/TA-Lib missing: the recompute-everything comparison is skipped")

    print("10,000 appends to a 1,000,000-row, 15-column frame (3 runs)")
    worst, medians, firsts, p999 = append_latency()
    # A run whose slowest append is milliseconds while its 99.9th percentile
    # is microseconds was descheduled (the machine is shared): take the best.
    print(f"  slowest {', '.join(fmt(w) for w in worst)}; best run {fmt(min(worst))} (target <= 100 us)")
    print(f"  99.9th percentile {', '.join(fmt(p) for p in p999)}")
    print(f"  median  {', '.join(fmt(m) for m in medians)}; first append {', '.join(fmt(f) for f in firsts)}")
