"""Columns that borrow the memory they came in: Arrow arrays, immutable NumPy
arrays and unpickled buffers are read in place, a write through the frame
copies first and leaves the source as it was, and memory that its owner may
still change is copied on the way in. Whether a column borrows is seen from
the address its Arrow export hands out."""

import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as k

pa = pytest.importorskip("pyarrow")

N = 1000


def address(frame, name):
    """Where the frame keeps a column's values (its Arrow export is zero-copy)."""
    return pa.table(frame).column(name).chunk(0).buffers()[1].address


def read_only(a):
    a.flags.writeable = False
    return a


def arrow_source():
    t = np.datetime64("2024-01-02", "ns") + np.arange(N) * np.timedelta64(1, "m")
    return pa.table({
        "x": pa.array(np.arange(N, dtype=np.float64) + 0.5),
        "i": pa.array(np.arange(N, dtype=np.int64) * 3),
        "t": pa.array(t),
    })


# Every kind of write through the frame; each must copy a borrowed column.
WRITES = [
    ("iat", lambda df: df.iat.__setitem__((0, 0), -1.0)),
    ("loc", lambda df: df.loc.__setitem__(([1, 2], "x"), -2.0)),
    ("setitem", lambda df: df.__setitem__("x", df["x"] * 2)),
    ("append", lambda df: df.append(df.iloc[[0]])),
]


@pytest.mark.parametrize("name, write", WRITES, ids=[w[0] for w in WRITES])
def test_arrow_columns_are_borrowed_and_writes_leave_the_source_alone(name, write):
    table = arrow_source()
    before = table.to_pydict()
    df = k.from_arrow(table)
    for col in ("x", "i", "t"):
        assert address(df, col) == table.column(col).chunk(0).buffers()[1].address, col
    write(df)
    assert table.to_pydict() == before
    assert df["i"].to_list()[:3] == [0, 3, 6]
    if name != "append":
        assert df["x"].to_list()[:3] != [0.5, 1.5, 2.5]
    else:
        assert len(df) == N + 1 and df["x"].to_list()[-1] == 0.5


def test_a_borrowed_column_reads_and_exports_like_an_owned_one():
    table = arrow_source()
    df = k.from_arrow(table)
    want = np.arange(N, dtype=np.float64) + 0.5
    out = df["x"].to_numpy()
    assert np.array_equal(out, want) and np.array_equal(np.asarray(df["x"]), want)
    # NumPy exports are copies the caller may write.
    out[0] = 99.0
    assert df["x"].to_list()[0] == 0.5 and table.column("x")[0].as_py() == 0.5
    assert np.array_equal(df.to_numpy()[:, 0], want)
    assert df["ema:5@x"].to_list()[-1] == pytest.approx(pd.Series(want).ewm(span=5, adjust=False).mean().iloc[-1])
    assert df.to_pandas()["t"].iloc[-1] == pd.Timestamp("2024-01-02") + pd.Timedelta(minutes=N - 1)


def test_columns_outlive_the_arrow_table_they_borrow_from():
    df = k.from_arrow(arrow_source())  # the table is gone at once
    import gc

    gc.collect()
    assert df["x"].sum() == pytest.approx(float(np.sum(np.arange(N) + 0.5)))
    assert df["t"].to_list()[1] == np.datetime64("2024-01-02T00:01", "ns")


def test_several_batches_are_copied_into_one_column():
    table = pa.concat_tables([arrow_source(), arrow_source()])
    df = k.from_arrow(table)
    assert len(df) == 2 * N and df["i"].to_list()[N] == 0
    assert address(df, "x") not in (c.buffers()[1].address for c in table.column("x").chunks)


@pytest.mark.parametrize(
    "make, borrowed",
    [
        (lambda: read_only(np.arange(N, dtype=np.float64)), True),
        (lambda: np.frombuffer(np.arange(N, dtype=np.float64).tobytes()), True),
        (lambda: pa.array(np.arange(N, dtype=np.float64)).to_numpy(zero_copy_only=True), True),
        (lambda: np.arange(N, dtype=np.float64), False),  # writable: the user may change it
        (lambda: read_only(np.arange(N, dtype=np.float64)[:]), False),  # a read-only view of writable memory
        (lambda: read_only(np.arange(2 * N, dtype=np.float64)[::2] / 2 * 2)[: N], True),
        (lambda: read_only(np.arange(2 * N, dtype=np.float64))[::2][:N] / 2, False),  # a fresh writable result
        (lambda: np.frombuffer(b"\0" + np.arange(N, dtype=np.float64).tobytes(), offset=1), False),  # unaligned
        (lambda: read_only(np.arange(2 * N, dtype=np.float64))[::2], False),  # strided
    ],
)
def test_numpy_arrays_are_borrowed_only_when_nothing_can_change_them(make, borrowed):
    a = make()
    df = k.DataFrame({"x": a})
    assert df["x"].to_list() == a.tolist()
    assert (address(df, "x") == a.ctypes.data) is borrowed


def test_writable_sources_are_copied_so_later_changes_do_not_show():
    a = np.arange(N, dtype=np.float64)
    ro_view = read_only(a[:])
    df = k.DataFrame({"a": a, "v": ro_view})
    pdf = pd.DataFrame({"x": np.arange(N, dtype=np.float64), "i": np.arange(N)})
    from_pd = k.from_pandas(pdf)
    through_arrow = k.from_arrow(pdf)  # pandas' Arrow export is a view of its blocks
    a[0] = 42.0
    pdf.loc[0, "x"] = 42.0
    pdf.iloc[1, 1] = 42
    assert df["a"].to_list()[0] == 0.0 and df["v"].to_list()[0] == 0.0
    assert from_pd["x"].to_list()[0] == 0.0 and from_pd["i"].to_list()[1] == 1
    assert through_arrow["x"].to_list()[0] == 0.0 and through_arrow["i"].to_list()[1] == 1


def test_writes_to_a_frame_borrowing_numpy_memory_leave_the_array_alone():
    x = read_only(np.arange(N, dtype=np.float64))
    t = read_only(np.datetime64("2024-01-02", "ns") + np.arange(N) * np.timedelta64(1, "s"))
    df = k.DataFrame({"x": x, "t": t})
    assert address(df, "x") == x.ctypes.data and address(df, "t") == t.ctypes.data
    for _, write in WRITES:
        write(df)
    assert np.array_equal(x, np.arange(N, dtype=np.float64))
    assert df["x"].to_list()[:3] == [-2.0, -4.0, -4.0]  # iat and loc, then doubled


def oob_round_trip(df):
    bufs = []
    data = pickle.dumps(df, protocol=5, buffer_callback=bufs.append)
    return pickle.loads(data, buffers=bufs), bufs


def test_unpickling_out_of_band_borrows_the_buffers_and_copies_before_a_write():
    src = k.DataFrame({"x": np.arange(N, dtype=np.float64), "i": np.arange(N, dtype=np.int64)})
    # Buffers that are not the source's own storage, as from another process.
    bufs = []
    data = pickle.dumps(src, protocol=5, buffer_callback=bufs.append)
    mine = [bytearray(b.raw()) for b in bufs]
    back = pickle.loads(data, buffers=mine)
    assert address(back, "x") == np.frombuffer(mine[0]).ctypes.data
    back.iat[0, 0] = -1.0
    back.append(back.iloc[[1]])
    assert np.frombuffer(mine[0])[0] == 0.0 and len(mine[0]) == 8 * N
    assert back["x"].to_list()[:2] == [-1.0, 1.0] and back.equals(back)
    # Held buffers cannot be resized under the columns that borrow them.
    back2 = pickle.loads(data, buffers=mine)
    with pytest.raises(BufferError):
        mine[1].extend(b"\0" * 8)
    del back2


def test_unaligned_and_in_band_buffers_read_the_same_values():
    src = k.DataFrame({"x": np.arange(N, dtype=np.float64) / 3, "f": np.arange(N) % 3 == 0})
    bufs = []
    data = pickle.dumps(src, protocol=5, buffer_callback=bufs.append)
    shifted = []
    for b in bufs:
        raw = bytearray(b"\0") + bytearray(b.raw())
        shifted.append(memoryview(raw)[1:])
    assert pickle.loads(data, buffers=shifted).equals(src)
    for protocol in (2, 4, 5):
        back = pickle.loads(pickle.dumps(src, protocol=protocol))
        assert back.equals(src)
        back.iat[0, 0] = 5.0
        assert src["x"].to_list()[0] == 0.0


@pytest.mark.parametrize("daemon", [False, True])
def test_interpreter_exit_with_borrowed_columns_alive(daemon):
    script = textwrap.dedent(
        """
        import pickle, sys, threading
        import numpy as np, pyarrow as pa
        import kadmo_rs as k

        def table():
            return pa.table({"x": pa.array(np.arange(100_000, dtype=np.float64))})

        a = np.arange(100_000, dtype=np.float64)
        a.flags.writeable = False
        keep = [k.from_arrow(table()), k.DataFrame({"a": a})]
        bufs = []
        data = pickle.dumps(keep[1], protocol=5, buffer_callback=bufs.append)
        keep.append(pickle.loads(data, buffers=[bytearray(b.raw()) for b in bufs]))
        keep.append(pickle.loads(pickle.dumps(keep[0], protocol=5)))
        series = keep[0]["x"]
        cycle = [k.from_arrow(table())]
        cycle.append(cycle)  # collected while the interpreter finalizes

        # The last reference dropped on another thread.
        frames = [k.from_arrow(table()) for _ in range(4)]
        t = threading.Thread(target=lambda fs: fs.clear(), args=(frames,))
        t.start(); t.join()
        # A universe evaluates borrowed frames on native threads.
        u = k.Universe({"A": k.from_arrow(pa.table({"close": pa.array(np.linspace(1, 2, 5000))}))})
        u.compute(["ema:5"], threads=2)

        if sys.argv[1] == "1":
            # A thread still holding a borrowed frame when the interpreter exits.
            hold = threading.Event()
            threading.Thread(target=lambda f: hold.wait(), args=(k.from_arrow(table()),), daemon=True).start()
        print("ok")
        """
    )
    r = subprocess.run([sys.executable, "-c", script, str(int(daemon))], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
    # A daemon thread's objects are never freed, which the binding reports.
    if not daemon:
        assert r.stderr == ""


def test_read_parquet_reads_row_groups_directories_and_refuses_missing_columns(tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    x = np.arange(10, dtype=np.float64) / 4
    pq.write_table(pa.table({"x": x, "i": np.arange(10)}), tmp_path / "groups.parquet", row_group_size=3)
    df = k.read_parquet(tmp_path / "groups.parquet")
    assert df["x"].to_list() == x.tolist() and df["i"].to_list() == list(range(10))
    assert k.read_parquet(tmp_path / "groups.parquet", columns=["i"]).columns == ["i"]
    with pytest.raises(pa.ArrowInvalid):
        k.read_parquet(tmp_path / "groups.parquet", columns=["nope"])
    part = tmp_path / "dataset"
    part.mkdir()
    pq.write_table(pa.table({"x": x[:4]}), part / "a.parquet")
    assert sorted(k.read_parquet(part)["x"].to_list()) == x[:4].tolist()
