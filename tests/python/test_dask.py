"""kadmo.dask on a real local cluster of two worker processes."""

import numpy as np
import pytest

import kadmo_rs as kd

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")
kdask = pytest.importorskip("kadmo.dask")

DIRECTIVES = ["ema:20", "rsi:14", "macd.signal", "atr:14", "obv", "close > ma:10"]


def long_table(symbols, n, seed=11):
    """Bars of every symbol interleaved in time order, as a long pandas table."""
    rng = np.random.default_rng(seed)
    t0 = np.datetime64("2024-01-02T14:30:00", "ns")
    rows = []
    for i in range(n):
        close = 100 + rng.normal(0, 1, len(symbols)).cumsum() * 0.1 + i * 0.01
        rows.append(
            pd.DataFrame(
                {
                    "symbol": symbols,
                    "time": np.full(len(symbols), t0 + np.timedelta64(i, "m")),
                    "open": close + rng.normal(0, 0.2, len(symbols)),
                    "high": close + 1 + rng.random(len(symbols)),
                    "low": close - 1 - rng.random(len(symbols)),
                    "close": close,
                    "volume": rng.integers(100, 1000, len(symbols)).astype(np.float64),
                }
            )
        )
    return pd.concat(rows, ignore_index=True)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as c:
        yield c


def test_dask_result_equals_one_process_universe(tmp_path, client):
    symbols = [f"S{i:03d}" for i in range(200)]
    table = long_table(symbols, 60)
    # Several Parquet partitions, each holding a slice of time for every symbol:
    # a per-partition computation would restart every warm-up.
    for k, part in enumerate(np.array_split(np.arange(len(table)), 4)):
        table.iloc[part].to_parquet(tmp_path / f"part-{k}.parquet")
    ddf = dd.read_parquet(str(tmp_path))
    assert ddf.npartitions >= 4

    out = kdask.compute(ddf, DIRECTIVES, by="symbol", index="time").compute()

    u = kd.Universe.from_long(kd.from_pandas(table), by="symbol", index="time")
    u.compute(DIRECTIVES)
    assert len(out) == len(table)
    assert list(out.columns) == list(table.columns) + DIRECTIVES
    for s in symbols:
        rows = out[out["symbol"] == s].sort_values("time")
        np.testing.assert_array_equal(rows["close"].to_numpy(), table[table["symbol"] == s]["close"].to_numpy())
        for d in DIRECTIVES:
            got = rows[d].to_numpy()
            want = u[s][d].to_numpy()
            assert got.dtype == want.dtype, d
            if got.dtype == np.float64:
                np.testing.assert_array_equal(got.view(np.int64), want.view(np.int64), err_msg=f"{s} {d}")
            else:
                np.testing.assert_array_equal(got, want, err_msg=f"{s} {d}")


def test_dask_failure_is_the_kadmo_error(client):
    table = long_table(["A", "B"], 10).drop(columns=["volume"])
    ddf = dd.from_pandas(table, npartitions=2)
    with pytest.raises(kd.DirectiveValueError, match="volume"):
        kdask.compute(ddf, "obv").compute()
    with pytest.raises(KeyError):
        kdask.compute(ddf, "ema:3", by="ticker")
