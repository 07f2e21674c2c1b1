"""Folding bars into a tf-aware frame: bars out of order or re-sent inside the
forming period, bars that cannot be placed, missing values, and the zone the
periods are read in.

Expected rows come from pandas ``resample`` over the final version of every
bar (labels: the first bar of each period), or are written out by hand.
"""

import math

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as k

OHLCV = ["open", "high", "low", "close", "volume"]
nan = math.nan


def bars(times, rows, tz=None, columns=OHLCV):
    """A frame of bars at wall-clock times in tz (naive UTC when None)."""
    t = pd.DatetimeIndex(pd.to_datetime(times))
    if tz is not None:
        t = t.tz_localize(tz).tz_convert("UTC").tz_localize(None)
    vals = np.array(rows, dtype=float).reshape(len(rows), len(columns))
    data = {"t": t.values.astype("datetime64[ns]")}
    data.update({c: vals[:, j] for j, c in enumerate(columns)})
    df = k.DataFrame(data).set_index("t")
    return df.tz_convert(tz) if tz is not None else df


def rows(df):
    return [list(r) for r in df.to_pandas()[OHLCV].itertuples(index=False)]


def labels(df):
    return [t.strftime("%Y-%m-%d %H:%M") for t in df.to_pandas().index]


def daily():
    """A 1d frame whose forming day holds 09:30, 09:31 and 09:32."""
    df = bars(["2021-01-04 09:30", "2021-01-04 09:31"], [(10, 11, 9, 10.5, 100), (10.5, 12, 10, 11, 50)])
    df = df.cumulate("1d")
    df.append(bars(["2021-01-04 09:32"], [(11, 11.5, 8, 9, 20)]))
    return df


def test_a_resent_bar_replaces_its_earlier_version_wherever_it_is():
    df = daily()
    # 09:31 re-sent after 09:32: its volume counts once, the close stays 09:32's.
    df.append(bars(["2021-01-04 09:31"], [(10.5, 15, 10, 12, 60)]))
    assert rows(df) == [[10, 15, 8, 9, 100 + 60 + 20]]
    # The first bar re-sent: the open follows it, the high it no longer holds drops.
    df.append(bars(["2021-01-04 09:30"], [(9, 10, 9, 9.5, 1)]))
    assert rows(df) == [[9, 15, 8, 9, 1 + 60 + 20]]
    assert labels(df) == ["2021-01-04 09:30"]


def test_a_late_bar_of_the_forming_period_takes_its_place_in_time():
    df = daily()
    df.append(bars(["2021-01-04 09:33"], [(9, 9, 7, 8, 5)]))
    # Earlier than every pending bar: it opens the period and labels it.
    df.append(bars(["2021-01-04 09:00"], [(5, 6, 4, 5.5, 3)]))
    assert rows(df) == [[5, 12, 4, 8, 178]]
    assert labels(df) == ["2021-01-04 09:00"]
    # Between two pending bars: neither the open nor the close moves.
    df.append(bars(["2021-01-04 09:31:30"], [(1, 30, 1, 1, 2)]))
    assert rows(df) == [[5, 30, 1, 8, 180]]
    # The next period starts from the latest bar as usual.
    df.append(bars(["2021-01-05 09:30"], [(20, 21, 19, 20, 1)]))
    assert labels(df) == ["2021-01-04 09:00", "2021-01-05 09:30"]


def feed_events(seed, tz):
    """The bars of several hours in a random feed, and their final values.

    Inside each hour the bars arrive in any order; some arrive first with
    wrong values and are re-sent later; some cells are missing and some bars
    lack the volume column. Hours arrive in order."""
    rng = np.random.default_rng(seed)
    minutes = np.sort(rng.choice(600, size=240, replace=False))
    times = pd.Timestamp("2021-06-01 07:00", tz=tz) + pd.to_timedelta(minutes, "min")
    close = 100 + np.cumsum(rng.normal(0, 1, len(times)))
    vals = np.column_stack(
        [close + rng.normal(0, 0.3, len(times)), close + rng.random(len(times)), close - rng.random(len(times)),
         close, rng.integers(1, 1000, len(times)).astype(float)]
    )
    vals[rng.random(vals.shape) < 0.06] = nan
    no_volume = rng.random(len(times)) < 0.1
    vals[no_volume, 4] = nan
    final = pd.DataFrame(vals, index=times, columns=OHLCV)
    events = []
    for _, grp in pd.Series(np.arange(len(times)), index=times).groupby(times.floor("1h")):
        hour = []
        for i in rng.permutation(grp.to_numpy()):
            hour.append((times[i], vals[i], no_volume[i]))
            if rng.random() < 0.3:  # a wrong version first, somewhere before the right one
                wrong = vals[i] + rng.normal(0, 5, 5)
                wrong[4] = rng.integers(1, 1000)
                hour.insert(rng.integers(0, len(hour)), (times[i], wrong, False))
        events.extend(hour)
    return final, events


def one_bar(t, v, no_volume, tz):
    cols = OHLCV[:4] if no_volume else OHLCV
    return bars([t.tz_convert(tz).tz_localize(None)], [list(v[: len(cols)])], tz=tz, columns=cols)


def pandas_hours(final):
    agg = final.resample("1h").agg({"open": "first", "high": "max", "low": "min", "close": "last"})
    agg["volume"] = final["volume"].resample("1h").sum(min_count=1)
    first = final.index.to_series().resample("1h").first()
    keep = first.notna().to_numpy()
    agg = agg[keep]
    agg.index = pd.DatetimeIndex(first[keep])
    return agg


@pytest.mark.parametrize("seed, tz", [(1, "UTC"), (2, "America/New_York"), (3, "Asia/Kolkata")])
def test_random_feeds_fold_to_the_resample_of_their_final_bars(seed, tz):
    final, events = feed_events(seed, tz)
    t0, v0, nv0 = events[0]
    df = one_bar(t0, v0, nv0, tz).cumulate("1h")
    rng = np.random.default_rng(seed)
    i = 1
    while i < len(events):
        batch = events[i : i + int(rng.integers(1, 4))]  # single bars and small batches alike
        i += len(batch)
        if len(batch) > 1 and not any(nv for _, _, nv in batch):
            wall = [t.tz_convert(tz).tz_localize(None) for t, _, _ in batch]
            df.append(bars(wall, [list(v) for _, v, _ in batch], tz=tz))
        else:
            for t, v, nv in batch:
                df.append(one_bar(t, v, nv, tz))
    got = df.to_pandas()
    want = pandas_hours(final)
    assert list(got.index.tz_convert("UTC") if got.index.tz else got.index.tz_localize("UTC")) == list(
        want.index.tz_convert("UTC")
    )
    np.testing.assert_array_equal(got[OHLCV].to_numpy(), want[OHLCV].to_numpy())


def test_a_naive_bar_is_grouped_in_the_frames_zone():
    df = bars(["2021-01-04 09:30"], [(1, 1, 1, 1, 1)], tz="America/New_York").cumulate("1d")
    # 19:30 New York is 00:30 UTC of the next UTC day: the same New York day.
    df.append(bars(["2021-01-05 00:30"], [(2, 3, 0, 2, 4)]))
    assert rows(df) == [[1, 3, 0, 2, 5]]
    # 00:30 New York (05:30 UTC) is the next New York day.
    df.append(bars(["2021-01-05 05:30"], [(7, 7, 7, 7, 1)]))
    assert labels(df) == ["2021-01-04 09:30", "2021-01-05 00:30"]
    assert df.tz == "America/New_York"


def nat_bar():
    df = k.DataFrame({"t": np.array(["NaT"], dtype="datetime64[ns]"), **{c: [1.0] for c in OHLCV}})
    return df.set_index("t")


def test_bars_that_cannot_be_placed_are_refused_and_change_nothing():
    five = bars(["2021-01-04 09:30", "2021-01-04 09:41"], [(1, 1, 1, 1, 1), (2, 2, 2, 2, 2)]).cumulate("5m")
    cases = [
        (five, bars(["2021-01-04 09:32"], [(9, 9, 9, 9, 9)]),
         "^cannot fold the bar at 2021-01-04 09:32:00 into the 5m frame: its period is already closed "
         r"\(the forming period began at 2021-01-04 09:41:00\)$"),
        (five, bars(["2021-01-04 09:39:59.25"], [(9, 9, 9, 9, 9)]),
         r"bar at 2021-01-04 09:39:59\.25 into"),
        (five, nat_bar(), r"^cannot fold the bar at NaT into the 5m frame: it has no timestamp \(the forming period"),
        # Rows given with time_frame= are closed periods; the last one began at 09:41.
        (k.DataFrame(bars(["2021-01-04 09:41"], [(2, 2, 2, 2, 2)]), time_frame="5m"),
         bars(["2021-01-04 09:41"], [(9, 9, 9, 9, 9)]), r"already closed \(the last period began at 2021-01-04 09:41:00\)"),
        # The frame's zone names the instants.
        (bars(["2021-01-04 09:41"], [(2, 2, 2, 2, 2)], tz="America/New_York").cumulate("1h"),
         bars(["2021-01-04 13:00"], [(9, 9, 9, 9, 9)]), "at 2021-01-04 08:00:00 into the 1h frame"),
    ]
    for df, bar, msg in cases:
        before = (rows(df), labels(df))
        with pytest.raises(ValueError, match=msg):
            df.append(bar)
        assert (rows(df), labels(df)) == before
    # A refused row anywhere in a batch leaves everything as it was, pending
    # bars included: the forming period still folds as before.
    df = daily()
    before = (rows(df), labels(df))
    batch = bars(
        ["2021-01-04 09:31", "2021-01-04 09:33", "2021-01-05 09:30", "2021-01-04 10:00"],
        [(1, 99, 1, 1, 1000), (1, 1, 0, 1, 1000), (5, 5, 5, 5, 5), (1, 1, 1, 1, 1)],
    )
    with pytest.raises(ValueError, match="bar at 2021-01-04 10:00:00"):
        df.append(batch)
    assert (rows(df), labels(df)) == before
    df.append(bars(["2021-01-04 09:34"], [(1, 1, 1, 2, 1)]))
    assert rows(df) == [[10, 12, 1, 2, 171]]


def test_missing_values_keep_the_aggregate_of_the_present_ones():
    df = daily()  # [10, 12, 8, 9, 170]
    # No volume column at all, and a missing high.
    df.append(bars(["2021-01-04 09:33"], [(1, nan, 7, 8)], columns=OHLCV[:4]))
    assert rows(df) == [[10, 12, 7, 8, 170]]
    df.append(bars(["2021-01-04 09:34"], [(1, 13, nan, nan, 5)]))
    assert rows(df) == [[10, 13, 7, 8, 175]]
    # A new period opened by a bar without volume: missing until a bar has one.
    df.append(bars(["2021-01-05 09:30"], [(1, 2, 1, 2)], columns=OHLCV[:4]))
    assert math.isnan(rows(df)[-1][4])
    df.append(bars(["2021-01-05 09:31"], [(nan, nan, nan, nan, 4)]))
    df.append(bars(["2021-01-05 09:32"], [(2, 3, 0, 1, 6)]))
    assert rows(df)[-1] == [1, 3, 0, 1, 10]


# ---- cached directive columns of a tf-aware frame --------------------------

from test_live import NON_RESUMABLE, RESUMABLE, WINDOWED, assert_same  # noqa: E402

PRICES = ["open", "high", "low", "close", "period"]


def hour_bars(hours, seed):
    """Bars a few minutes apart over whole hours, as (time, values) in order."""
    rng = np.random.default_rng(seed)
    out = []
    close = 100.0
    for h in range(hours):
        for m in np.sort(rng.choice(60, size=int(rng.integers(1, 5)), replace=False)):
            close += rng.normal(0, 1)
            o = close + rng.normal(0, 0.5)
            v = [o, max(o, close) + rng.random(), min(o, close) - rng.random(), close, float(rng.integers(2, 9))]
            out.append((np.datetime64("2021-03-01T00:00", "ns") + np.timedelta64(h * 60 + int(m), "m"), v))
    return out


def minute_frame(items):
    t = np.array([x for x, _ in items], dtype="datetime64[ns]")
    v = np.array([y for _, y in items], dtype=float).reshape(len(items), len(PRICES))
    return k.DataFrame({"t": t, **{c: v[:, j] for j, c in enumerate(PRICES)}}).set_index("t")


@pytest.mark.parametrize("seed", [5, 6, 7, 8])
def test_cached_columns_follow_folds_like_a_fresh_frame(seed):
    rng = np.random.default_rng(seed)
    initial = hour_bars(140, seed)
    later = hour_bars(146, seed + 100)[len(hour_bars(140, seed + 100)):]
    # Carry the later bars on from the last price so the series stays smooth.
    shift = initial[-1][1][3] - later[0][1][3]
    later = [(t, [x + shift for x in v[:4]] + [v[4]]) for t, v in later]
    # One hour whose every close is missing: a missing value in the coarse bars.
    gap = later[0][0].astype("datetime64[h]") + np.timedelta64(2, "h")
    later = [(t, v[:3] + [nan] + v[4:] if t.astype("datetime64[h]") == gap else v) for t, v in later]
    df = minute_frame(initial).cumulate("1h")
    directives = RESUMABLE + WINDOWED + NON_RESUMABLE
    names = [df[d].name for d in directives]
    final = dict(initial)

    # Hour by hour, bars in any order, some sent wrong first, some with a
    # missing cell, refreshed at random moments (or not at all in between).
    events = []
    for hour in sorted({t.astype("datetime64[h]") for t, _ in later}):
        bars_ = [(t, v) for t, v in later if t.astype("datetime64[h]") == hour]
        sends = []
        for i in rng.permutation(len(bars_)):
            t, v = bars_[i]
            v = list(v)
            if rng.random() < 0.15:
                v[int(rng.integers(0, 4))] = nan
            if rng.random() < 0.4:
                sends.append((t, [x + rng.normal(0, 3) for x in v[:4]] + [v[4]]))
            sends.append((t, v))
        events.extend(sends)

    def check():
        fresh = minute_frame(sorted(final.items())).cumulate("1h")
        for d, name in zip(directives, names):
            assert_same(df[name].to_numpy(), fresh[d].to_numpy(), exact=d not in WINDOWED, label=d)

    i = 0
    while i < len(events):
        batch = events[i : i + int(rng.choice([1, 1, 1, 2, 3]))]  # mostly single bars
        i += len(batch)
        df.append(minute_frame(batch))
        final.update(batch)
        r = rng.random()
        if r < 0.5:
            df.fulfill()
        elif r < 0.7:
            for d in directives[i % 3 :: 3]:
                df[d]
        if rng.random() < 0.12:
            check()
    check()
    assert len(df) == 146


def test_a_cell_write_between_folds_is_not_resumed_over():
    items = hour_bars(40, 9)
    df = minute_frame(items[:-3]).cumulate("1h")
    cached = ["ema:5", "rsi:5", "macd.signal:3,6,2", "ma:4", "close > ema:3"]
    for d in cached:
        df[d]
    for t, v in items[-3:]:
        df.append(minute_frame([(t, v)]))
        df.fulfill()
    j = df.columns.index("close")
    df.iat[len(df) - 3, j] = 50.0  # a closed period
    for d in cached[:2]:
        df[d]
    t, v = items[-1]
    df.append(minute_frame([(t + np.timedelta64(1, "s"), v)]))
    df.fulfill()
    values = df.to_pandas()
    fresh = k.DataFrame({c: values[c].to_numpy() for c in PRICES})
    for d in cached:
        assert_same(df[d].to_numpy(), fresh[d].to_numpy(), exact=d != "ma:4", label=d)
