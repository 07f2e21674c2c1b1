"""read_csv and DataFrame.to_csv. pandas and NumPy serve as the oracles."""

import math
import os

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kadmo_rs as k

# 2021-01-04 09:30:00 UTC
T0 = np.datetime64("2021-01-04T09:30:00", "ns")


@pytest.fixture
def write(tmp_path):
    def _write(text, name="f.csv", mode="w"):
        p = tmp_path / name
        if mode == "wb":
            p.write_bytes(text)
        else:
            p.write_text(text, newline="")
        return str(p)

    return _write


def col(df, name):
    return df.get_column(name).to_numpy()


# ---------------------------------------------------------------- reading


def test_dtypes_and_values_match_pandas(write, tmp_path):
    rng = np.random.default_rng(3)
    n = 500
    src = pd.DataFrame(
        {
            "i": rng.integers(-(10**12), 10**12, n),
            "f": np.round(rng.normal(0, 1e3, n), 4),
            "b": rng.random(n) > 0.5,
            "s": [f"name {i}" for i in range(n)],
        }
    )
    src.loc[7, "f"] = np.nan
    path = str(tmp_path / "m.csv")
    src.to_csv(path, index=False)
    ours = k.read_csv(path)
    theirs = pd.read_csv(path)
    assert ours.dtypes == {"i": "int64", "f": "float64", "b": "bool", "s": "object"}
    np.testing.assert_array_equal(col(ours, "i"), theirs["i"].to_numpy())
    np.testing.assert_array_equal(col(ours, "f"), theirs["f"].to_numpy())
    np.testing.assert_array_equal(col(ours, "b"), theirs["b"].to_numpy())
    assert list(col(ours, "s")) == list(theirs["s"])


@pytest.mark.parametrize(
    "cells, dtype",
    [
        ([" 1", "2 ", "+3"], "int64"),
        (["1", "", "3"], "float64"),
        (["1", "x"], "object"),
        (["1.5", "NA", "nan"], "float64"),
        (["True", "FALSE", "true"], "bool"),
        (["true", ""], "object"),
        (["9223372036854775808"], "float64"),
    ],
)
def test_inference(write, cells, dtype):
    p = write("c,k\n" + "".join(f"{c},0\n" for c in cells))
    assert k.read_csv(p).dtypes["c"] == dtype


def test_missing_tokens_options(write):
    p = write("c,k\n1.5,0\n,0\n")
    assert k.read_csv(p, keep_default_na=False).dtypes["c"] == "object"
    q = write("c\n1\n-999\n", name="q.csv")
    np.testing.assert_array_equal(col(k.read_csv(q, na_values="-999"), "c"), [1.0, np.nan])
    np.testing.assert_array_equal(col(k.read_csv(q, na_values=["x", "-999"]), "c"), [1.0, np.nan])


def test_header_and_delimiters(write):
    p = write("a;b;c\n1;2;3\n")
    df = k.read_csv(p, header=None, sep=";")
    assert df.columns == ["0", "1", "2"]
    assert list(col(df, "0")) == ["a", "1"]  # the first line stays data
    assert k.read_csv(p, header=False, sep=";").columns == ["0", "1", "2"]
    t = write("a\tb\n1;2\t3\n", name="t.csv")
    assert k.read_csv(t, sep=";", delimiter="\t").columns == ["a", "b"]  # delimiter wins
    with pytest.raises(ValueError, match="^sep / delimiter must be a single-byte character$"):
        k.read_csv(p, sep=";;")
    with pytest.raises(ValueError, match="single-byte"):
        k.read_csv(p, sep="é")  # one character, two bytes


def test_argument_types(write):
    p = write("a,b\n1,2\n")
    for kwargs in ({"sep": 1}, {"header": 1}, {"keep_default_na": None}, {"tz": 5}, {"parse_dates": "a"}):
        with pytest.raises(TypeError):
            k.read_csv(p, **kwargs)
    with pytest.raises(TypeError):
        k.read_csv(1)
    with pytest.raises(TypeError, match="^na_values must be a string or a list of strings$"):
        k.read_csv(p, na_values=[1])
    with pytest.raises(TypeError, match="^na_values must be a string or a list of strings$"):
        k.read_csv(p, na_values=("x",))


def test_index_col(write):
    p = write("sym,v,n\nAAPL,1.5,10\nMSFT,2.5,20\n")
    df = k.read_csv(p, index_col="sym")
    assert list(df.index) == ["AAPL", "MSFT"] and df.columns == ["v", "n"]
    assert list(k.read_csv(p, index_col=-1).index) == [10, 20]
    assert list(k.read_csv(p, index_col=np.int64(0)).index) == ["AAPL", "MSFT"]
    with pytest.raises(TypeError, match="^index_col must be a column name or an integer position$"):
        k.read_csv(p, index_col=1.0)
    for bad in (3, -4, 2**70):
        with pytest.raises(IndexError, match="^index out of range$"):
            k.read_csv(p, index_col=bad)
    with pytest.raises(KeyError, match='column "zz" not found'):
        k.read_csv(p, index_col="zz")
    with pytest.raises(TypeError, match="cannot use a float64 column as an index"):
        k.read_csv(p, index_col="v")


def test_duplicate_names_index_by_position(write):
    p = write("x,x,v\n1,a,5\n2,b,6\n")
    df = k.read_csv(p, index_col=0)
    assert list(df.index) == [1, 2]
    assert df.columns == ["x", "v"] and list(col(df, "x")) == ["a", "b"]
    assert list(k.read_csv(p, index_col="x").index) == ["a", "b"]  # a name finds the last column


def test_datetime_index_in_zone(write):
    p = write("time,v\n2021-01-04 09:30:00,1\n2021-01-04 09:31:00,2\n")
    df = k.read_csv(p, index_col="time", tz="America/New_York")
    assert df.tz == "America/New_York"
    assert df.index[0] == np.datetime64("2021-01-04T14:30:00", "ns")
    utc = k.read_csv(p, index_col="time", tz="UTC")
    assert utc.tz is None and utc.index[0] == T0
    fixed = k.read_csv(p, index_col=0, tz="+08:00")
    assert fixed.tz == "+08:00" and fixed.index[0] == np.datetime64("2021-01-04T01:30:00", "ns")
    # parse_dates (UTC) and index_col give a UTC index.
    both = k.read_csv(p, parse_dates=["time"], index_col="time")
    assert both.tz is None and both.index[0] == T0
    # An offset in the text is absolute.
    q = write("time,v\n2021-01-04 09:30:00+01:00,1\n", name="q.csv")
    assert k.read_csv(q, index_col="time", tz="America/New_York").index[0] == T0 - np.timedelta64(1, "h")


def test_epoch_index(write):
    p = write("t,v\n1609752600,1\n1609752660,2\n")
    df = k.read_csv(p, index_col="t", date_unit="s", tz="Asia/Tokyo")
    assert df.tz == "Asia/Tokyo"
    assert df.index[0] == T0  # absolute instants; tz only sets the display zone
    assert k.read_csv(p, index_col="t", date_unit="ms").index[0] == np.datetime64(1609752600, "ms")
    with pytest.raises(ValueError, match='invalid epoch unit "m" or overflow'):
        k.read_csv(p, index_col="t", date_unit="m")
    # An empty epoch cell makes the column float; its NaN is not 1970-01-01.
    gap = write("t,v\n1609752600,1\n,2\n", name="gap.csv")
    with pytest.raises(ValueError, match="^cannot read NaN as an epoch timestamp$"):
        k.read_csv(gap, index_col="t", date_unit="s")


def test_parse_dates_and_its_failures(write):
    p = write("time,v\n2021-01-04 09:30:00,1\n2021/01/05,2\n")
    df = k.read_csv(p, parse_dates=["time"])
    assert df.dtypes["time"] == "datetime64[ns]"
    np.testing.assert_array_equal(col(df, "time"), [T0, np.datetime64("2021-01-05", "ns")])
    with pytest.raises(KeyError, match='column "nope" not found'):
        k.read_csv(p, parse_dates=["nope"])
    with pytest.raises(TypeError, match="cannot parse a int64 column as datetime"):
        k.read_csv(p, parse_dates=["v"])
    bad = write("time,v\n2021-01-04 09:30:00,1\n2021-01-04 09:30,2\n", name="bad.csv")
    with pytest.raises(ValueError, match='^could not parse datetime "2021-01-04 09:30"$'):
        k.read_csv(bad, parse_dates=["time"])
    with pytest.raises(ValueError, match='unknown timezone "Mars/Base"'):
        k.read_csv(p, index_col="time", tz="Mars/Base")
    # A gap in the zone does not exist.
    gap = write("time,v\n2021-03-14 02:30:00,1\n", name="gap.csv")
    with pytest.raises(ValueError, match="could not parse datetime"):
        k.read_csv(gap, index_col="time", tz="America/New_York")


def test_tz_without_index_col_fails_after_reading(write, tmp_path):
    p = write("time,v\n2021-01-04 09:30:00,1\n")
    msg = "^tz / date_unit require index_col \\(the column to use as the datetime index\\)$"
    with pytest.raises(ValueError, match=msg):
        k.read_csv(p, tz="UTC")
    with pytest.raises(ValueError, match=msg):
        k.read_csv(p, date_unit="s", parse_dates=["time"])
    # The read (and parse_dates) come first.
    with pytest.raises(ValueError, match="cannot open CSV"):
        k.read_csv(str(tmp_path / "missing.csv"), tz="UTC")
    with pytest.raises(KeyError):
        k.read_csv(p, tz="UTC", parse_dates=["nope"])


def test_bad_input_is_an_error_or_documented(write, tmp_path):
    with pytest.raises(ValueError, match='^cannot open CSV ".*missing.csv": No such file or directory$'):
        k.read_csv(str(tmp_path / "missing.csv"))
    with pytest.raises(ValueError, match=": Is a directory$"):
        k.read_csv(str(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        k.read_csv(str(tmp_path / "a\0b"))
    assert k.read_csv(write("", name="empty.csv")).shape == (0, 0)
    ho = k.read_csv(write("a,b\n", name="ho.csv"))
    assert ho.shape == (0, 2) and ho.dtypes == {"a": "object", "b": "object"}
    with pytest.raises(
        ValueError,
        match=r"^bad CSV record: CSV error: record 2 \(line: 3, byte: 8\): found record with 3 fields, "
        r"but the previous record has 2 fields$",
    ):
        k.read_csv(write("a,b\n1,2\n3,4,5\n", name="r.csv"))
    with pytest.raises(ValueError, match=r"^bad CSV record: CSV parse error: record 1 \(line 2, field: 0, byte: 4\)"):
        k.read_csv(write(b"a,b\n\xff,1\n", name="u.csv", mode="wb"))
    with pytest.raises(ValueError, match="never closes"):
        k.read_csv(write('a,b\n1,"open\n', name="q.csv"))
    # Documented: a BOM is dropped, blank lines are skipped, a quote inside an
    # unquoted field is text.
    df = k.read_csv(write(b'\xef\xbb\xbfa,b\n\n1,x"y\n\r\n2,z\n', name="bom.csv", mode="wb"))
    assert df.columns == ["a", "b"] and list(col(df, "a")) == [1, 2] and list(col(df, "b")) == ['x"y', "z"]
    big = "z" * (8 << 20)
    df = k.read_csv(write(f"a,b\n{big},1\n", name="big.csv"))
    assert col(df, "a")[0] == big


def test_failed_read_closes_the_file(write, tmp_path):
    fd_dir = "/proc/self/fd"
    bad = write("a,b\n1,2,3\n")
    before = len(os.listdir(fd_dir))
    for _ in range(50):
        with pytest.raises(ValueError):
            k.read_csv(bad)
        with pytest.raises(ValueError):
            k.read_csv(str(tmp_path))
    assert len(os.listdir(fd_dir)) == before


# ---------------------------------------------------------------- writing


def test_to_csv_text_and_options():
    df = k.DataFrame({"open": [1.0, np.nan], "flag": [True, False]})
    assert df.to_csv() == "index,open,flag\n0,1.0,True\n1,,False\n"
    assert df.to_csv(index=False, header=False) == "1.0,True\n,False\n"
    assert df.to_csv(na_rep="NA", sep=";") == "index;open;flag\n0;1.0;True\n1;NA;False\n"
    assert df.to_csv(columns=["flag"]) == "index,flag\n0,True\n1,False\n"
    with pytest.raises(KeyError, match='column "nope" not found'):
        df.to_csv(columns=["nope"])
    with pytest.raises(TypeError):
        df.to_csv(sep=None)
    with pytest.raises(TypeError):
        df.to_csv(columns="flag")


@pytest.mark.parametrize(
    "fmt, x, text",
    [
        ("%.2f", 1.005, "1.00"),
        ("%.3g", 3.14159, "3.14"),  # significant digits, as printf
        ("%g", 1e16, "1e+16"),
        ("%e", 1500.0, "1.5e3"),
        (None, 1e16, "1e16"),
        (None, 123456.0, "123456.0"),
        ("%f", 1.5, "1.500000"),
    ],
)
def test_float_format(fmt, x, text):
    assert k.DataFrame({"v": [x]}).to_csv(index=False, header=False, float_format=fmt) == text + "\n"


@pytest.mark.parametrize("fmt", ["%d", "{:.2f}", "%.e", "%5.2f", "%.70000f"])
def test_unsupported_float_format(fmt):
    with pytest.raises(ValueError, match="^unsupported float_format " + '"' + "[^\"]*" + '"$'):
        k.DataFrame({"v": [1.0]}).to_csv(float_format=fmt)


def test_datetime_index_round_trip_in_zone(tmp_path):
    ns = T0.astype("int64") + np.arange(4, dtype=np.int64) * 3_600_000_000_000
    src = pd.DataFrame({"v": [1.5, 2.5, 3.5, 4.5]}, index=pd.to_datetime(ns).tz_localize("UTC"))
    src.index.name = "time"
    path = str(tmp_path / "bars.csv")
    src.tz_convert("America/New_York").to_csv(path)
    df = k.read_csv(path, index_col="time", tz="America/New_York")
    out = str(tmp_path / "out.csv")
    assert df.to_csv(out) is None
    with open(out) as f:
        assert f.readline() == "time,v\n"
        assert f.readline() == "2021-01-04 04:30:00-05:00,1.5\n"  # the New York wall clock and its offset
    back = k.read_csv(out, index_col="time", tz="America/New_York")
    np.testing.assert_array_equal(back.index, df.index)
    np.testing.assert_array_equal(col(back, "v"), col(df, "v"))


def test_datetime_column_written_in_utc():
    df = k.DataFrame({"t": np.array([T0], dtype="datetime64[ns]")})
    assert df.to_csv(index=False) == "t\n2021-01-04 09:30:00\n"


def test_text_with_separators_quotes_and_line_breaks_round_trips(tmp_path):
    names = ["Acme, Inc.", 'the "best"', "two\nlines", "cr\rlf", "plain", ""]
    df = k.DataFrame({"name, full": names, "v": list(range(len(names)))})
    path = str(tmp_path / "q.csv")
    df.to_csv(path, index=False)
    back = k.read_csv(path, keep_default_na=False)
    assert back.columns == ["name, full", "v"]
    assert list(col(back, "name, full")) == names
    theirs = pd.read_csv(path, keep_default_na=False)  # pandas reads it the same way
    assert list(theirs["name, full"]) == names


@settings(max_examples=60, deadline=None)
@given(st.lists(st.floats(allow_nan=False, width=64), min_size=1, max_size=40))
def test_floats_round_trip_bit_for_bit(tmp_path_factory, xs):
    path = str(tmp_path_factory.mktemp("rt") / "f.csv")
    k.DataFrame({"x": np.array(xs, dtype=np.float64)}).to_csv(path, index=False)
    back = col(k.read_csv(path), "x")
    assert back.dtype == np.float64
    np.testing.assert_array_equal(back.view(np.int64), np.array(xs, dtype=np.float64).view(np.int64))
    assert [float(t) for t in pd.read_csv(path)["x"]] == [float(x) for x in xs] or all(
        math.isclose(a, b) for a, b in zip(pd.read_csv(path)["x"], xs)
    )


def test_failed_write_leaves_no_file(tmp_path):
    df = k.DataFrame({"v": [1.0]})
    with pytest.raises(ValueError, match="^No such file or directory$"):
        df.to_csv(str(tmp_path / "missing" / "out.csv"))
    with pytest.raises(ValueError, match="^Is a directory$"):
        df.to_csv(str(tmp_path))
    assert os.listdir(tmp_path) == []
    existing = tmp_path / "keep.csv"
    existing.write_text("old\n")
    with pytest.raises(ValueError, match="unsupported float_format"):
        df.to_csv(str(existing), float_format="%d")
    assert existing.read_text() == "old\n"


def test_stale_frame_is_refused(bars):
    df = k.DataFrame(bars)
    try:
        df["ma:3"]
    except Exception:  # directive columns not available in this build
        pytest.skip("directive columns unavailable")
    df.append(k.DataFrame({name: v[:1] for name, v in bars.items()}))
    with pytest.raises(ValueError, match="^frame has stale computed \\(directive\\) columns after append"):
        df.to_csv()
