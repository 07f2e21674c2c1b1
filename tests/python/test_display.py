import math

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as kd

nan = float("nan")


def table(text):
    """Expected tables are written indented in the test; strip the margin."""
    lines = [l for l in text.split("\n")]
    while not lines[0].strip():
        lines.pop(0)
    while not lines[-1].strip():
        lines.pop()
    margin = min(len(l) - len(l.lstrip()) for l in lines if l.strip())
    return "\n".join(l[margin:].rstrip() for l in lines)


@pytest.fixture
def mixed():
    return kd.DataFrame(
        {
            "open": [1.0, 2.5, 3.25],
            "close": [100.0, 101.0, nan],
            "volume": [1, 2, 3],
            "flag": [True, False, True],
            "sym": ["a", "bb", "c\nd"],
        }
    )


def ny_frame(n=3):
    # 06:00 UTC on 2024-03-10 is 01:00 EST; clocks then jump to EDT (-04:00).
    t = np.datetime64("2024-03-10T06:00", "ns") + np.arange(n) * np.timedelta64(1, "h")
    df = kd.DataFrame({"time": t, "close": [1.0 + i for i in range(n)]}).set_index("time")
    return df.tz_localize("UTC").tz_convert("America/New_York")


def test_frame_table_shows_dtypes_shared_decimals_and_shape(mixed):
    assert repr(mixed) == table(
        """
              open    close  volume   flag     sym
           float64  float64   int64   bool  object
        0     1.00    100.0       1   True       a
        1     2.50    101.0       2  False      bb
        2     3.25      NaN       3   True    c\\nd
        [3 rows x 5 columns]
        """
    )
    assert str(mixed) == repr(mixed)


def test_long_frame_shows_first_and_last_five_rows():
    df = kd.DataFrame({"x": [float(i) for i in range(12)]})
    assert repr(df) == table(
        """
                   x
             float64
        0        0.0
        1        1.0
        2        2.0
        3        3.0
        4        4.0
        ...      ...
        7        7.0
        8        8.0
        9        9.0
        10      10.0
        11      11.0
        [12 rows x 1 columns]
        """
    )
    ten = kd.DataFrame({"x": list(range(10))})
    assert "..." not in repr(ten) and len(repr(ten).splitlines()) == 13
    short = [l.split() for l in df.to_string(max_rows=3).splitlines()[2:-1]]
    assert short == [["0", "0.0"], ["1", "1.0"], ["...", "..."], ["11", "11.0"]]


def test_zoned_index_shows_wall_clock_with_offset():
    df = ny_frame()
    assert repr(df) == table(
        """
                                            close
        datetime64[ns, America/New_York]  float64
        2024-03-10 01:00:00-05:00             1.0
        2024-03-10 03:00:00-04:00             2.0
        2024-03-10 04:00:00-04:00             3.0
        [3 rows x 1 columns]
        """
    )
    assert repr(df["close"]) == table(
        """
        2024-03-10 01:00:00-05:00    1.0
        2024-03-10 03:00:00-04:00    2.0
        2024-03-10 04:00:00-04:00    3.0
        Name: close, Length: 3, dtype: float64, index: datetime64[ns, America/New_York]
        """
    )
    assert repr(df.iloc[1]) == table(
        """
        close    2.0  float64
        Row: 2024-03-10 03:00:00-04:00, 1 columns
        """
    )


@pytest.mark.parametrize(
    "values, cells",
    [
        ([0.1 + 0.2, 1 / 3], ["0.300000", "0.333333"]),  # six decimals at most
        ([1.0, -2.0], ["1.0", "-2.0"]),
        ([1.5, math.inf, -math.inf], ["1.5", "inf", "-inf"]),
        ([1e-05, 1.0], ["1.0e-05", "1.0e+00"]),  # tiny values switch the column to exponents
        ([2.5e15, 1.0], ["2.5e+15", "1.0e+00"]),
    ],
)
def test_float_cells(values, cells):
    lines = repr(kd.DataFrame({"v": values})["v"])
    assert [l.split()[1] for l in lines.splitlines()[:-1]] == cells


@pytest.mark.parametrize(
    "stamps, cells",
    [
        (["2024-01-02", "2024-01-03"], ["2024-01-02", "2024-01-03"]),  # midnights: dates only
        (["2024-01-02T09:30", "2024-01-03"], ["2024-01-02 09:30:00", "2024-01-03 00:00:00"]),
        (["2024-01-02T09:30:00.25", "2024-01-03"], ["2024-01-02 09:30:00.250", "2024-01-03 00:00:00.000"]),
        (["1969-12-31T23:59:59.000001"], ["1969-12-31 23:59:59.000001"]),
    ],
)
def test_datetime_cells(stamps, cells):
    s = kd.to_datetime(np.array(stamps, dtype="datetime64[ns]"))
    lines = repr(s).splitlines()
    assert [l.split("    ", 1)[1].strip() for l in lines[:-1]] == cells
    assert lines[-1] == f"Length: {len(stamps)}, dtype: datetime64[ns]"


def test_series_and_row_tables(mixed):
    assert repr(mixed["volume"]) == table(
        """
        0    1
        1    2
        2    3
        Name: volume, Length: 3, dtype: int64
        """
    )
    long = kd.DataFrame({"x": list(range(11))})["x"]
    assert repr(long).splitlines()[5] == "...    ..."
    assert repr(mixed.iloc[2]) == table(
        """
        open      3.25  float64
        close      NaN  float64
        volume       3  int64
        flag      True  bool
        sym       c\\nd  object
        Row: 2, 5 columns
        """
    )


def test_wide_frame_elides_middle_columns_to_fit():
    df = kd.DataFrame({f"column_{i}": [1.5 * i, 2.0] for i in range(20)})
    lines = repr(df).splitlines()
    assert max(len(l) for l in lines[:-1]) <= 100
    head = lines[0].split()
    assert head[0] == "column_0" and head[-1] == "column_19" and "..." in head
    assert 4 <= len(head) < 20
    assert lines[-1] == "[2 rows x 20 columns]"
    # Narrower output keeps fewer columns; the first always stays.
    narrow = df.to_string(width=30).splitlines()
    assert max(len(l) for l in narrow[:-1]) <= 30 and narrow[0].split()[0] == "column_0"


def test_long_text_is_cut():
    df = kd.DataFrame({"s": ["x" * 60]})
    assert repr(df).splitlines()[2].endswith("x" * 37 + "...")


def test_html_has_same_cells_escaped(mixed):
    html = kd.DataFrame({"<b>": [1.5], "b": ["x&y"]})._repr_html_()
    assert "<th>&lt;b&gt;</th>" in html and "<td>x&amp;y</td>" in html and "<b>" not in html
    html = mixed._repr_html_()
    assert html.count("<tr>") == 5 and "<td>3.25</td>" in html and "<td>NaN</td>" in html
    assert "3 rows \u00d7 5 columns" in html


def test_stale_columns_are_marked(bars):
    df = kd.DataFrame(bars)
    df["ma:3"]
    assert "*" not in repr(df)
    df.append(df.iloc[-1])
    lines = repr(df).splitlines()
    assert lines[1].split()[-1] == "float64*"
    assert lines[-1].startswith("* stale")
    with pytest.raises(ValueError, match="fulfill"):
        df.describe()
    df.fulfill()
    assert "*" not in repr(df)
    assert df.describe()["ma:3"].to_list()[0] == len(df) - 2


def test_describe_matches_pandas(bars):
    bars["close"][[3, 9]] = nan
    bars["flag"] = bars["close"] > 100
    df = kd.DataFrame(bars)
    got = df.describe()
    want = pd.DataFrame({k: v for k, v in bars.items() if k != "flag"}).describe()
    assert got.columns == list(want.columns)
    assert got.index.tolist() == list(want.index)
    np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-12)
    one = kd.DataFrame({"x": [2.0, nan]}).describe()["x"].to_list()
    assert one[0] == 1.0 and one[1] == 2.0 and math.isnan(one[2]) and one[3:] == [2.0] * 5
    with pytest.raises(ValueError, match="no float64 or int64 column"):
        kd.DataFrame({"s": ["a"]}).describe()


def test_series_values_and_to_pandas():
    df = ny_frame()
    s = df["close"]
    np.testing.assert_array_equal(s.values, [1.0, 2.0, 3.0])
    p = s.to_pandas()
    assert isinstance(p, pd.Series) and p.name == "close"
    assert str(p.index.tz) == "America/New_York"
    assert p.index[1] == pd.Timestamp("2024-03-10 03:00", tz="America/New_York")
    assert p.tolist() == [1.0, 2.0, 3.0]
    unnamed = kd.to_datetime([0]).to_pandas()
    assert unnamed.name is None and unnamed.dtype == np.dtype("datetime64[ns]")
