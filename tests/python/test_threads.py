"""Frames shared between Python threads: long first evaluations run without
the interpreter lock, and whatever the interleaving, every frame ends as a
serial replay of its final rows would make it."""

import random
import threading

import numpy as np

import kadmo_rs as kd
from kadmo_test_helpers import ohlc_walk

# Long enough for a first evaluation to run with the lock released.
ROWS = 70_000
RESUMABLE = ["ema:20", "rsi:14", "atr:14", "macd.signal", "tema:10", "natr:14", "smma:10", "cmo:14"]


def frame(seed, n=ROWS):
    o, h, l, c = ohlc_walk(np.random.default_rng(seed), n)
    return kd.DataFrame({"open": o, "high": h, "low": l, "close": c})


def bits(a):
    a = np.asarray(a, dtype=np.float64)
    return a.view(np.int64)


def test_two_threads_evaluating_two_frames_give_the_serial_results():
    frames = [frame(1), frame(2)]
    errors = []

    def work(df):
        try:
            for d in RESUMABLE:
                df[d]
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(f,)) for f in frames]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for seed, df in zip([1, 2], frames):
        fresh = frame(seed)
        for d in RESUMABLE:
            np.testing.assert_array_equal(bits(df[d].to_numpy()), bits(fresh.exec(d)), err_msg=d)


def test_eight_threads_of_mixed_calls_end_as_a_serial_replay():
    shared = [frame(10), frame(11)]
    own = [frame(20 + i, 2_000) for i in range(8)]
    errors = []

    def work(i):
        rng = random.Random(i)
        mine = own[i]
        try:
            for _ in range(40):
                df = rng.choice(shared + [mine])
                op = rng.randrange(6)
                if op == 0:
                    df[rng.choice(RESUMABLE)]
                elif op == 1:
                    x = 100 + rng.random()
                    df.append(kd.DataFrame({"open": [x], "high": [x + 1], "low": [x - 1], "close": [x + 0.5]}))
                elif op == 2:
                    df.fulfill()
                elif op == 3:
                    try:
                        df.to_numpy()
                    except ValueError as e:  # refused while a cached column is stale
                        assert "stale" in str(e)
                elif op == 4:
                    df.get_column("close").to_numpy()
                else:
                    df.exec(rng.choice(RESUMABLE))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for df in shared + own:
        df.fulfill()
        replay = kd.DataFrame({c: df[c].to_numpy() for c in ["open", "high", "low", "close"]})
        cached = [c for c in df.columns if c not in ("open", "high", "low", "close")]
        for d in cached:
            np.testing.assert_array_equal(bits(df[d].to_numpy()), bits(replay[d].to_numpy()), err_msg=d)

