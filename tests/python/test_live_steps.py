"""The live refresh advances each cached column's state in place, one or a
few rows at a time. Whatever path a refresh takes, the column must equal a
fresh evaluation of the whole frame bit for bit, the saved state must keep
working after a refused step, and a snapshot taken before must not move."""

import numpy as np
import pytest

import kadmo_rs as k
from kadmo_test_helpers import bar_walk

# Every command with an in-place step, with arguments that differ from the
# defaults where the defaults would hide a mixed-up argument.
STEPPED = [
    "ema:7", "smma:6", "dema:5", "tema:4", "t3:3,0.6", "kama:6", "macd:5,11", "macd.signal:5,11,4", "macd.histogram:6,13,5",
    "macdfix.signal:7", "macdfix.histogram", "macdfix", "sar:0.03,0.25", "sarext:0,0,0.03,0.02,0.2,0.01,0.03,0.3",
    "atr:5", "natr:6", "rsi:5", "cmo:6", "kdj.k:7,4", "kdj.d:6,3,4", "kdj.j:5,3,3", "obv", "ad", "dx:5", "adx:6", "adxr:5",
    "plus_di:7", "minus_di:5", "plus_dm:6", "minus_dm:4", "trix:4", "adosc:3,8", "maxindex:5", "minindex:4",
]


def bars(n, seed):
    rng = np.random.default_rng(seed)
    b = bar_walk(rng, n)
    b["volume"] = rng.random(n) * 1000
    return b


def frame(b, lo, hi):
    return k.DataFrame({c: v[lo:hi] for c, v in b.items()})


def same(a, b):
    return np.array_equal(a, b, equal_nan=True)


def fed(b, start, end, chunk, directives):
    """Rows 0..start with the directives cached, then the rest appended
    `chunk` rows at a time, each followed by fulfill()."""
    df = frame(b, 0, start)
    for d in directives:
        df[d]
    for lo in range(start, end, chunk):
        df.append(frame(b, lo, min(lo + chunk, end)))
        df.fulfill()
    return df


@pytest.mark.parametrize("chunk", [1, 3])
def test_stepped_columns_equal_fresh_frames(chunk):
    b = bars(200, 11)
    df = fed(b, 60, 200, chunk, STEPPED)
    fresh = frame(b, 0, 200)
    for d in STEPPED:
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d


def test_refused_steps_fall_back_and_resume():
    """A missing input, a flat window at zero (kdj) and a long batch all take
    the general path; the columns stay exact and stepping resumes after."""
    b = bars(400, 12)
    b["close"][130] = np.nan
    b["high"][150:160] = 0.0
    b["low"][150:160] = 0.0
    b["close"][150:160] = 0.0
    df = fed(b, 100, 200, 1, STEPPED)
    df.append(frame(b, 200, 300))  # longer than a step takes
    df.fulfill()
    for i in range(300, 400):
        df.append(frame(b, i, i + 1))
        df.fulfill()
    fresh = frame(b, 0, 400)
    for d in STEPPED:
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d


def test_series_taken_before_a_step_keeps_its_values():
    b = bars(120, 13)
    df = frame(b, 0, 100)
    s = df["ema:7"]
    before = s.to_numpy().copy()
    df.append(frame(b, 100, 101))
    df.fulfill()
    assert same(s.to_numpy(), before)
    assert len(df["ema:7"]) == 101
    assert same(df["ema:7"].to_numpy()[:100], before)


def minute_frame(b, lo, hi):
    t = np.datetime64("2021-03-01T00:00", "ns") + np.arange(lo, hi) * np.timedelta64(60, "s")
    return k.DataFrame({"t": t, **{c: v[lo:hi] for c, v in b.items()}}).set_index("t")


@pytest.mark.parametrize("every", [1, 4])
def test_folded_bars_step_from_the_closed_period(every):
    """Minute bars folded into the forming hour, refreshed after each bar or
    every few bars: equal to a fresh cumulation of all of them."""
    b = bars(700, 14)
    df = minute_frame(b, 0, 480).cumulate("1h")
    for d in STEPPED:
        df[d]
    for i in range(480, 700):
        df.append(minute_frame(b, i, i + 1))
        if i % every == 0:
            df.fulfill()
    df.fulfill()
    fresh = minute_frame(b, 0, 700).cumulate("1h")
    for d in STEPPED:
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d


# Trees that a window of recent rows reproduces; the last reads a cached
# column by name, which a window of the plain columns would not have.
WINDOWED = ["ma:5", "hhv:7", "close > ma:4", "boll.upper:6", "stoch.k", "cci:5", "llv:3 + hhv:3", "obv > 0"]


@pytest.mark.parametrize("chunk", [1, 4])
def test_window_columns_follow_fresh_frames(chunk):
    b = bars(260, 15)
    df = fed(b, 80, 260, chunk, ["obv"] + WINDOWED)
    fresh = frame(b, 0, 260)
    for d in WINDOWED:
        ours, theirs = df[d].to_numpy(), fresh[d].to_numpy()
        if theirs.dtype == bool:
            assert np.array_equal(ours, theirs), d
        else:
            # a window sums its rows afresh: equal to the refresh rule, not bit for bit
            np.testing.assert_allclose(ours, theirs, rtol=1e-9, atol=1e-9, err_msg=d)


def test_refused_bar_of_the_forming_period_changes_nothing():
    b = bars(300, 16)
    df = minute_frame(b, 0, 250).cumulate("1h")
    for d in ("ema:5", "atr:4", "ma:3"):
        df[d]
    for i in range(250, 260):
        df.append(minute_frame(b, i, i + 1))
        df.fulfill()
    before = {c: df[c].to_numpy().copy() for c in df.columns}
    t = np.datetime64("2021-03-01T00:00", "ns") + np.array([260]) * np.timedelta64(60, "s")
    odd = k.DataFrame({"t": t, **{c: v[260:261] for c, v in b.items()}, "extra": [1.0]}).set_index("t")
    with pytest.raises(ValueError, match="extra"):
        df.append(odd)
    assert {c: df[c].to_numpy() for c in df.columns}.keys() == before.keys()
    for c, v in before.items():
        assert same(df[c].to_numpy(), v), c
    for i in range(260, 300):
        df.append(minute_frame(b, i, i + 1))
        df.fulfill()
    fresh = minute_frame(b, 0, 300).cumulate("1h")
    for d in ("ema:5", "atr:4"):
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d


@pytest.mark.parametrize("with_time", [True, False])
def test_universe_rounds_of_one_bar_per_symbol(with_time):
    """One bar per symbol per round, each symbol's bar written over the one
    before it: every frame gets its own bar and index label."""
    symbols = ["A", "B", "C"]
    per = {s: bars(90, 20 + i) for i, s in enumerate(symbols)}
    t = np.datetime64("2022-01-03T00:00", "ns") + np.arange(90) * np.timedelta64(60, "s")

    def part(lo, hi):
        cols = {"symbol": [s for _ in range(lo, hi) for s in symbols]}
        if with_time:
            cols["time"] = np.repeat(t[lo:hi], len(symbols))
        for c in per["A"]:
            cols[c] = np.stack([per[s][c][lo:hi] for s in symbols], axis=1).reshape(-1)
        return k.DataFrame(cols)

    u = k.Universe.from_long(part(0, 60)) if with_time else k.Universe.from_long(part(0, 60), index=None)
    u.compute(["ema:5", "cci:4"])
    for i in range(60, 90):
        u.append(part(i, i + 1))
        u.fulfill()
    whole = part(0, 90)
    fresh = k.Universe.from_long(whole) if with_time else k.Universe.from_long(whole, index=None)
    for s in symbols:
        assert same(u[s]["close"].to_numpy(), per[s]["close"]), s
        assert same(u[s]["ema:5"].to_numpy(), fresh[s]["ema:5"].to_numpy()), s
        np.testing.assert_allclose(u[s]["cci:4"].to_numpy(), fresh[s]["cci:4"].to_numpy(), rtol=1e-9, atol=1e-9)
        if with_time:
            assert list(u[s].index) == list(fresh[s].index), s
        else:
            # labels come from the table each bar arrived in: its row there
            assert list(u[s].index)[60:] == [symbols.index(s)] * 30, s
