"""A cached column refreshes through what it prepared for the frame's layout
(its command, the columns it reads); after anything that changes that
layout or those columns it must still equal a fresh evaluation."""

import numpy as np
import pytest

import kadmo_rs as k
from kadmo_test_helpers import bar_walk

TEN = ["ema:20", "rsi:14", "atr:14", "macd.signal", "kdj.k", "sar", "cmo:14", "tema:10", "natr:14", "smma:10"]


def make_bars(n, seed):
    return bar_walk(np.random.default_rng(seed), n)


def frame(bars, lo, hi, **extra):
    cols = {name: v[lo:hi] for name, v in bars.items()}
    cols.update({name: v[lo:hi] for name, v in extra.items()})
    return k.DataFrame(cols)


def same(a, b):
    return np.array_equal(a, b, equal_nan=True)


def feed(df, bars, lo, hi, **extra):
    for i in range(lo, hi):
        df.append(frame(bars, i, i + 1, **extra))
        df.fulfill()


def test_ten_indicators_bar_by_bar_equal_fresh_frames():
    bars = make_bars(160, 1)
    df = frame(bars, 0, 100)
    for d in TEN:
        df[d]
    for i in range(100, 160):
        df.append(frame(bars, i, i + 1))
        df.fulfill()
        if i % 15 == 0 or i == 159:
            fresh = frame(bars, 0, i + 1)
            for d in TEN:
                assert same(df[d].to_numpy(), fresh[d].to_numpy()), (d, i)


@pytest.mark.parametrize("change", ["replace_input", "cell_write", "new_column", "alias", "new_directive"])
def test_changes_between_appends(change):
    """Each change renews what a refresh prepared, or leaves it valid; either
    way the next refreshes give the values of a fresh frame."""
    bars = make_bars(120, 2)
    df = frame(bars, 0, 80)
    for d in ("ema:5", "atr:7", "sar"):
        df[d]
    feed(df, bars, 80, 90)
    if change == "replace_input":
        bars["close"] = bars["close"] * 2.0 + 1.0
        df["close"] = bars["close"][:90]
    elif change == "cell_write":
        bars["high"][89] += 5.0
        df.iat[89, df.columns.index("high")] = bars["high"][89]
    elif change == "new_column":
        df["spare"] = np.zeros(90)
    elif change == "alias":
        df.alias("px", "close")
    else:
        df["rsi:6"]
    extra = {"spare": np.zeros(120)} if change == "new_column" else {}
    feed(df, bars, 90, 120, **extra)
    fresh = frame(bars, 0, 120)
    for d in ("ema:5", "atr:7", "sar"):
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), (change, d)


def test_input_read_through_an_alias():
    bars = make_bars(100, 3)
    df = frame(bars, 0, 60)
    df.alias("px", "close")
    df["ema:6@px"]
    feed(df, bars, 60, 100)
    assert same(df["ema:6@px"].to_numpy(), frame(bars, 0, 100)["ema:6"].to_numpy())


def test_two_columns_sharing_storage_part_at_append():
    """'copy' is made the same storage as 'close' and the cached column is
    refreshed (and prepared) while they share it; bars then carry only
    close, so the two part and the column must follow 'copy' (padded with
    NaN), not 'close'."""
    bars = make_bars(80, 4)
    df = frame(bars, 0, 60, copy=bars["open"])
    df["ema:5@copy"]
    df["copy"] = df["close"]
    df.fulfill()
    feed(df, bars, 60, 63)
    copy = np.concatenate([bars["close"][:60], np.full(3, np.nan)])
    want = frame(bars, 0, 63, copy=copy)["ema:5@copy"].to_numpy()
    assert same(df["ema:5@copy"].to_numpy(), want)
    assert np.isnan(df["ema:5@copy"].to_numpy()[-1])


def test_copies_and_slices_refresh_on_their_own():
    """A copy or a slice carries the cached columns (and what they prepared);
    fed different bars, each follows its own rows."""
    bars = make_bars(100, 5)
    other = make_bars(100, 6)
    df = frame(bars, 0, 70)
    for d in ("ema:8", "kdj.k", "natr:5"):
        df[d]
    snap = df.copy()
    tail = df[20:]
    feed(df, bars, 70, 100)
    feed(snap, other, 70, 80)
    feed(tail, bars, 70, 100)
    fresh = frame(bars, 0, 100)
    mixed = {c: np.concatenate([bars[c][:70], other[c][70:80]]) for c in bars}
    fresh_snap = frame(mixed, 0, 80)
    for d in ("ema:8", "kdj.k", "natr:5"):
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d
        assert same(snap[d].to_numpy(), fresh_snap[d].to_numpy()), d
        # the slice continues the history it was cut from
        assert same(tail[d].to_numpy(), fresh[d].to_numpy()[20:]), d


def test_nan_bar_falls_back_and_recovers():
    bars = make_bars(120, 7)
    bars["close"][95] = np.nan
    df = frame(bars, 0, 90)
    for d in ("ema:5", "rsi:6", "atr:4"):
        df[d]
    feed(df, bars, 90, 120)
    fresh = frame(bars, 0, 120)
    for d in ("ema:5", "rsi:6", "atr:4"):
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d


def test_shared_column_copies_once_and_snapshot_stays():
    bars = make_bars(70_000, 8)
    df = frame(bars, 0, 69_990)
    s = df["close"]  # a snapshot sharing the column
    before = s.to_numpy().copy()
    feed(df, bars, 69_990, 70_000)
    assert same(s.to_numpy(), before)
    assert same(df["close"].to_numpy(), bars["close"])


def minute_frame(b, lo, hi):
    t = np.datetime64("2021-03-01T00:00", "ns") + np.arange(lo, hi) * np.timedelta64(60, "s")
    return k.DataFrame({"t": t, **{c: v[lo:hi] for c, v in b.items()}}).set_index("t")


def test_refused_folds_keep_the_cached_columns_resumable():
    """A refused bar or batch leaves the forming hour and the cached columns
    as they were; folding then goes on like a fresh cumulation."""
    b = make_bars(600, 9)
    df = minute_frame(b, 0, 400).cumulate("1h")
    for d in ("ema:5", "rsi:4", "kdj.k", "ma:3"):
        df[d]
    for i in range(400, 430):
        df.append(minute_frame(b, i, i + 1))
        if i % 7 == 0:
            df.fulfill()
    with pytest.raises(ValueError, match="already closed"):
        df.append(minute_frame(b, 100, 101))
    # A batch whose last bar is refused: its first ones do not fold either.
    rows = [430, 431, 5]
    t = np.datetime64("2021-03-01T00:00", "ns") + np.array(rows) * np.timedelta64(60, "s")
    batch = k.DataFrame({"t": t, **{c: v[rows] for c, v in b.items()}}).set_index("t")
    with pytest.raises(ValueError, match="already closed"):
        df.append(batch)
    for i in range(430, 600):
        df.append(minute_frame(b, i, i + 1))
        df.fulfill()
    fresh = minute_frame(b, 0, 600).cumulate("1h")
    for d in ("ema:5", "rsi:4", "kdj.k"):
        assert same(df[d].to_numpy(), fresh[d].to_numpy()), d
    # a window refresh agrees to the refresh rule, not bit for bit
    np.testing.assert_allclose(df["ma:3"].to_numpy(), fresh["ma:3"].to_numpy(), rtol=1e-9, atol=1e-9)
