"""Interop speed against pandas in the same run: Arrow export, imports from
polars, pandas and NumPy, pickle round trips and Parquet. Imports of immutable
memory (Arrow arrays, read-only arrays, unpickled buffers) borrow it: flat in
the row count.

Run with the extension on the path:  PYTHONPATH=build/dev/python python bench/bench_interop.py [rows]
Prints times and ratios measured in this run; nothing is asserted.
"""

import os
import pickle
import sys
import tempfile

import numpy as np
import pandas as pd
import pyarrow as pa

import kadmo_rs as kd
from common import best, fmt, report

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
COLS = ["open", "high", "low", "close", "volume"]


def data(rows):
    rng = np.random.default_rng(3)
    return {c: rng.random(rows) for c in COLS}


def pickle_round(obj):
    return pickle.loads(pickle.dumps(obj, protocol=5))


def pickle_oob(obj):
    bufs = []
    s = pickle.dumps(obj, protocol=5, buffer_callback=bufs.append)
    return pickle.loads(s, buffers=bufs)


def main():
    cols = data(ROWS)
    df = kd.DataFrame(cols)
    pdf = pd.DataFrame(cols)
    print(f"{ROWS} rows x {len(COLS)} float64 columns")

    # Arrow export: shares the buffers, so flat in the row count.
    small = kd.DataFrame(data(1000))
    t_big = best(lambda: pa.table(df), repeat=20)
    t_small = best(lambda: pa.table(small), repeat=20)
    print(f"{'pyarrow.table(df)':<48} {fmt(t_big)} at {ROWS} rows, {fmt(t_small)} at 1000 rows (target < 50 us, flat)")
    report("pyarrow.table(df) vs pyarrow.table(pandas df)", t_big, best(lambda: pa.table(pdf), repeat=5),
           "pandas")

    base = best(lambda: pd.DataFrame(cols), repeat=5)
    try:
        import polars as pl

        pldf = pl.DataFrame(cols)
        report("kd.from_arrow(polars df)", best(lambda: kd.from_arrow(pldf), repeat=5), base,
               "pd.DataFrame(dict)", target=1.0)
    except ImportError:
        print("polars not installed: from_arrow(polars) skipped")
    report("kd.from_pandas(pdf)", best(lambda: kd.from_pandas(pdf), repeat=5), base, "pd.DataFrame(dict)",
           target=1.0)
    # Writable arrays are copied once; read-only ones that own their memory are borrowed (flat in n).
    report("kd.DataFrame(dict of arrays)", best(lambda: kd.DataFrame(cols), repeat=5), base, "pd.DataFrame(dict)",
           target=1.0)
    frozen = {c: v.copy() for c, v in cols.items()}
    for v in frozen.values():
        v.flags.writeable = False
    report("kd.DataFrame(dict of read-only arrays)", best(lambda: kd.DataFrame(frozen), repeat=5), base,
           "pd.DataFrame(dict)", target=1.0)
    table = pa.table(cols)
    report("kd.from_arrow(pyarrow table)", best(lambda: kd.from_arrow(table), repeat=5),
           best(lambda: table.to_pandas(), repeat=5), "table.to_pandas()")

    report("pickle round trip, protocol 5", best(lambda: pickle_round(df), repeat=5),
           best(lambda: pickle_round(pdf), repeat=5), "pandas", target=1.0)
    oob_big = best(lambda: pickle_oob(df), repeat=5)
    report("pickle round trip, out-of-band buffers", oob_big, best(lambda: pickle_oob(pdf), repeat=5), "pandas",
           target=1.0)
    dumps_big = best(lambda: pickle.dumps(df, protocol=5, buffer_callback=list().append), repeat=20)
    dumps_small = best(lambda: pickle.dumps(small, protocol=5, buffer_callback=list().append), repeat=20)
    print(f"{'pickle.dumps out-of-band (no copy)':<48} {fmt(dumps_big)} at {ROWS} rows, {fmt(dumps_small)} at 1000 "
          "rows (flat)")

    with tempfile.TemporaryDirectory() as d:
        ours, theirs = os.path.join(d, "k.parquet"), os.path.join(d, "p.parquet")
        report("df.to_parquet", best(lambda: df.to_parquet(ours), repeat=3),
               best(lambda: pdf.to_parquet(theirs, engine="pyarrow"), repeat=3), "pandas", target=1.1)
        report("kd.read_parquet", best(lambda: kd.read_parquet(ours), repeat=3),
               best(lambda: pd.read_parquet(theirs, engine="pyarrow"), repeat=3), "pandas", target=1.1)


if __name__ == "__main__":
    main()
