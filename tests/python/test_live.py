"""The live path: after appends, every cached column equals a fresh evaluation."""

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kadmo_rs as k
from kadmo_test_helpers import bar_walk

RESUMABLE = [
    "ema:10", "ema:3@(high+low)", "smma:7", "dema:5", "tema:4", "kama:6", "t3:3", "t3:4,0.5",
    "macd", "macd:5,9", "macd.signal", "macd.histogram:6,13,4", "macdfix.signal:5",
    "sar", "sar:0.03,0.3", "sarext", "atr:14", "natr:5", "rsi:14", "rsi:5@(ema:3)", "cmo:9",
    "kdj.k", "kdj.d:5,3,3", "kdj.j", "stochrsi.k", "stochrsi.d",
    "dx:7", "adx", "adx:5", "adxr:4", "plus_di:6", "minus_di", "plus_dm:5", "minus_dm", "adx:3@(high+1),low",
    "trix:5", "trix:3@(high+low)", "obv@close,period", "ad@high,low,close,period", "adosc@high,low,close,period",
    "adosc:2,5@high,low,close,period", "maxindex:5", "minindex:7", "minmaxindex.max:6", "minmaxindex.min:4",
    "mama", "mama.fama", "mama:0.3,0.02", "ht_dcperiod", "ht_sine", "ht_sine.leadsine", "ht_trendline",
    "ht_trendmode", "ht_phasor", "ht_phasor.quadrature", "ht_dcphase",
]
WINDOWED = [
    "ma:5", "wma:6", "trima:7", "hhv:5", "llv:4", "midpoint:6", "midprice:5", "donchian:8", "rsv:5",
    "stoch.k", "stochf.d", "bbi", "ma:5,2", "tr", "close // ma:5", "high - low", "apo:3,8", "mavp:2,8@,period",
    "boll", "boll.upper:10,1.5", "boll.l", "bbw:8", "accbands.upper:6", "accbands.lower", "hv:7", "hv:5,1h,365",
    "stddev:20,2", "var:20", "linearreg", "linearreg_slope:9", "linearreg_angle:5", "linearreg_intercept", "tsf:6",
    "beta@,open", "correl:9@,open", "avgprice", "medprice", "typprice", "wclprice",
    "aroon.up:5", "aroon.down", "aroonosc:7", "bop", "cci:9", "imi:5", "mfi:5@high,low,close,period", "mom", "mom:3",
    "roc", "rocp:4", "rocr", "rocr100:5", "willr:6", "ultosc:3,5,9", "sum:5", "change:3", "increase:2",
    "repeat:2@(close>open)", "style:bullish", "cdl.bearish",
    "style.hammer", "cdl.engulfing", "style.morningstar:0.5", "style.doji", "style.hikkake", "cdl.darkcloudcover",
]
NON_RESUMABLE = [
    "close > ema:10", "ema:5 - ema:20", "sar * 1", "macd.dea", "stochrsi.d:14,5,3,1", "~(rsi:6 > 50)",
    "ppo:4,9,1", "macdext.signal:4,1,9,1,3,1", "ma:5,1", "adx:5 > 25", "plus_di - minus_di",
    "trix:4 > 0", "maxindex:5 - minindex:5", "-maxindex:6",
    "mama.mama", "ht_sine.lead", "ht_phasor.q", "ma:10,7", "apo:5,12,7", "mama - mama.fama",
]


def make_bars(n, seed, leading_nan=0, hole=None):
    rng = np.random.default_rng(seed)
    walk = bar_walk(rng, n)
    open_, high, low, close = walk["open"], walk["high"], walk["low"], walk["close"]
    period = rng.integers(2, 9, n).astype(np.float64)
    for a in (close, open_, high, low):
        a[:leading_nan] = np.nan
        if hole is not None:
            a[hole] = np.nan
    return {"open": open_, "high": high, "low": low, "close": close, "period": period}


def frame(bars, lo, hi):
    return k.DataFrame({name: v[lo:hi] for name, v in bars.items()})


def assert_same(got, want, exact, label):
    if got.dtype == bool or want.dtype == bool:
        np.testing.assert_array_equal(got, want, err_msg=label)
    elif exact:
        # bit for bit, NaN equal to NaN
        assert np.array_equal(got, want, equal_nan=True), label
    else:
        # the refresh agreement rule: |new - old| <= max(|old|, 1) * 1e-9
        np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9, equal_nan=True, err_msg=label)


@pytest.mark.parametrize("data", [
    {"seed": 1},
    {"seed": 2, "leading_nan": 7},
    {"seed": 3, "hole": 125},  # a NaN arrives in an appended bar
])
@pytest.mark.parametrize("steps", [[1] * 12, [5, 1, 17, 2, 1, 30, 1]])
def test_cached_columns_follow_appends(data, steps):
    n0 = 120
    total = n0 + sum(steps)
    bars = make_bars(total, **data)
    df = frame(bars, 0, n0)
    directives = RESUMABLE + WINDOWED + NON_RESUMABLE
    names = [df[d].name for d in directives]
    at = n0
    for i, step in enumerate(steps):
        df.append(frame(bars, at, at + step))
        at += step
        if i % 2:
            df.fulfill()
        else:  # refresh by reading, a few at a time
            for d in directives[i::3]:
                df[d]
    df.fulfill()
    fresh = frame(bars, 0, total)
    for d, name in zip(directives, names):
        got = df[name].to_numpy()
        want = fresh[d].to_numpy()
        assert_same(got, want, exact=d not in WINDOWED, label=d)


def test_refresh_only_touches_the_read_column():
    bars = make_bars(60, 4)
    df = frame(bars, 0, 59)
    df["ma:5"]
    df["ema:5"]
    df.append(frame(bars, 59, 60))
    with pytest.raises(ValueError, match="stale computed"):
        df.to_numpy()
    df["ma:5"]
    with pytest.raises(ValueError, match="stale computed"):
        df.to_pandas()
    df.fulfill()
    assert df.to_numpy().shape == (60, 7)


def test_new_directive_reads_stale_column_as_current():
    bars = make_bars(80, 5)
    df = frame(bars, 0, 79)
    df["macd"]
    df.append(frame(bars, 79, 80))
    got = df["macd > 0"].to_numpy()
    want = frame(bars, 0, 80)["macd > 0"].to_numpy()
    np.testing.assert_array_equal(got, want)


def test_exec_refreshes_a_stale_column_of_that_name():
    bars = make_bars(80, 6)
    df = frame(bars, 0, 79)
    df["ema:5"]
    df.append(frame(bars, 79, 80))
    got = df.exec("ema:5")
    assert np.array_equal(got, frame(bars, 0, 80)["ema:5"].to_numpy(), equal_nan=True)


def test_alias_to_cached_column_refreshes():
    bars = make_bars(80, 7)
    df = frame(bars, 0, 70)
    df["atr"]
    df.alias("x", "atr")
    df["x * 2"]
    for i in range(70, 80):
        df.append(frame(bars, i, i + 1))
        df.fulfill()
    fresh = frame(bars, 0, 80)
    want = fresh["atr"].to_numpy() * 2
    assert np.array_equal(df["x * 2"].to_numpy(), want, equal_nan=True)


def test_cell_write_forces_full_recompute():
    bars = make_bars(40, 8)
    df = frame(bars, 0, 40)
    df["ema:5"]
    # a write through the core assignment is reachable once indexers exist
    if not hasattr(k.DataFrame, "iat"):
        pytest.skip("cell assignment arrives with the indexers")
    j = df.columns.index("close")
    df.iat[10, j] = 1000.0
    bars["close"][10] = 1000.0
    assert np.array_equal(df["ema:5"].to_numpy(), frame(bars, 0, 40)["ema:5"].to_numpy(), equal_nan=True)


COMMANDS = ["ema:{p}", "ma:{p}", "rsi:{p}", "atr:{p}", "wma:{p}", "smma:{p}", "tema:{p}", "hhv:{p}",
            "macd", "macd.signal", "sar", "kdj.k", "cmo:{p}", "close", "open", "high", "x", "stochrsi.k"]
OPS = ["+", "-", "*", "/", ">", "<", "&", "|", "//", "\\\\", "><"]


@st.composite
def directives(draw, depth=0):
    if depth > 2 or draw(st.booleans()):
        cmd = draw(st.sampled_from(COMMANDS)).format(p=draw(st.integers(2, 12)))
        if "@" not in cmd and cmd[0] in "emrawst" and draw(st.booleans()):
            cmd += "@(" + draw(directives(depth=depth + 1)) + ")"
        return cmd
    left = draw(directives(depth=depth + 1))
    right = draw(directives(depth=depth + 1))
    return f"{left} {draw(st.sampled_from(OPS))} {right}"


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(d=directives(), cut=st.integers(40, 95), batch=st.integers(1, 4))
def test_generated_directives_refresh_like_fresh_frames(d, cut, batch):
    bars = make_bars(100, 11)
    df = frame(bars, 0, cut)
    df.alias("x", "close")
    canonical = df[d].name
    at = cut
    while at < 100:
        df.append(frame(bars, at, min(100, at + batch)))
        at += batch
        df[canonical]
    fresh = frame(bars, 0, 100)
    fresh.alias("x", "close")
    got, want = df[canonical].to_numpy(), fresh[d].to_numpy()
    assert_same(got, want, exact=False, label=d)


@pytest.mark.parametrize("n, data", [
    (400, {"seed": 21}), (400, {"seed": 22, "leading_nan": 9}), (400, {"seed": 23, "hole": 60}),
    # Long frames resume their tail in pieces of 16384 rows; a missing value
    # in a later piece must send the whole read back to plain evaluation.
    (40_000, {"seed": 24}), (40_000, {"seed": 25, "leading_nan": 5}), (40_000, {"seed": 26, "hole": 35_000}),
])
def test_first_read_with_state_equals_plain_evaluation(n, data):
    # A cached first read takes its state while evaluating (warm-up prefix,
    # then resume); exec() without caching evaluates in one plain pass.
    bars = make_bars(n + 3, **data)
    df = frame(bars, 0, n)
    for d in RESUMABLE:
        plain = df.exec(d)
        cached = df[d].to_numpy()
        assert np.array_equal(plain, cached, equal_nan=True), d
    # The state taken with the pieces continues the column like a fresh frame.
    df.append(frame(bars, n, n + 3))
    fresh = frame(bars, 0, n + 3)
    for d in RESUMABLE:
        assert_same(df[d].to_numpy(), fresh[d].to_numpy(), exact=False, label=d)


@pytest.mark.parametrize("d", ["mom", "mom:3", "roc:2", "rocp", "rocr:4", "rocr100:1", "mom:0", "rocr:0", "tr"])
def test_shortcut_refresh_equals_evaluation(d):
    bars = make_bars(40, 31)
    df = frame(bars, 0, 37)
    df[d]
    df.append(frame(bars, 37, 38))  # one row: written in place
    df[d]
    df.append(frame(bars, 38, 40))  # several rows: written as a tail
    got = df[d].to_numpy()
    want = frame(bars, 0, 40)[d].to_numpy()
    assert np.array_equal(got, want, equal_nan=True), d


def test_positions_after_a_front_cut_and_a_refused_resume_use_one_numbering():
    bars = make_bars(60, 41)
    df = frame(bars, 0, 50)
    df["maxindex:5"]
    cut = df.iloc[10:]  # keeps the cached column; its positions count from the uncut data
    hole = frame(bars, 50, 51)
    hole = hole.copy()
    hole.iat[0, hole.columns.index("close")] = float("nan")  # the resume refuses a gap
    cut.append(hole)
    bars["close"][50] = np.nan
    got = cut["maxindex:5"].to_numpy()
    want = frame(bars, 10, 51)["maxindex:5"].to_numpy()
    assert np.array_equal(got, want, equal_nan=True)
