"""Two Python threads evaluating directives on two frames against one thread
doing both, and the same with TA-Lib's wrapper on NumPy arrays."""

import threading
import time

import numpy as np
import talib

import kadmo_rs as kd

N = 1_000_000
DIRECTIVES = ["ema:20", "rsi:14", "macd.signal", "boll.upper", "atr:14", "stoch.k", "adx:14", "cci:20", "sar", "kama:10"]


def walk(seed):
    rng = np.random.default_rng(seed)
    c = 100 + np.cumsum(rng.normal(0, 1, N))
    return {"open": c + rng.normal(0, 0.2, N), "high": c + 1 + rng.random(N), "low": c - 1 - rng.random(N), "close": c}


def kadmo_job(d):
    df = kd.DataFrame(d)
    for x in DIRECTIVES:
        df[x]


def talib_job(d):
    h, l, c = d["high"], d["low"], d["close"]
    talib.EMA(c, 20), talib.RSI(c, 14), talib.MACD(c), talib.BBANDS(c, 20), talib.ATR(h, l, c, 14)
    talib.STOCH(h, l, c), talib.ADX(h, l, c, 14), talib.CCI(h, l, c, 20), talib.SAR(h, l), talib.KAMA(c, 10)


def timed(job, data, threads):
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        if threads == 1:
            for d in data:
                job(d)
        else:
            ts = [threading.Thread(target=job, args=(d,)) for d in data]
            for t in ts:
                t.start()
            for t in ts:
                t.join()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    data = [walk(1), walk(2)]
    for name, job in (("kadmo", kadmo_job), ("talib", talib_job)):
        one, two = timed(job, data, 1), timed(job, data, 2)
        print(f"{name:<6} two frames: 1 thread {one * 1e3:8.2f} ms, 2 threads {two * 1e3:8.2f} ms, speed-up {one / two:5.2f}x")


if __name__ == "__main__":
    main()
