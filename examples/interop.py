"""One frame through pickle, pyarrow, polars and Parquet and back, unchanged."""

import os
import pickle
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bars import generate_bars  # noqa: E402

import kadmo_rs as kd  # noqa: E402

b = generate_bars(n=500, seed=7, start="2024-03-29 14:30:00")
df = kd.DataFrame(b).set_index("time").tz_convert("America/New_York")
for d in ("ema:20", "rsi:14", "macd.signal"):
    df[d]
print(df, "zone:", df.tz)


def same(a: kd.DataFrame, b: kd.DataFrame) -> bool:
    """Equal columns, dtypes, index and zone; values bit for bit (NaN included)."""
    if a.columns != b.columns or a.dtypes != b.dtypes or a.tz != b.tz:
        return False
    if not np.array_equal(a.index, b.index):
        return False
    return all(np.array_equal(a.get_column(c).to_numpy(), b.get_column(c).to_numpy(), equal_nan=True)
               for c in a.columns)


# pickle: everything comes along, the cached indicators keep updating.
back = pickle.loads(pickle.dumps(df, protocol=5))
print("pickle round trip unchanged:", same(back, df))

# pyarrow: the export shares the float columns, the index is the first column.
import pyarrow as pa  # type: ignore[import-untyped]  # noqa: E402

table = pa.table(df)
print(table.schema.field(0), "|", table.num_rows, "rows")
print("pyarrow round trip unchanged:", same(kd.from_arrow(table), df))

# polars reads the same export; polars drops schema metadata, so the index
# column is named on the way back.
try:
    import polars as pl

    p = pl.from_arrow(table)
    assert isinstance(p, pl.DataFrame)
    print(p.select(["time", "close", "ema:20"]).tail(3))
    print("polars round trip unchanged:", same(kd.from_arrow(p, index="time"), df))
except ImportError:
    print("polars is not installed: pip install kadmo[polars]")

# Parquet, through pyarrow: the zoned index round-trips with its zone.
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "bars.parquet")
    df.to_parquet(path)
    print("parquet round trip unchanged:", same(kd.read_parquet(path), df))

# A frame is also a NumPy array source.
print("np.asarray(df).shape:", np.asarray(df).shape)
