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



def timed_frame(seed, n=ROWS):
    o, h, l, c = ohlc_walk(np.random.default_rng(seed), n)
    t = np.datetime64("2024-01-01T00:00", "ns") + np.arange(n) * np.timedelta64(60, "s")
    return kd.DataFrame({"t": t, "open": o, "high": h, "low": l, "close": c}).set_index("t")


def test_long_reads_beside_writes_see_one_state_of_the_frame():
    # Reductions, row transforms and cumulations of long frames run without
    # the interpreter lock on a snapshot, while another thread appends to the
    # same frame and replaces a whole column (freeing the storage it held).
    # Each result must be that of the frame at some moment: its first h rows
    # with "open" at one of the two values the writer alternates.
    df = timed_frame(30)
    df["open"] = np.full(ROWS, 90.0)
    series = [df["close"], df["high"] - df["low"]]
    writes = 40
    results = {"sum": [], "isna": [], "fillna": [], "cmp": [], "sort": [], "cumulate": []}
    errors = []

    def writer():
        try:
            t = np.datetime64("2024-01-01T00:00", "ns") + ROWS * np.timedelta64(60, "s")
            for i in range(writes):
                k, x = (90.0, 110.0)[i % 2], 100.0 + i
                ts = np.array([t + i * np.timedelta64(60, "s")])
                df.append(kd.DataFrame({"t": ts, "open": [k], "high": [x + 1], "low": [np.nan], "close": [x]}).set_index("t"))
                df["open"] = np.full(ROWS + i + 1, (90.0, 110.0)[(i + 1) % 2])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def reader(k):
        try:
            for _ in range(6):
                s = series[k % 2]
                results["sum"].append((s, s.sum(), s.std(), s.max(), s.idxmin(), s.quantile(0.3)))
                results["isna"].append(df.isna())
                results["fillna"].append(df.fillna(0.0))
                results["cmp"].append(df > 100.0)
                results["sort"].append(df.sort_index(ascending=False))
                results["cumulate"].append(df.cumulate("5m"))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=writer)] + [threading.Thread(target=reader, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert df.shape[0] == ROWS + writes

    # A Series never changes: the reductions equal a serial replay.
    for s, total, sd, hi, lo_label, q in results["sum"]:
        assert (total, sd, hi, lo_label, q) == (s.sum(), s.std(), s.max(), s.idxmin(), s.quantile(0.3))
        v = s.to_numpy()
        assert hi == np.nanmax(v) and q == np.nanquantile(v, 0.3)

    final = df.copy()
    states = {}

    def state(h, k):
        if (h, k) not in states:
            f = final.head(h)
            f["open"] = np.full(h, k)
            states[h, k] = f
        return states[h, k]

    def same_frame(a, b):
        return a.shape == b.shape and all(
            np.array_equal(a[c].to_numpy(), b[c].to_numpy(), equal_nan=True) for c in b.columns
        )

    ops = {
        "isna": lambda f: f.isna(),
        "fillna": lambda f: f.fillna(0.0),
        "cmp": lambda f: f > 100.0,
        "sort": lambda f: f.sort_index(ascending=False),
        "cumulate": lambda f: f.cumulate("5m"),
    }
    for name, op in ops.items():
        for got in results[name]:
            # The cumulated bars do not show h: every h is a candidate.
            rows = range(ROWS, ROWS + writes + 1) if name == "cumulate" else [got.shape[0]]
            assert any(same_frame(got, op(state(h, k))) for h in rows for k in (90.0, 110.0)), name


def test_a_column_written_during_a_universe_compute_is_kept():
    # compute() works on copies with the lock released and installs them
    # afterwards; a frame that another thread wrote meanwhile (a column
    # replaced: same height, same columns, same index) is computed again on
    # what it holds then, never put back as it was.
    u = kd.Universe({"A": frame(40), "B": frame(41)})
    versions = [u["A"]["close"].to_numpy() * k for k in (1.0, 2.0)]
    lock = threading.Lock()
    written = [0]
    stop = threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            k += 1
            with lock:
                u["A"]["close"] = versions[k % 2]
                written[0] = k

    t = threading.Thread(target=writer)
    t.start()
    try:
        for i in range(30):
            u.compute(["ema:5", f"ma:{2 + i % 3}"], threads=2)
            with lock:
                np.testing.assert_array_equal(u["A"]["close"].to_numpy(), versions[written[0] % 2])
    finally:
        stop.set()
        t.join()
    assert written[0] > 0
    fresh = kd.DataFrame({"close": u["A"]["close"].to_numpy()})
    np.testing.assert_array_equal(bits(u["A"]["ema:5"].to_numpy()), bits(fresh["ema:5"].to_numpy()))


def test_long_appends_and_refreshes_beside_other_writers_lose_nothing():
    # Appends of many rows and refreshes of many new rows run without the
    # interpreter lock on a copy, installed only if the frame did not change
    # meanwhile. Another thread appends single bars to the same frame and a
    # third exports it: every row arrives once, and the cached columns end as
    # a fresh evaluation over the final rows.
    o, h, l, c = ohlc_walk(np.random.default_rng(50), ROWS * 4)
    df = kd.DataFrame({"open": o[:ROWS], "high": h[:ROWS], "low": l[:ROWS], "close": c[:ROWS]})
    for d in RESUMABLE:
        df[d]
    chunk = ROWS
    big = [kd.DataFrame({"open": o[a:a + chunk], "high": h[a:a + chunk], "low": l[a:a + chunk],
                         "close": c[a:a + chunk]}) for a in range(ROWS, ROWS * 3, chunk)]
    singles = [kd.DataFrame({"open": [o[i]], "high": [h[i]], "low": [l[i]], "close": [c[i]]})
               for i in range(ROWS * 3, ROWS * 3 + 300)]
    errors, exports = [], []

    def run(f):
        def body():
            try:
                f()
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)
        return threading.Thread(target=body)

    def bulk():
        for b in big:
            df.append(b)
            df.fulfill()

    def bars():
        for b in singles:
            df.append(b)

    def export():
        for _ in range(20):
            try:
                exports.append(df.to_numpy())
            except ValueError as e:
                assert "stale" in str(e)

    threads = [run(bulk), run(bars), run(export)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    df.fulfill()
    assert df.shape[0] == ROWS * 3 + 300
    np.testing.assert_array_equal(np.sort(df["close"].to_numpy()), np.sort(c[:ROWS * 3 + 300]))
    fresh = kd.DataFrame({k: df[k].to_numpy() for k in ("open", "high", "low", "close")})
    for d in RESUMABLE:
        np.testing.assert_array_equal(bits(df[d].to_numpy()), bits(fresh.exec(d)), err_msg=d)
    for m in exports:
        assert m.shape[1] == 4 + len(RESUMABLE)
