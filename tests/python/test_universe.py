"""Universe: many symbols as one object, evaluated on native threads."""

import numpy as np
import pytest

import kadmo_rs as kd
from kadmo_test_helpers import ohlc_walk

DIRECTIVES = ["ema:20", "rsi:14", "macd.signal", "boll.upper", "atr:14", "stoch.k", "adx:14", "cci:20", "obv", "sar"]


def bars(rng, n, start_ns=1_700_000_000 * 10**9):
    o, h, l, c = ohlc_walk(rng, n)
    t = start_ns + np.arange(n, dtype=np.int64) * 60 * 10**9
    return {
        "time": t.astype("datetime64[ns]"),
        "open": o,
        "high": h,
        "low": l,
        "close": c,
        "volume": rng.integers(100, 1000, n).astype(np.float64),
    }


def long_table(rng, symbols, n):
    """Symbols' bars interleaved row by row (bar i of every symbol, then bar i+1)."""
    per = {s: bars(rng, n) for s in symbols}
    cols = {"symbol": [s for _ in range(n) for s in symbols]}
    for k in per[symbols[0]]:
        cols[k] = np.stack([per[s][k] for s in symbols], axis=1).reshape(-1)
    return cols, per


def frame_of(cols):
    df = kd.DataFrame(cols)
    return df.set_index("time")


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    if a.dtype == np.float64:
        np.testing.assert_array_equal(a.view(np.int64), b.view(np.int64))
    else:
        np.testing.assert_array_equal(a, b)


# Window-refreshed columns follow the refresh agreement rule
# |new - old| <= max(|old|, 1) * 1e-9; resumed ones are bit for bit.
WINDOW_REFRESHED = {"boll.upper", "stoch.k", "cci:20"}


def agrees(got, want, directive):
    if directive in WINDOW_REFRESHED:
        np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9, equal_nan=True, err_msg=directive)
    else:
        same_bits(got, want)


def test_from_long_splits_by_symbol_in_first_seen_order():
    rng = np.random.default_rng(3)
    cols, per = long_table(rng, ["MSFT", "AAPL", "IBM"], 40)
    u = kd.Universe.from_long(kd.DataFrame(cols), by="symbol", index="time")
    assert u.symbols == ["MSFT", "AAPL", "IBM"] and list(u) == u.symbols and len(u) == 3
    assert "AAPL" in u and "GOOG" not in u
    for s in u.symbols:
        f = u[s]
        assert f.columns == ["open", "high", "low", "close", "volume"]
        same_bits(f.index, per[s]["time"])
        for k in f.columns:
            same_bits(f[k].to_numpy(), per[s][k])
    with pytest.raises(KeyError, match="GOOG"):
        u["GOOG"]


def test_getitem_is_the_frame_itself():
    rng = np.random.default_rng(4)
    f = frame_of(bars(rng, 30))
    u = kd.Universe({"X": f})
    assert u["X"] is f
    f["ema:5"]
    assert "ema:5" in u["X"].columns


@pytest.mark.parametrize("threads", [1, 2, None])
def test_compute_equals_per_frame_evaluation(threads):
    rng = np.random.default_rng(5)
    data = {f"S{i}": bars(rng, 120 + 7 * i) for i in range(9)}
    u = kd.Universe({s: frame_of(d) for s, d in data.items()})
    u.compute(DIRECTIVES, threads=threads)
    for s, d in data.items():
        fresh = frame_of(d)
        for directive in DIRECTIVES:
            got = u[s][directive]
            same_bits(got.to_numpy(), fresh[directive].to_numpy())


def test_compute_failure_names_the_symbol_and_changes_no_frame():
    rng = np.random.default_rng(6)
    good = {s: frame_of(bars(rng, 50)) for s in ["A", "B"]}
    bad = bars(rng, 50)
    del bad["volume"]
    u = kd.Universe({"A": good["A"], "NOVOL": frame_of(bad), "B": good["B"]})
    before = {s: list(u[s].columns) for s in u}
    with pytest.raises(kd.DirectiveValueError, match='symbol "NOVOL".*volume'):
        u.compute(["ema:5", "obv"], threads=2)
    assert {s: list(u[s].columns) for s in u} == before
    with pytest.raises(kd.DirectiveSyntaxError, match='symbol "A"'):
        u.compute("(close + ")
    with pytest.raises(ValueError, match="threads"):
        u.compute("ema:5", threads=0)


def test_live_append_and_fulfill_equal_frames_built_from_all_bars():
    rng = np.random.default_rng(7)
    cols, per = long_table(rng, ["A", "B", "C"], 80)
    n_hist = 60 * 3  # first 60 bars of each symbol
    hist = {k: v[:n_hist] for k, v in cols.items()}
    u = kd.Universe.from_long(kd.DataFrame(hist))
    u.compute(DIRECTIVES)
    # The rest arrives in small interleaved batches, with a new symbol.
    extra = bars(rng, 10)
    for i in range(n_hist, len(cols["symbol"]), 6):
        batch = {k: v[i : i + 6] for k, v in cols.items()}
        u.append(kd.DataFrame(batch))
        u.fulfill(threads=2)
    u.append(kd.DataFrame({"symbol": ["NEW"] * 10, **extra}))
    assert u.symbols == ["A", "B", "C", "NEW"]
    for s in ["A", "B", "C"]:
        fresh = frame_of(per[s])
        for directive in DIRECTIVES:
            agrees(u[s][directive].to_numpy(), fresh[directive].to_numpy(), directive)
    same_bits(u["NEW"]["close"].to_numpy(), extra["close"])


def test_failed_append_changes_no_frame():
    rng = np.random.default_rng(8)
    cols, _ = long_table(rng, ["A", "B"], 20)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    shapes = {s: u[s].shape for s in u}
    # B's bar carries a text close: refused after A's bar was taken.
    batch = kd.DataFrame(
        {
            "symbol": ["A", "NEW", "B"],
            "time": np.array([2 * 10**18] * 3, dtype="datetime64[ns]"),
            "close": [1.0, 2.0, 3.0],
        }
    )
    batch2 = kd.DataFrame({"symbol": ["B"], "time": np.array([2 * 10**18], dtype="datetime64[ns]"), "close": ["x"]})
    with pytest.raises(TypeError):
        u.append(batch2)
    u.append(batch)
    assert u.symbols == ["A", "B", "NEW"]
    shapes["A"] = (shapes["A"][0] + 1, shapes["A"][1])
    shapes["B"] = (shapes["B"][0] + 1, shapes["B"][1])
    assert {s: u[s].shape for s in ["A", "B"]} == shapes
    before = {s: u[s].shape for s in u}
    mixed = kd.DataFrame(
        {
            "symbol": ["A", "LATE", "B"],
            "time": np.array([3 * 10**18] * 3, dtype="datetime64[ns]"),
            "close": [1.0, 2.0, 3.0],
            "flag": ["p", "q", "r"],
        }
    )
    with pytest.raises((TypeError, ValueError)):
        u.append(mixed)
    assert u.symbols == ["A", "B", "NEW"] and {s: u[s].shape for s in u} == before


def test_to_long_round_trips_and_pads_missing_float_columns():
    rng = np.random.default_rng(9)
    cols, per = long_table(rng, ["A", "B"], 25)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    u["A"]["ema:3"]
    long = u.to_long()
    assert long.columns == ["symbol", "open", "high", "low", "close", "volume", "ema:3"]
    sym = long["symbol"].to_numpy()
    assert list(sym[:25]) == ["A"] * 25 and list(sym[25:]) == ["B"] * 25
    ema = long["ema:3"].to_numpy()
    same_bits(ema[:25], u["A"]["ema:3"].to_numpy())
    assert np.isnan(ema[25:]).all()
    same_bits(long.index, np.concatenate([per["A"]["time"], per["B"]["time"]]))
    sub = u.to_long(columns=["close"])
    assert sub.columns == ["symbol", "close"]
    with pytest.raises(KeyError):
        u.to_long(columns=["nope"])


def test_to_pandas_is_the_long_table():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(10)
    cols, _ = long_table(rng, ["A", "B"], 5)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    p = u.to_pandas()
    assert isinstance(p, pd.DataFrame) and list(p["symbol"]) == ["A"] * 5 + ["B"] * 5


@pytest.mark.parametrize(
    "bad, exc",
    [({"A": 1}, TypeError), ([("A", None)], TypeError), ({1.5: None}, TypeError)],
)
def test_constructor_refuses_what_is_not_a_mapping_of_frames(bad, exc):
    with pytest.raises(exc):
        kd.Universe(bad)


def test_text_columns_compare_with_text_so_a_long_table_filters_by_symbol():
    rng = np.random.default_rng(12)
    cols, per = long_table(rng, ["AAPL", "MSFT"], 6)
    m = kd.DataFrame(cols)
    aapl = m[m["symbol"] == "AAPL"]
    same_bits(aapl["close"].to_numpy(), per["AAPL"]["close"])
    assert (m["symbol"] != "AAPL").to_list() == [s != "AAPL" for s in cols["symbol"]]
    other = kd.DataFrame({"s": ["AAPL", "x"] * 6})["s"]
    assert (m["symbol"] == other).to_list() == [a == b for a, b in zip(cols["symbol"], ["AAPL", "x"] * 6)]
    with pytest.raises(TypeError, match="== and !="):
        m["symbol"] < "B"
    with pytest.raises(TypeError):
        m["close"] == "AAPL"


def test_arrow_readers_take_the_universe_as_its_long_table():
    pa = pytest.importorskip("pyarrow")
    rng = np.random.default_rng(13)
    cols, _ = long_table(rng, ["A", "B"], 4)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    t = pa.table(u)
    assert t.column("symbol").to_pylist() == ["A"] * 4 + ["B"] * 4
    assert t.column("close").to_pylist() == u.to_long()["close"].to_list()


def test_a_bar_out_of_order_undoes_the_bars_taken_before_it():
    """One bar per symbol takes the lean path; a refused one (earlier than its
    frame's last bar) leaves the frames that already took theirs unchanged,
    cached columns included."""
    rng = np.random.default_rng(9)
    cols, _ = long_table(rng, ["A", "B"], 30)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    u.compute(["ema:5", "atr:3"])
    before = {s: kd.DataFrame(u[s]) for s in u}
    last = {s: int(u[s].index[-1].astype("int64")) for s in u}
    fields = {k: [float(cols[k][-1])] * 2 for k in cols if k not in ("symbol", "time")}
    batch = kd.DataFrame({"symbol": ["A", "B"], "time": np.array([last["A"] + 60 * 10**9, last["B"] - 1], dtype="datetime64[ns]"),
                          **fields})
    with pytest.raises(ValueError, match="earlier than"):
        u.append(batch)
    for s in u:
        assert u[s].equals(before[s])
    ok = kd.DataFrame({"symbol": ["A", "B"], "time": np.array([last["A"] + 60 * 10**9, last["B"] + 60 * 10**9],
                                                                   dtype="datetime64[ns]"), **fields})
    u.append(ok)
    u.fulfill()
    for s in u:
        fresh = kd.DataFrame(before[s])
        fresh.append(kd.DataFrame({"time": ok["time"].to_numpy()[:1] if s == "A" else ok["time"].to_numpy()[1:],
                                   **{k: v[:1] for k, v in fields.items()}}).set_index("time"))
        fresh.fulfill()
        assert u[s].equals(fresh)


def test_a_round_of_many_symbols_is_all_or_nothing():
    """Enough symbols for the plain frames' bars to go in on several threads:
    the first refused bar in symbol order is the error raised (whichever path
    took it), every frame is then as it was, and a good round equals frames
    appended one by one. A tf-aware frame and a new symbol ride along."""
    rng = np.random.default_rng(21)
    symbols = [f"S{i:03d}" for i in range(300)]
    cols, _ = long_table(rng, symbols, 20)
    u = kd.Universe.from_long(kd.DataFrame(cols))
    u.compute(["ema:5", "rsi:3"])
    before = {s: kd.DataFrame(u[s]) for s in u}
    last = {s: int(u[s].index[-1].astype("int64")) for s in u}
    fields = {k: np.full(301, float(cols[k][-1])) for k in cols if k not in ("symbol", "time")}
    step = 60 * 10**9

    def round_of(times):
        return kd.DataFrame({"symbol": symbols + ["NEW"], "time": np.array(times, dtype="datetime64[ns]"), **fields})

    good = [last[s] + step for s in symbols] + [last["S000"] + step]
    for late in ([10, 250], [250], [299]):
        times = list(good)
        for i in late:
            times[i] = last[symbols[i]] - 1
        with pytest.raises(ValueError, match=f"symbol \"{symbols[late[0]]}\""):
            u.append(round_of(times))
        assert u.symbols == symbols
        for s in symbols:
            assert u[s].equals(before[s]), (late, s)
    u.append(round_of(good))
    u.fulfill()
    assert u.symbols == symbols + ["NEW"]
    for i, s in enumerate(symbols):
        fresh = kd.DataFrame(before[s])
        fresh.append({"time": good[i], **{k: v[i] for k, v in fields.items()}})
        fresh.fulfill()
        assert u[s].equals(fresh), s


def test_one_frame_under_two_symbols_takes_both_bars_in_order():
    """A frame given for two symbols is written by one thread at a time: a
    round gives it both symbols' bars in symbol order, a refused round undoes
    both, and a parallel fulfill refreshes it once."""
    rng = np.random.default_rng(5)
    cols, per = long_table(rng, [f"F{i:03d}" for i in range(150)], 20)
    frames = {s: frame_of({"time": per[s]["time"], **{k: v for k, v in per[s].items() if k != "time"}})
              for s in per}
    symbols = [f"S{i:03d}" for i in range(300)]
    u = kd.Universe({s: frames[f"F{i % 150:03d}"] for i, s in enumerate(symbols)})
    u.compute(["ema:5", "atr:3"])
    before = {f: kd.DataFrame(df) for f, df in frames.items()}
    last = {f: int(df.index[-1].astype("int64")) for f, df in frames.items()}
    step = 60 * 10**9
    fields = {k: rng.random(300) + 100 for k in ("open", "high", "low", "close", "volume")}
    times = [last[f"F{i % 150:03d}"] + step * (1 + i // 150) for i in range(300)]

    def round_of(times):
        return kd.DataFrame({"symbol": symbols, "time": np.array(times, dtype="datetime64[ns]"), **fields})

    bad = list(times)
    bad[200] = last["F050"]  # S200's frame is S050's: its bar is now not after S050's
    with pytest.raises(ValueError, match='symbol "S200"'):
        u.append(round_of(bad))
    for f, df in frames.items():
        assert df.equals(before[f]), f
    u.append(round_of(times))
    u.fulfill(threads=2)
    for i in range(150):
        fresh = kd.DataFrame(before[f"F{i:03d}"])
        for j in (i, i + 150):
            fresh.append({"time": times[j], **{k: v[j] for k, v in fields.items()}})
        fresh.fulfill()
        assert frames[f"F{i:03d}"].equals(fresh), i
