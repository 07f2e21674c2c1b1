"""A universe of daily bars: kadmo's Universe.compute on 1 and 2 threads
against the same ten indicators from TA-Lib in a Python loop over NumPy
arrays and from polars-talib over a long polars frame (`.over("symbol")`,
1 and 2 polars threads), and the live round (one bar per symbol, then
fulfill).

    python bench/bench_universe.py [symbols] [bars]

polars-talib is a benchmark-only peer: without it (or polars) that
comparison prints "skipped".
"""

import os
import resource
import subprocess
import sys
import time

import numpy as np
import talib

import kadmo_rs as kd
from common import best, fmt, report, walk

SYMBOLS = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 2000
BARS = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 2520
DIRECTIVES = ["ema:20", "rsi:14", "macd.signal", "boll.upper", "atr:14", "stoch.k", "adx:14", "cci:20", "obv", "sar"]


def talib_all(d):
    o, h, l, c, v = d["open"], d["high"], d["low"], d["close"], d["volume"]
    talib.EMA(c, 20)
    talib.RSI(c, 14)
    talib.MACD(c, 12, 26, 9)
    talib.BBANDS(c, 20, 2, 2)
    talib.ATR(h, l, c, 14)
    talib.STOCH(h, l, c, 9, 3, 0, 3, 0)
    talib.ADX(h, l, c, 14)
    talib.CCI(h, l, c, 20)
    talib.OBV(c, v)
    talib.SAR(h, l, 0.02, 0.2)


def polars_exprs(pl, plta):
    o, h, l, c, v = (pl.col(x) for x in ("open", "high", "low", "close", "volume"))
    return [
        plta.ema(c, 20).alias("ema"),
        plta.rsi(c, 14).alias("rsi"),
        plta.macd(c, 12, 26, 9).alias("macd"),
        plta.bbands(c, 20, 2.0, 2.0).alias("bbands"),
        plta.atr(h, l, c, 14).alias("atr"),
        plta.stoch(h, l, c, 9, 3, 0, 3, 0).alias("stoch"),
        plta.adx(h, l, c, 14).alias("adx"),
        plta.cci(h, l, c, 20).alias("cci"),
        plta.obv(c, v).alias("obv"),
        plta.sar(h, l, 0.02, 0.2).alias("sar"),
    ]


def polars_child():
    """Runs in a subprocess whose POLARS_MAX_THREADS is set: prints seconds."""
    import polars as pl
    import polars_talib as plta

    rng = np.random.default_rng(1)
    parts = {k: [] for k in ("open", "high", "low", "close", "volume")}
    symbols = []
    for i in range(SYMBOLS):
        d = walk(rng, BARS)
        for k in parts:
            parts[k].append(d[k])
        symbols.append(np.full(BARS, f"S{i:04d}"))
    long = pl.DataFrame({"symbol": np.concatenate(symbols), **{k: np.concatenate(v) for k, v in parts.items()}})
    exprs = [e.over("symbol") for e in polars_exprs(pl, plta)]
    print(best(lambda: long.select(exprs), repeat=3))


def polars_time(threads):
    """polars-talib over the long frame on `threads` polars threads, or None."""
    try:
        import polars  # noqa: F401
        import polars_talib  # noqa: F401
    except ImportError:
        return None
    env = dict(os.environ, POLARS_MAX_THREADS=str(threads))
    out = subprocess.run(
        [sys.executable, __file__, str(SYMBOLS), str(BARS), "--polars-child"], env=env, capture_output=True, text=True
    )
    if out.returncode != 0:
        print(out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "polars child failed")
        return None
    return float(out.stdout.strip().splitlines()[-1])


def main():
    if "--polars-child" in sys.argv:
        polars_child()
        return
    rng = np.random.default_rng(1)
    data = {f"S{i:04d}": walk(rng, BARS) for i in range(SYMBOLS)}
    print(f"universe of {SYMBOLS} symbols x {BARS} bars, {len(DIRECTIVES)} directives")

    t_talib = best(lambda: [talib_all(d) for d in data.values()], repeat=3)

    cpu = {}

    def kadmo_run(threads):
        # Wall time, and the process's CPU time (user, system) of the same
        # run: on a busy machine the wall speed-up of two threads is capped by
        # the cores left over, the CPU time shows what the threads cost.
        def run():
            u = kd.Universe({s: kd.DataFrame(d) for s, d in data.items()})
            r0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
            u.compute(DIRECTIVES, threads=threads)
            t, r1 = time.perf_counter() - t0, resource.getrusage(resource.RUSAGE_SELF)
            return t, r1.ru_utime - r0.ru_utime, r1.ru_stime - r0.ru_stime

        t, user, system = min(run() for _ in range(3))
        cpu[threads] = (user, system)
        return t

    t1 = kadmo_run(1)
    t2 = kadmo_run(2)
    for threads, (user, system) in cpu.items():
        print(f"{f'compute(threads={threads}) CPU time':<48} user {fmt(user)}  system {fmt(system)}")
    report("compute(threads=1) vs TA-Lib loop, 1 thread", t1, t_talib, "talib")
    report("compute(threads=2) vs TA-Lib loop, 1 thread", t2, t_talib, "talib", target=0.5)
    print(f"{'speed-up threads=2 over threads=1':<48} {t1 / t2:6.2f}x  (target >= 1.8x)")
    for threads, ours in ((1, t1), (2, t2)):
        theirs = polars_time(threads)
        label = f"compute(threads={threads}) vs polars-talib, {threads} thread(s)"
        if theirs is None:
            print(f"{label:<48} skipped (polars / polars-talib not installed)")
        else:
            report(label, ours, theirs, "polars")

    # Live round: one new bar per symbol, then refresh every cached column.
    u = kd.Universe({s: kd.DataFrame(d) for s, d in data.items()})
    u.compute(DIRECTIVES, threads=2)
    bar = {k: [float(v[-1])] for k, v in walk(rng, 1).items()}
    long_bar = kd.DataFrame({"symbol": list(data), **{k: np.full(SYMBOLS, v[0]) for k, v in bar.items()}})

    def round_():
        u.append(long_bar)
        u.fulfill(threads=2)

    t_round = best(round_, repeat=5)
    print(f"{'live round: append + fulfill, 2 threads':<48} {fmt(t_round)} per round  (target < 10 ms)")


if __name__ == "__main__":
    main()
