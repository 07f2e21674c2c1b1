import math

import numpy as np
import pytest

import kadmo_rs as k


def test_append_returns_self_and_pads():
    df = k.DataFrame({"close": [1.0, 2.0], "vol": [10, 20]})
    assert df.append(k.DataFrame({"close": [3.0]})) is df
    assert df.columns == ["close", "vol"]
    assert df.dtypes == {"close": "float64", "vol": "float64"}
    v = df.get_column("vol").to_list()
    assert v[:2] == [10.0, 20.0] and math.isnan(v[2])
    assert df.index.tolist() == [0, 1, 2]


def test_self_append_doubles_once():
    df = k.DataFrame({"a": [1.0, 2.0, 3.0]})
    df.append(df)
    assert df.get_column("a").to_list() == [1.0, 2.0, 3.0, 1.0, 2.0, 3.0]


def test_snapshots_are_unaffected():
    df = k.DataFrame({"a": [1.0, 2.0]})
    snap = k.DataFrame(df)
    s = df.get_column("a")
    df.append(k.DataFrame({"a": [3.0]}))
    assert len(snap) == 2 and snap.get_column("a").to_list() == [1.0, 2.0]
    assert s.to_list() == [1.0, 2.0]
    snap.append(k.DataFrame({"a": [9.0]}))
    assert df.get_column("a").to_list() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "other, exc, msg",
    [
        # frames are built inside the test (lambdas): objects held by the
        # parameter list would outlive the interpreter's module teardown
        (lambda: 42, TypeError, "append expects a DataFrame, a Row or a dict"),
        (lambda: {"a": [1.0]}, TypeError, '"a" must be one value'),
        (lambda: {"a": 1.0, "s": "x", "b": 2.0}, ValueError, 'column "b" is not a column of the frame'),
        (lambda: {"a": None, "s": "x"}, TypeError, '"a" must be a number'),
        (lambda: {"a": 1.0}, TypeError, 'column "s" (object) is missing'),
        (lambda: None, TypeError, "append expects a DataFrame, a Row or a dict"),
        (lambda: k.DataFrame({"a": [3.0], "s": ["r"], "extra": [1.0]}), ValueError,
         'cannot append: column "extra" is not a column of the frame'),
        (lambda: k.DataFrame({"t": k.to_datetime(["2024-01-02"]), "a": [3.0], "s": ["r"]}).set_index("t"),
         TypeError, "cannot append rows with a datetime index to a frame with a range index"),
        (lambda: k.DataFrame({"a": [1], "s": ["x"]}), TypeError, "cannot append a int64 column onto a float64 column"),
        (lambda: k.DataFrame({"a": [1.0]}), TypeError,
         'cannot append: column "s" (object) is missing from the appended frame and has no missing-value representation'),
    ],
)
def test_append_failures_leave_frame_unchanged(other, exc, msg):
    df = k.DataFrame({"a": [1.0, 2.0], "s": ["p", "q"]})
    with pytest.raises(exc) as e:
        df.append(other())
    assert msg in str(e.value)
    assert len(df) == 2 and df.get_column("a").to_list() == [1.0, 2.0]
    assert df.get_column("s").to_list() == ["p", "q"]


def test_alias():
    df = k.DataFrame({"close": [1.0], "open": [2.0]})
    df.alias("c", "close")
    df.alias("cc", "c")  # an alias of an alias resolves to the final column
    assert "c" in df and "cc" in df
    assert df.get_column("cc").to_list() == [1.0]
    assert df.get_column("cc").name == "cc"
    assert df.columns == ["close", "open"]
    with pytest.raises(ValueError, match='column "close" already exists'):
        df.alias("close", "open")
    with pytest.raises(ValueError, match='column "nope" not exists'):
        df.alias("z", "nope")


def test_alias_is_copy_on_write():
    df = k.DataFrame({"close": [1.0]})
    other = k.DataFrame(df)
    df.alias("c", "close")
    assert "c" in df and "c" not in other


# ---- a bar given as a dict ----

FIELDS = ["open", "high", "low", "close", "volume"]
TEN = ["ema:5", "rsi:4", "atr:3", "macd.signal:3,6,2", "kdj.k", "sar", "ma:4", "close > ma:3", "hhv:3", "obv"]


def _bars(n, seed=0):
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    open_ = close + rng.normal(0, 0.3, n)
    return {"open": open_, "high": np.maximum(open_, close) + rng.random(n), "low": np.minimum(open_, close) - rng.random(n),
            "close": close, "volume": rng.integers(1, 1000, n).astype(float)}


def _dict_bar(b, i, order, as_int, time_key=None, t=None):
    out = {}
    for f in order:
        v = b[f][i]
        out[f] = int(v) if (as_int and f == "volume") else (np.float64(v) if f == "open" else float(v))
    if time_key:
        out = {time_key: t, **out} if i % 2 else {**out, time_key: t}
    return out


@pytest.mark.parametrize("order", [FIELDS, FIELDS[::-1]], ids=["frame order", "other order"])
@pytest.mark.parametrize("index", ["range", "datetime"])
def test_dict_bars_equal_frame_bars(order, index):
    """Fed bar by bar as dicts (the lean path when keys follow the frame's
    columns, the general one otherwise), a frame with cached columns holds
    what the same frame fed one-row frames holds."""
    n, m = 30, 25
    b = _bars(n + m)
    t = np.datetime64("2024-03-01T00:00", "ns") + np.arange(n + m) * np.timedelta64(60, "s")

    def start():
        cols = {f: b[f][:n] for f in FIELDS}
        if index == "range":
            return k.DataFrame(cols)
        return k.DataFrame({"time": t[:n], **cols}).set_index("time")

    by_dict, by_frame = start(), start()
    for df in (by_dict, by_frame):
        for d in TEN:
            df[d]
    for i in range(n, n + m):
        stamp = [np.datetime_as_string(t[i], unit="s"), int(t[i].astype("int64")), t[i]][i % 3] if index == "datetime" else None
        by_dict.append(_dict_bar(b, i, order, i % 2 == 0, "time" if index == "datetime" else None, stamp))
        one = {f: b[f][i:i + 1] for f in FIELDS}
        by_frame.append(k.DataFrame(one) if index == "range" else k.DataFrame({"time": t[i:i + 1], **one}).set_index("time"))
        if i % 4 == 0:
            by_dict.fulfill()
            by_frame.fulfill()
    by_dict.fulfill()
    by_frame.fulfill()
    assert by_dict.equals(by_frame)
    assert by_dict.index.tolist() == by_frame.index.tolist()


def test_dict_bars_fold_into_a_time_frame():
    t = np.datetime64("2024-03-01T00:00", "ns") + np.arange(3) * np.timedelta64(3600, "s")
    b = _bars(3 + 120, seed=2)

    def start():
        return k.DataFrame({"time": t, **{f: b[f][:3] for f in FIELDS}}).set_index("time").cumulate("1h")

    by_dict, by_frame = start(), start()
    for df in (by_dict, by_frame):
        df["ema:3"], df["atr:2"]
    minute = t[-1] + np.timedelta64(3600, "s") + np.arange(120) * np.timedelta64(60, "s")
    for j in range(120):
        by_dict.append({"time": np.datetime_as_string(minute[j], unit="s"), **{f: float(b[f][3 + j]) for f in FIELDS}})
        by_frame.append(k.DataFrame({"time": minute[j:j + 1], **{f: b[f][3 + j:4 + j] for f in FIELDS}}).set_index("time"))
        by_dict.fulfill()
        by_frame.fulfill()
    assert len(by_dict) == 5
    assert by_dict.equals(by_frame)


@pytest.mark.parametrize("bar, exc, msg", [
    ({"close": 1.0}, ValueError, 'the bar has no "time"'),
    ({"time": "2024-03-01 00:30", "close": 1.0}, ValueError, "earlier than"),
    ({"time": "yesterday", "close": 1.0}, ValueError, "is not a point in time"),
    ({"time": 1.5, "close": 1.0}, ValueError, "is not a point in time"),
    ({"time": "2024-03-01 05:00", "close": "x"}, TypeError, "onto a float64 column"),
    ({"time": "2024-03-01 05:00", "close": np.array([1.0, 2.0])}, TypeError, "must be one value"),
    ({"time": "2024-03-01 05:00", 3: 1.0}, TypeError, "column names must be str"),
])
def test_bad_dict_bars_leave_the_frame_unchanged(bar, exc, msg):
    t = np.datetime64("2024-03-01T00:00", "ns") + np.arange(2) * np.timedelta64(3600, "s")
    df = k.DataFrame({"time": t, "close": [1.0, 2.0]}).set_index("time")
    df["ema:2"]
    with pytest.raises(exc, match=msg):
        df.append(bar)
    assert len(df) == 2 and df["close"].to_list() == [1.0, 2.0] and df["ema:2"].to_list()[1] == 1.5


def test_dict_bar_needs_a_named_index():
    df = k.DataFrame({"t": k.to_datetime(["2024-01-02"]), "close": [1.0]}).set_index("t")
    df.index_name = None
    with pytest.raises(ValueError, match="index has no name"):
        df.append({"t": "2024-01-03", "close": 2.0})
    assert len(df) == 1


def test_dict_bar_values_that_run_code_on_the_frame():
    """A value or label whose conversion changes the frame mid-append (a
    column added, a bar appended) neither crashes nor misplaces values."""
    t = np.datetime64("2024-03-01T00:00", "ns") + np.arange(3) * np.timedelta64(60, "s")
    df = k.DataFrame({"time": t, "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]}).set_index("time")

    class Sneaky:
        def __float__(self):
            df["c"] = 0.0  # a new column while the bar is read
            return 7.0

    class SneakyTime:
        def __index__(self):
            df.append({"time": "2024-03-01 00:05", "a": 0.5, "b": 0.5})
            return int(np.datetime64("2024-03-01T00:10", "ns").astype("int64"))

    df.append({"time": "2024-03-01 00:03", "a": Sneaky(), "b": 8.0})
    assert df["a"].to_list()[-1] == 7.0 and df["b"].to_list()[-1] == 8.0
    assert math.isnan(df["c"].to_list()[-1]) or df["c"].to_list()[-1] == 0.0
    df.append({"time": SneakyTime(), "a": 9.0, "b": 10.0})
    assert df["a"].to_list()[-2:] == [0.5, 9.0] and df["b"].to_list()[-2:] == [0.5, 10.0]
    assert len(df) == 6
