"""Behaviour that once lost data silently or departed from the documented
surface: sub-second instants, index kinds and columns on append, dtypes of
Series arguments, stale columns read by name, the order of a live feed, None
arguments, signatures, label texts and argument checks."""

import inspect
import math
import re

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as kd

NS = 1_000_000_000


def dt_frame(texts, close=None, tz=None):
    close = close if close is not None else [float(i) for i in range(len(texts))]
    df = kd.DataFrame({"t": kd.to_datetime(texts), "close": close}).set_index("t")
    return df.tz_localize(tz) if tz else df


def index_ns(df):
    return df.index.astype("int64").tolist()


# ---- instants -----------------------------------------------------------------


def test_tz_localize_keeps_sub_second_parts():
    df = kd.DataFrame({"t": kd.to_datetime([1704187800 * NS + 250_000_000, 1704187800 * NS + 750_000_123]),
                       "close": [1.0, 2.0]}).set_index("t")
    out = df.tz_localize("America/New_York")
    want = pd.DatetimeIndex(pd.to_datetime(index_ns(df), unit="ns")).tz_localize("America/New_York")
    assert index_ns(out) == want.asi8.tolist()
    assert index_ns(out)[0] % NS == 250_000_000 and index_ns(out)[1] % NS == 750_000_123


def test_constructor_keeps_the_dtype_of_series_arguments():
    src = kd.DataFrame({"f": [1.5, 2.5], "i": [1, 2], "b": [True, False], "s": ["x", "y"]})
    t = kd.to_datetime(["2024-01-02 09:30:00", "2024-01-02 09:31:00"])
    df = kd.DataFrame({"t": t, **{c: src[c] for c in src.columns}})
    assert df.dtypes == {"t": "datetime64[ns]", "f": "float64", "i": "int64", "b": "bool", "s": "object"}
    assert df["t"].to_numpy().astype("int64").tolist() == t.to_numpy().astype("int64").tolist()
    assert df["s"].to_list() == ["x", "y"] and df["b"].to_list() == [True, False]
    # The same column through assignment, as before.
    src["t"] = t
    assert src.dtypes["t"] == "datetime64[ns]"


# ---- append -------------------------------------------------------------------


def test_append_refuses_another_index_kind_on_a_datetime_frame():
    df = dt_frame(["2024-01-02 09:30:00", "2024-01-02 09:31:00"])
    before = index_ns(df)
    with pytest.raises(TypeError, match="^cannot append rows with a range index to a frame with a datetime index$"):
        df.append(kd.DataFrame({"close": [9.0]}))
    assert index_ns(df) == before and df["close"].to_list() == [0.0, 1.0]


def test_get_column_refreshes_a_stale_cached_column():
    close = [float(x) for x in range(1, 11)]
    df = kd.DataFrame({"close": close})
    df["ma:3"]
    df.append(kd.DataFrame({"close": [11.0, 12.0]}))
    got = df.get_column("ma:3").to_list()
    want = pd.Series(close + [11.0, 12.0]).rolling(3).mean().tolist()
    assert all(math.isnan(a) and math.isnan(b) or a == pytest.approx(b) for a, b in zip(got, want))
    assert len(got) == 12 and got[-1] == pytest.approx(11.0)


LIVE = ["2024-01-02 09:30:00", "2024-01-02 09:31:00", "2024-01-02 09:32:00"]


def bar_at(text, close=9.0):
    return dt_frame([text], [close])


def test_live_append_refuses_a_bar_earlier_than_the_last_one():
    df = dt_frame(LIVE, tz="America/New_York")
    before = index_ns(df)
    with pytest.raises(ValueError) as e:
        df.append(bar_at("2024-01-02T14:31:30.5Z"))  # 09:31:30.5 in New York, before 09:32
    assert str(e.value) == (
        "cannot append a bar at 2024-01-02 09:31:30.5: it is earlier than 2024-01-02 09:32:00, the label before it, "
        "and the frame's index is in ascending time order (append bars in time order)"
    )
    assert index_ns(df) == before and len(df) == 3


def test_live_append_keeps_duplicates_and_skips_unsorted_frames():
    df = dt_frame(LIVE)
    df.append(bar_at("2024-01-02 09:32:00", 7.0))  # the same instant again: kept, like pandas
    assert len(df) == 4 and index_ns(df)[-1] == index_ns(df)[-2]
    df.append(bar_at("2024-01-02 09:33:00"))
    # Rows that are out of order among themselves are refused as well.
    with pytest.raises(ValueError, match="earlier than"):
        df.append(dt_frame(["2024-01-02 09:35:00", "2024-01-02 09:34:00"]))
    assert len(df) == 5
    # A frame whose index is not ascending is not checked.
    unsorted = dt_frame(["2024-01-02 09:31:00", "2024-01-02 09:30:00"])
    unsorted.append(bar_at("2024-01-01 00:00:00"))
    assert len(unsorted) == 3
    # Sorting makes it ascending, and from then on it is checked.
    ordered = unsorted.sort_index()
    with pytest.raises(ValueError, match="earlier than"):
        ordered.append(bar_at("2024-01-02 09:30:30"))


# ---- None where an object is taken ----------------------------------------------

NONE_CASES = {
    # parameter (as nanobind names it) -> (call with None, exception, message)
    "DataFrame.__init__.data": (lambda df: kd.DataFrame(None), TypeError,
                                "DataFrame(data): data must be a dict of columns or a kadmo DataFrame"),
    "DataFrame.__getitem__.key": (lambda df: df[None], KeyError,
                                  "key must be a column name, directive, list, boolean mask, or slice"),
    "DataFrame.append.other": (lambda df: df.append(None), TypeError, "append expects a DataFrame, a Row or a dict"),
    "DataFrame.drop.labels": (lambda df: df.drop(None), TypeError,
                              "drop(): `labels` must be a list or tuple of labels"),
    "DataFrame.drop.axis": (lambda df: df.drop(["x"], axis=None), ValueError,
                            'drop(): axis must be 0, 1, "index" or "columns"'),
    "DataFrame.cumulate.time_frame": (lambda df: df.cumulate(None), TypeError,
                                      "time_frame must be a TimeFrame or a label string like '5m'"),
    "to_datetime.obj": (lambda df: kd.to_datetime(None), TypeError,
                        "column values must be a 1-D numeric array, a list of numbers, or a list of strings"),
}


def object_parameters():
    """Every parameter of a public callable that nanobind types as a bare
    `object` (one that None does not satisfy by its annotation)."""
    found = []

    def scan(qual, fn):
        for sig in getattr(fn, "__nb_signature__", ()):
            params = re.search(r"\((.*)\)", sig[0]).group(1)
            for name, annot in re.findall(r"(\w+): ([^=,]+?)(?: = \\\d+)?(?:,|$)", params):
                if annot.strip() == "object":
                    found.append(f"{qual}.{name}")

    for name in dir(kd):
        obj = getattr(kd, name)
        if isinstance(obj, type):
            for m, v in vars(obj).items():
                if m == "__init__" or not m.startswith("_"):
                    scan(f"{name}.{m}", v)
        elif callable(obj) and not name.startswith("_"):
            scan(name, obj)
    return found


def test_every_object_parameter_takes_none_with_its_own_error():
    df = kd.DataFrame({"x": [1.0, 2.0]})
    # A bare `object` parameter would refuse None with the binding layer's
    # generic message; each accepts it and answers with its own.
    assert object_parameters() == []
    for key, (call, exc, msg) in NONE_CASES.items():
        with pytest.raises(exc) as e:
            call(df)
        assert e.value.args[0].startswith(msg), key
        assert "incompatible function arguments" not in str(e.value)


# ---- signatures ------------------------------------------------------------------


def public_callables():
    for name in dir(kd):
        if name.startswith("_"):
            continue
        obj = getattr(kd, name)
        if isinstance(obj, type):
            if issubclass(obj, BaseException):
                continue
            for m in vars(obj):
                v = getattr(obj, m)
                if not m.startswith("_") and callable(v) and not isinstance(v, obj):
                    yield f"{name}.{m}", v
        elif callable(obj):
            yield name, obj


def nb_parameter_names(text):
    """Parameter names of nanobind's "def f(a: T, b: dict[str, int] = \\0) -> R"."""
    inner = text[text.index("(") + 1 : text.rindex(") ->")]
    names, depth, item = [], 0, ""
    for c in inner + ",":
        if c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        if c == "," and depth == 0:
            if item.strip():
                names.append(re.match(r"\s*([*\w/]+)", item).group(1))
            item = ""
        else:
            item += c
    return names


def test_every_public_callable_has_a_signature():
    names = []
    for qual, fn in public_callables():
        sig = inspect.signature(fn)  # raises when inspect cannot read one
        names.append(qual)
        # The parameters are nanobind's own, in order.
        # (inspect lists no "*" or "/" markers among the parameters)
        expected = [n for n in nb_parameter_names(fn.__nb_signature__[0][0]) if n not in ("*", "/")]
        assert list(sig.parameters) == expected, qual
    assert {"DataFrame.append", "Series.quantile", "read_csv", "to_datetime", "Row.to_dict"} <= set(names)
    assert len(names) > 60


def test_class_signatures():
    assert kd.DataFrame.__text_signature__ == "(data, time_frame=None, cumulators=None)"
    assert str(inspect.signature(kd.DataFrame)) == "(data, time_frame=None, cumulators=None)"
    assert str(inspect.signature(kd.Timestamp)) == "(value, tz=None)"
    assert str(inspect.signature(kd.DataFrame.head)) == "(self, /, n=5)"
    df = kd.DataFrame({"x": [1.0]})
    assert str(inspect.signature(df.to_numpy)) == "(dtype=None)"
    assert str(inspect.signature(kd.to_datetime)) == "(obj, unit='ns', format=None)"
    # Still the same methods: bound calls, keywords and docstrings pass through.
    assert df.head(n=1).shape == (1, 1) and kd.DataFrame.head(df, 1).shape == (1, 1)
    assert "first n rows" in kd.DataFrame.head.__doc__
    assert kd.DataFrame.append.__name__ == "append"


# ---- directive text ---------------------------------------------------------------


def test_negated_number_literals_are_written_plainly():
    cases = {"-(5)": "-5", "- 5": "-5", "-(0.5) * close": "-0.5*close", "-(0)": "-0", "--5": "--5",
             "close / -0": "close/-0", "close / 0": "close/0"}
    assert {t: kd.directive_stringify(t) for t in cases} == cases
    df = kd.DataFrame({"close": [1.0, 2.0]})
    df["close + -(5)"]
    df["close + -5"]
    assert df.columns == ["close", "close+-5"]
    # -0 and 0 keep apart: their quotients differ in sign.
    assert df["close / -0"].to_list() == [-math.inf, -math.inf]
    assert df["close / 0"].to_list() == [math.inf, math.inf]


# ---- usability -----------------------------------------------------------------------


def test_writes_go_through_after_a_write_on_a_cached_frame():
    df = kd.DataFrame({"close": [1.0, 2.0, 3.0, 4.0]})
    df["ma:2"]
    df.iat[0, 0] = 10.0
    df.iat[1, 0] = 20.0  # once refused as "stale ... after append"
    df.at[2, "close"] = 30.0
    df.loc[[3], "close"] = 40.0
    df.iloc[[0], 0] = 11.0
    # Reads keep the guard until the cache is refreshed.
    with pytest.raises(ValueError, match="stale computed"):
        df.iat[0, 0]
    df.fulfill()
    assert df["close"].to_list() == [11.0, 20.0, 30.0, 40.0]
    assert df["ma:2"].to_list()[1:] == [15.5, 25.0, 35.0]


@pytest.mark.parametrize(
    "tz, label, pos",
    [
        (None, "2024-01-02 09:31", 1),
        (None, "2024-01-02T09:32", 2),
        ("America/New_York", "2024-01-02 09:31", 1),  # a wall clock in the index's zone
        ("America/New_York", "2024-01-02 14:32Z", 2),
        ("America/New_York", "2024-01-02 22:30+08:00", 0),
    ],
)
def test_minute_resolution_labels(tz, label, pos):
    df = dt_frame(LIVE)
    if tz:
        df = df.tz_localize(tz)
    assert df.loc[label]["close"] == float(pos)
    assert df.at[label, "close"] == float(pos)
    assert len(df.loc[label:]) == 3 - pos
    assert len(df.drop([label])) == 2


def test_drop_axis_names_and_refusals():
    df = kd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    assert df.drop(["a"], axis="columns").columns == ["b"]
    assert df.drop(["a"], axis=1).columns == ["b"]
    assert len(df.drop([0], axis="index")) == 1
    for axis in (2, -1, "rows", 1.0, True):
        with pytest.raises(ValueError, match=r'^drop\(\): axis must be 0, 1, "index" or "columns"$'):
            df.drop(["a"], axis=axis)
    assert df.shape == (2, 2)
