"""Frames going out to and coming in from the PyData world: Arrow (pyarrow,
polars, DuckDB), pandas, Parquet, NumPy, paths. Expected values come from
the fixtures' NumPy arrays and from pandas / pyarrow themselves."""

import datetime
import gc
import os
import pathlib
import re
import sys
import zoneinfo

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as k

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

N = 6
T0 = np.datetime64("2024-03-30T23:00", "ns")


@pytest.fixture
def cols():
    rng = np.random.default_rng(4)
    return {
        "t": T0 + np.arange(N) * np.timedelta64(90, "m"),
        "close": rng.normal(100, 1, N),
        "volume": rng.integers(0, 1000, N).astype(np.int64),
        "up": rng.random(N) > 0.5,
        "tag": [f"b{i}\u00e9" for i in range(N)],
        "seen": T0 + np.arange(N) * np.timedelta64(1, "s"),
    }


@pytest.fixture
def df(cols):
    return k.DataFrame(cols).set_index("t").tz_convert("Europe/Berlin")


def frame_values(f):
    return {c: f.get_column(c).to_numpy().tolist() for c in f.columns}


# ---- Arrow out ----


def test_pyarrow_table_carries_index_zone_and_typed_columns(df, cols):
    t = pa.table(df)
    assert t.schema.names == ["t", "close", "volume", "up", "tag", "seen"]
    assert t.schema.types == [pa.timestamp("ns", tz="Europe/Berlin"), pa.float64(), pa.int64(), pa.bool_(),
                              pa.string(), pa.timestamp("ns")]
    assert t.column("t").cast(pa.int64()).to_pylist() == cols["t"].view("int64").tolist()
    for name in ("close", "volume", "up", "tag"):
        assert t.column(name).to_pylist() == list(np.asarray(cols[name]).tolist())
    assert t.column("seen").cast(pa.int64()).to_pylist() == cols["seen"].view("int64").tolist()
    # A plain range index is not a column.
    assert pa.table(k.DataFrame({"a": [1.0, 2.0]})).schema.names == ["a"]


def test_exported_buffers_are_the_columns_storage_and_outlive_the_frame(cols):
    n = 100_000
    f = k.DataFrame({"x": np.arange(n, dtype=np.float64), "i": np.arange(n, dtype=np.int64)})
    a, b = pa.table(f), pa.table(f)
    addr = a.column("x").chunk(0).buffers()[1].address
    # Two exports, one storage: nothing was copied.
    assert b.column("x").chunk(0).buffers()[1].address == addr
    assert a.column("i").chunk(0).buffers()[1].address == b.column("i").chunk(0).buffers()[1].address
    # Writes copy the column (copy-on-write); the export keeps the old values
    # alive after the frame is gone.
    f["x"] = np.zeros(n)
    del f, b
    gc.collect()
    assert a.column("x").chunk(0).buffers()[1].address == addr
    assert a.column("x")[n - 1].as_py() == n - 1


def test_series_exports_an_array(df, cols):
    assert pa.array(df["close"]).to_pylist() == cols["close"].tolist()
    assert pa.array(df["up"]).type == pa.bool_() and pa.array(df["up"]).to_pylist() == cols["up"].tolist()
    assert pa.array(df["tag"]).to_pylist() == cols["tag"]
    assert pa.array(df["close"] > 100).to_pylist() == (cols["close"] > 100).tolist()


def test_stale_cached_columns_are_refreshed_before_export(df):
    df["ema:3@close"]
    with pytest.raises(ValueError, match="stale"):
        df.append(df.iloc[-1])
        pa.table(df)


def test_polars_and_duckdb_read_the_frame(df, cols):
    pl = pytest.importorskip("polars")
    p = pl.DataFrame(df)
    assert p.columns[0] == "t" and p["close"].to_list() == cols["close"].tolist()
    assert str(p.schema["t"].time_zone) == "Europe/Berlin"
    assert pl.from_arrow(pa.table(df))["tag"].to_list() == cols["tag"]
    duckdb = pytest.importorskip("duckdb")
    got = duckdb.sql("select sum(volume), count(*) from df where up").fetchall()[0]
    assert got == (int(cols["volume"][cols["up"]].sum()), int(cols["up"].sum()))


# ---- Arrow in ----


def test_round_trip_through_pyarrow_and_polars(df):
    back = k.from_arrow(pa.table(df))
    assert back.tz == "Europe/Berlin" and back.dtypes == df.dtypes and back.index_name == "t"
    assert back.index.tolist() == df.index.tolist() and frame_values(back) == frame_values(df)
    pl = pytest.importorskip("polars")
    # polars keeps no schema metadata: the index is named explicitly.
    via = k.from_arrow(pl.DataFrame(df), index="t")
    assert via.tz == "Europe/Berlin" and frame_values(via) == frame_values(df)
    assert k.DataFrame(pa.table(df)).index.tolist() == df.index.tolist()
    assert k.from_arrow(pa.table(df).to_batches()[0]).columns == df.columns


def test_batches_slices_and_units():
    t = pa.table({
        "s": pa.array([1, 2, 3], pa.timestamp("s", tz="Asia/Tokyo")),
        "ms": pa.array([1, 2, 3], pa.timestamp("ms")),
        "us": pa.array([1, 2, 3], pa.timestamp("us", tz="+05:30")),
        "d": pa.array([0, 1, 19000], pa.date32()),
        "i8": pa.array([-1, 0, 127], pa.int8()),
        "u32": pa.array([0, 1, 2**32 - 1], pa.uint32()),
        "f32": pa.array([0.5, -1.25, 3.0], pa.float32()),
        "big": pa.array(["x" * 20, "y", "z" * 13], pa.large_string()),
    })
    chunked = pa.concat_tables([t.slice(1, 2), t.slice(0, 1)])
    f = k.from_arrow(chunked, index="s")
    assert f.tz == "Asia/Tokyo" and f.index.view("int64").tolist() == [2 * 10**9, 3 * 10**9, 10**9]
    assert f["ms"].to_numpy().view("int64").tolist() == [2 * 10**6, 3 * 10**6, 10**6]
    assert f["us"].to_numpy().view("int64").tolist() == [2000, 3000, 1000]
    assert f["d"].to_numpy().view("int64").tolist() == [86400 * 10**9, 19000 * 86400 * 10**9, 0]
    assert f.dtypes["i8"] == "int64" and f["i8"].to_list() == [0, 127, -1]
    assert f["u32"].to_list() == [1, 2**32 - 1, 0]
    assert f["f32"].to_list() == [-1.25, 3.0, 0.5]
    assert f["big"].to_list() == ["y", "z" * 13, "x" * 20]


def test_polars_string_views_and_nulls():
    pl = pytest.importorskip("polars")
    p = pl.DataFrame({"s": ["short", "a string longer than twelve bytes", ""], "x": [1.0, None, 3.0]})
    f = k.from_arrow(p)
    assert f["s"].to_list() == p["s"].to_list()
    assert f["x"].to_numpy()[1] != f["x"].to_numpy()[1]  # NaN


@pytest.mark.parametrize(
    "arr, kind",
    [(pa.array([1, None], pa.int64()), "integer"), (pa.array([True, None]), "bool"),
     (pa.array(["a", None]), "string"), (pa.array([1, None], pa.timestamp("ns")), "datetime")],
)
def test_nulls_without_a_missing_value_are_refused(arr, kind):
    t = pa.table({"ok": [1.0, 2.0], "col": arr})
    with pytest.raises(ValueError, match=f"column \"col\" \\({kind}\\) holds nulls"):
        k.from_arrow(t)
    if kind in ("integer", "bool"):
        f = k.from_arrow(t, null_as_nan=True)
        assert f.dtypes["col"] == "float64" and f["col"].to_list()[0] == 1.0
        assert np.isnan(f["col"].to_list()[1])


@pytest.mark.parametrize(
    "arr, type_text",
    [
        (pa.array([1, 2], pa.decimal128(5, 2)), "decimal128(5,2)"),
        (pa.array([[1], [2]]), "list"),
        (pa.array(["a", "b"]).dictionary_encode(), "dictionary"),
        (pa.array([{"a": 1}, {"a": 2}]), "struct"),
        (pa.array([b"a", b"b"]), "binary"),
    ],
)
def test_unsupported_types_name_the_column_and_the_type(arr, type_text):
    with pytest.raises(TypeError, match=re.escape(f"column \"odd\" has the unsupported Arrow type {type_text}")):
        k.from_arrow(pa.table({"x": [1.0, 2.0], "odd": arr}))


def test_import_refusals():
    with pytest.raises(ValueError, match="beyond int64"):
        k.from_arrow(pa.table({"u": pa.array([2**63], pa.uint64())}))
    with pytest.raises(KeyError):
        k.from_arrow(pa.table({"a": [1.0]}), index="nope")
    with pytest.raises(TypeError, match="as an index"):
        k.from_arrow(pa.table({"a": [1.0]}), index="a")
    with pytest.raises(TypeError, match="__arrow_c_stream__ or __arrow_c_array__"):
        k.from_arrow([1, 2])
    with pytest.raises(TypeError, match="tabular data"):
        k.from_arrow(pa.array([1.0, 2.0]))


# ---- pandas in ----


def test_from_pandas_reads_each_dtype_and_the_zoned_index():
    idx = pd.date_range("2024-03-30 22:00", periods=3, freq="h", tz="Europe/Berlin", name="time")
    pdf = pd.DataFrame(
        {
            "f": [1.5, np.nan, 3.0],
            "f32": np.array([1, 2, 3], np.float32),
            "i": np.array([1, 2, 3], np.int32),
            "u": np.array([1, 2, 255], np.uint8),
            "b": [True, False, True],
            "s": ["a", "b", "c"],
            "sec": np.array(["2024-01-01T00:00:01", "2024-01-01", "1970-01-01"], "datetime64[s]"),
            "aware": pd.date_range("2024-01-01", periods=3, freq="D", tz="America/New_York"),
        },
        index=idx,
    )
    f = k.from_pandas(pdf)
    assert f.dtypes == {"f": "float64", "f32": "float64", "i": "int64", "u": "int64", "b": "bool", "s": "object",
                        "sec": "datetime64[ns]", "aware": "datetime64[ns]"}
    assert f.tz == "Europe/Berlin" and f.index.view("int64").tolist() == idx.as_unit("ns").asi8.tolist()
    assert pa.table(f).schema.names[0] == "time"  # the index name came along
    assert f["sec"].to_numpy().tolist() == pdf["sec"].to_numpy().astype("datetime64[ns]").tolist()
    # tz-aware columns hold their UTC instants.
    assert f["aware"].to_numpy().view("int64").tolist() == pdf["aware"].array.as_unit("ns").asi8.tolist()
    assert f["u"].to_list() == [1, 2, 255] and f["s"].to_list() == ["a", "b", "c"]
    assert k.DataFrame(pdf).dtypes == f.dtypes


@pytest.mark.parametrize(
    "index, want",
    [(pd.RangeIndex(3), [0, 1, 2]), (pd.Index([5, 7, 9]), [5, 7, 9]), (pd.Index(["x", "y", "z"]), ["x", "y", "z"])],
)
def test_from_pandas_plain_indexes(index, want):
    f = k.from_pandas(pd.DataFrame({"a": [1.0, 2.0, 3.0]}, index=index))
    assert f.index.tolist() == want


def test_from_pandas_refusals():
    with pytest.raises(ValueError, match='column "n" .*missing values'):
        k.from_pandas(pd.DataFrame({"n": pd.array([1, None], "Int64")}))
    f = k.from_pandas(pd.DataFrame({"n": pd.array([1, None], "Int64")}), null_as_nan=True)
    assert f["n"].to_list()[0] == 1.0 and np.isnan(f["n"].to_list()[1])
    with pytest.raises(TypeError, match='column "c" has the unsupported dtype category'):
        k.from_pandas(pd.DataFrame({"c": pd.Categorical(["a", "b"])}))
    with pytest.raises(TypeError, match='column "o" holds a int'):
        k.from_pandas(pd.DataFrame({"o": ["a", 1]}))
    with pytest.raises(TypeError, match="expects a pandas DataFrame"):
        k.from_pandas({"a": [1.0]})


BERLIN = zoneinfo.ZoneInfo("Europe/Berlin")


@pytest.mark.parametrize(
    "value, tz, want_tz",
    [
        (datetime.datetime(2024, 7, 1, 12, 30, 15, 250), None, None),
        (datetime.datetime(2024, 7, 1, 12, 30, tzinfo=BERLIN), None, "Europe/Berlin"),
        (datetime.datetime(2024, 7, 1, 12, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=-3))), None,
         "-03:00"),
        (pd.Timestamp("2024-07-01 12:30:00.000000123"), None, None),
        (pd.Timestamp("2024-07-01 12:30", tz="Asia/Tokyo"), None, "Asia/Tokyo"),
        (pd.Timestamp("2024-07-01 12:30", tz="Asia/Tokyo"), "Europe/Berlin", "Europe/Berlin"),
        (np.datetime64("2024-07-01T12:30:00.5"), None, None),
        (np.datetime64("2024-07-01", "D"), None, None),
    ],
)
def test_timestamp_from_datetime_pandas_and_numpy(value, tz, want_tz):
    ts = k.Timestamp(value, tz=tz)
    assert ts.value == pd.Timestamp(value).as_unit("ns").value and ts.tz == want_tz


def test_naive_values_are_wall_times_in_the_given_zone():
    for v in (datetime.datetime(2024, 7, 1, 12), pd.Timestamp("2024-07-01 12:00"), np.datetime64("2024-07-01T12")):
        ts = k.Timestamp(v, tz="Europe/Berlin")
        assert (ts.hour, ts.tz, ts.value) == (12, "Europe/Berlin", pd.Timestamp("2024-07-01 10:00").value)
    with pytest.raises(ValueError, match="NaT"):
        k.Timestamp(np.datetime64("NaT"))


# ---- Parquet, paths, arrays ----


def test_parquet_round_trip_keeps_zone_name_and_is_atomic(df, tmp_path):
    path = tmp_path / "bars.parquet"
    df.to_parquet(path)
    assert os.listdir(tmp_path) == ["bars.parquet"]  # no temporary left behind
    back = k.read_parquet(path)
    assert back.tz == "Europe/Berlin" and back.index.tolist() == df.index.tolist()
    assert frame_values(back) == frame_values(df)
    assert frame_values(k.read_parquet(str(path), columns=["close"])) == {"close": frame_values(df)["close"]}
    assert k.read_parquet(path, columns=["close"]).index.tolist() == df.index.tolist()
    # A named index keeps its name.
    named = k.from_pandas(pd.DataFrame({"x": [1.0, 2.0]}, index=pd.Index([3, 4], name="id")))
    named.to_parquet(tmp_path / "named.parquet")
    again = k.read_parquet(tmp_path / "named.parquet")
    assert pa.table(again).schema.names == ["id", "x"] and again.index.tolist() == [3, 4]
    os.remove(tmp_path / "named.parquet")
    # pandas reads the zone too.
    assert str(pd.read_parquet(path)["t"].dt.tz) == "Europe/Berlin"
    # A failed write leaves the old file whole.
    before = path.read_bytes()
    with pytest.raises(Exception):
        k.DataFrame({"odd": [1.0]}).to_parquet(tmp_path / "missing" / "x.parquet")
    assert path.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["bars.parquet"]


def test_parquet_without_pyarrow_names_the_extra(df, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    monkeypatch.setitem(sys.modules, "pyarrow.parquet", None)
    with pytest.raises(ImportError, match=r"pip install kadmo\[arrow\]"):
        df.to_parquet(tmp_path / "x.parquet")
    with pytest.raises(ImportError, match=r"pip install kadmo\[arrow\]"):
        k.read_parquet(tmp_path / "x.parquet")


def test_paths_accept_str_and_pathlike(df, tmp_path):
    class Custom:
        def __fspath__(self):
            return str(tmp_path / "c.csv")

    plain = k.DataFrame({"a": [1.5, 2.5], "b": [1, 2]})
    for p in (tmp_path / "p.csv", str(tmp_path / "s.csv"), Custom()):
        plain.to_csv(p)
        assert frame_values(k.read_csv(p, index_col=0)) == frame_values(plain)
    with pytest.raises(TypeError):
        k.read_csv(b"/tmp/x.csv")
    with pytest.raises(TypeError):
        plain.to_csv(3)


def test_numpy_asarray_gives_to_numpy():
    f = k.DataFrame({"a": [1.5, 2.5], "b": [1, 2]})
    assert np.array_equal(np.asarray(f), f.to_numpy()) and np.asarray(f).shape == (2, 2)
    assert np.asarray(f, dtype=np.float32).dtype == np.float32
    s = k.DataFrame({"s": ["x", "y"]})
    assert np.asarray(s).tolist() == [["x"], ["y"]]
