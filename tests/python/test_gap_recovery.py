"""Recursive indicators across missing bars.

A missing input costs at most the indicator's lookback after it: the
indicator is NaN on the missing row and starts again on the next row as if
the series began there. So the values after the last gap are exactly the
evaluation of the frame cut just after it, a live frame that meets the gap
in an append agrees with a fresh frame, and on the rows after a gap TA-Lib
run over the cut series gives the same numbers. (TA-Lib over the uncut
series parts from us there: its averages run NaN to the end after a missing
value, so every TA-Lib comparison here is made on complete data.)
"""

import numpy as np
import pytest
import talib
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kadmo_rs as k

RECURSIVE = [
    "ema:10", "smma:7", "dema:5", "tema:4", "t3:3", "t3:4,0.5", "kama:6", "ma:8,1", "wma:6", "trima:7",
    "macd", "macd:5,9", "macd.signal", "macd.histogram:6,13,4", "macdfix.signal:5", "apo:5,12,1", "ppo:5,12,1",
    "atr:14", "natr:5", "rsi:14", "rsi:5@(ema:3)", "cmo:9", "trix:5", "kdj.k", "kdj.d:5,3,3", "kdj.j",
    "dx:7", "adx:5", "adxr:4", "plus_di:6", "minus_di",
    "mama", "mama.fama", "ht_dcperiod", "ht_dcphase", "ht_phasor", "ht_phasor.quadrature", "ht_sine",
    "ht_sine.leadsine", "ht_trendline", "ht_trendmode",
]
# finite windows, refreshed by re-evaluating a window rather than from a state
WINDOWED = {"wma:6", "trima:7"}
N = 330
COLUMNS = ("open", "high", "low", "close", "volume")


def make_bars(n, seed, gaps=(), columns=COLUMNS):
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    open_ = close + rng.normal(0, 0.5, n)
    bars = {
        "open": open_,
        "high": np.maximum(open_, close) + rng.random(n),
        "low": np.minimum(open_, close) - rng.random(n),
        "close": close,
        "volume": rng.integers(100, 1000, n).astype(np.float64),
    }
    for name in columns:
        bars[name][list(gaps)] = np.nan
    return bars


def frame(bars, lo=0, hi=None):
    return k.DataFrame({name: v[lo:hi] for name, v in bars.items()})


def values(df, d):
    return np.asarray(df[d].to_numpy(), dtype=np.float64)


def first_value(a):
    present = np.flatnonzero(~np.isnan(a))
    return present[0] if present.size else len(a)


# where the missing bars fall: one, a run, inside the first warm-up, the last row
PATTERNS = {
    "one": [150],
    "run": list(range(150, 155)),
    "warm-up": [2],
    "two": [120, 190],
    "last": [N - 1],
}


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("d", RECURSIVE)
def test_values_after_a_gap_are_the_series_cut_after_it(d, pattern):
    gaps = PATTERNS[pattern]
    bars = make_bars(N, 1, gaps)
    got = values(frame(bars), d)
    g = gaps[-1]
    assert np.isnan(got[gaps]).all()
    # Before the first gap nothing changes.
    assert np.array_equal(got[: gaps[0]], values(frame(bars, 0, gaps[0]), d), equal_nan=True)
    if g + 1 == N:
        return
    want = values(frame(bars, g + 1), d)
    assert np.array_equal(got[g + 1:], want, equal_nan=True)
    # The cost is at most the lookback, and the indicator does come back.
    assert first_value(want) <= k.directive_lookback(d)
    assert first_value(want) < len(want)


@pytest.mark.parametrize("d", ["ema:10", "rsi:14", "macd", "kama:6", "tema:4", "cmo:9", "trix:5", "wma:6"])
def test_a_missing_close_alone_starts_close_indicators_again(d):
    bars = make_bars(N, 2, [140], columns=("close",))
    got = values(frame(bars), d)
    assert np.isnan(got[140])
    assert np.array_equal(got[141:], values(frame(bars, 141), d), equal_nan=True)


def test_the_true_range_family_passes_over_a_missing_close():
    # The true range takes high - low when the previous close is missing, so
    # a close alone is no gap for the average true range or the DI lines.
    bars = make_bars(N, 3, [140], columns=("close",))
    for d in ("atr:14", "adx:5", "plus_di:6"):
        got = values(frame(bars), d)
        assert not np.isnan(got[141:]).any(), d


def test_running_totals_pass_over_a_missing_bar():
    # A/D has no warm-up to start again: the bar whose flow is missing adds
    # nothing, as a bar without range already did, and so does its oscillator.
    bars = make_bars(N, 4, [140], columns=("close",))
    ad = values(frame(bars), "ad")
    assert ad[140] == ad[139]
    h, l, c, v = (bars[x][141:] for x in ("high", "low", "close", "volume"))
    flow = (((c - l) - (h - c)) / (h - l)) * v
    np.testing.assert_allclose(ad[141:], ad[140] + np.cumsum(flow), rtol=1e-12)
    assert not np.isnan(values(frame(bars), "adosc")[141:]).any()


@pytest.mark.parametrize("fn, d, cols", [
    (lambda b: talib.EMA(b["close"], 10), "ema:10", ()),
    (lambda b: talib.RSI(b["close"], 14), "rsi:14", ()),
    (lambda b: talib.KAMA(b["close"], 6), "kama:6", ()),
    (lambda b: talib.TEMA(b["close"], 4), "tema:4", ()),
    (lambda b: talib.NATR(b["high"], b["low"], b["close"], 5), "natr:5", ()),
    (lambda b: talib.ATR(b["high"], b["low"], b["close"], 14), "atr:14", ()),
    (lambda b: talib.ADX(b["high"], b["low"], b["close"], 5), "adx:5", ()),
])
def test_after_a_gap_talib_on_the_cut_series_agrees(fn, d, cols):
    g = 120
    bars = make_bars(N, 5, [g])
    got = values(frame(bars), d)[g + 1:]
    cut = {name: v[g + 1:] for name, v in bars.items()}
    want = fn(cut)
    assert np.array_equal(np.isnan(got), np.isnan(want)), d
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-10, equal_nan=True)


def live(bars, d, cut, steps, fulfill):
    df = frame(bars, 0, cut)
    name = df[d].name
    at = cut
    for step in steps:
        if at >= N:
            break
        df.append(frame(bars, at, min(N, at + step)))
        at += step
        if fulfill:
            df.fulfill()
        else:
            df[name]
    if at < N:
        df.append(frame(bars, at, N))
    if fulfill:
        df.fulfill()
    return values(df, name)


@pytest.mark.parametrize("fulfill", [False, True], ids=["read", "fulfill"])
@pytest.mark.parametrize("d", RECURSIVE + ["stochrsi.k", "stochrsi.d", "ad", "adosc"])
def test_live_frame_meeting_gaps_equals_a_fresh_frame(d, fulfill):
    g = 200
    gaps = [g, 260, 261]
    bars = make_bars(N, 6, gaps)
    want = values(frame(bars), d)
    L = k.directive_lookback(d)
    # State saved before the gap, just before it, just after it, inside the
    # warm-up after it, and just after that warm-up.
    for cut in (g - 7, g, g + 1, g + 2, min(g + 1 + L, 258), min(g + 2 + L, 258)):
        got = live(bars, d, cut, [1, 1, 3, 1, 40, 1], fulfill)
        if d in WINDOWED:
            # refreshed over a window: the agreement rule of window refreshes
            assert np.array_equal(np.isnan(got), np.isnan(want)), (d, cut)
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9, equal_nan=True, err_msg=f"{d} {cut}")
        else:
            assert np.array_equal(got, want, equal_nan=True), (d, cut)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    d=st.sampled_from(["ema:5", "rsi:6", "atr:4", "macd.histogram:3,7,4", "kama:4", "adx:3", "kdj.j:4,3,3",
                       "t3:2", "trix:3", "cmo:4", "mama"]),
    gaps=st.sets(st.integers(0, 119), max_size=6),
    cut=st.integers(1, 119),
    step=st.integers(1, 9),
)
def test_random_gaps_live_and_cut_agree(d, gaps, cut, step):
    n = 120
    bars = make_bars(n, 7, sorted(gaps))
    fresh = values(frame(bars, 0, n), d)
    df = frame(bars, 0, cut)
    name = df[d].name
    for at in range(cut, n, step):
        df.append(frame(bars, at, min(n, at + step)))
        df[name]
    assert np.array_equal(values(df, name), fresh, equal_nan=True)
    if gaps and max(gaps) + 1 < n:
        g = max(gaps)
        assert np.array_equal(fresh[g + 1:], values(frame(bars, g + 1, n), d), equal_nan=True)


@pytest.mark.parametrize("d", ["ad", "adosc:3,10"])
def test_money_flow_over_missing_bars_in_a_long_first_read(d):
    # A first read over many pieces resumes across the missing bars: each
    # adds nothing, exactly as a bar without range does.
    rng = np.random.default_rng(9)
    n = 40_000
    c = 100 + np.cumsum(rng.normal(0, 1, n))
    h, l = c + rng.random(n), c - rng.random(n)
    v = rng.integers(1, 1000, n).astype(float)
    missing = {"volume": [5, 17_000, 33_000], "high": [16_384, 30_001], "close": [39_999]}
    with_gaps = {"high": h.copy(), "low": l.copy(), "close": c.copy(), "volume": v.copy()}
    flat = {"high": h.copy(), "low": l.copy(), "close": c.copy(), "volume": v.copy()}
    for col, rows in missing.items():
        with_gaps[col][rows] = np.nan
        flat["high"][rows] = flat["low"][rows]  # no range: no flow
    got = k.DataFrame(with_gaps)[d].to_numpy()
    np.testing.assert_array_equal(got, k.DataFrame(flat)[d].to_numpy())
    if d == "ad":
        r = h - l
        flow = np.where(r > 0, (((c - l) - (h - c)) / r) * v, 0.0)
        flow[sum(missing.values(), [])] = 0.0
        np.testing.assert_array_equal(got, np.cumsum(flow))


@pytest.mark.parametrize("d", ["ema:10", "dema:5", "t3:3", "kama:6", "macd.histogram:6,13,4", "atr:14", "natr:5",
                               "rsi:14", "cmo:9", "trix:5", "kdj.j", "adx:5", "adxr:4", "minus_di"])
def test_a_long_first_read_starts_again_after_each_gap(d):
    # Gaps in several of the pieces a long first read resumes in: before one
    # the values are those of the frame cut there, after each those of the
    # frame cut just after it.
    n = 50_000
    gaps = [20_000, 20_003, 36_000, 49_000]
    bars = make_bars(n, 12, gaps)
    got = values(frame(bars), d)
    np.testing.assert_array_equal(got[:gaps[0]], values(frame(bars, 0, gaps[0]), d))
    for g, nxt in zip(gaps, gaps[1:] + [n]):
        assert np.isnan(got[g]), (d, g)
        np.testing.assert_array_equal(got[g + 1:nxt], values(frame(bars, g + 1, nxt), d), err_msg=f"{d} after {g}")
