"""CSV writing that loses nothing: zone offsets, fractions of a second, NaT,
index names, separators and na_rep, printf's %g, files replaced whole, wide
hinted reads and interrupts. pandas and Python's printf are the oracles."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pandas as pd
import pytest

import kadmo_rs as k

NS = 1_000_000_000
NAT = np.iinfo(np.int64).min


def frame_at(ns, tz=None, **cols):
    """A frame over a datetime index "time" of these UTC instants (ns)."""
    df = k.DataFrame({"time": np.asarray(ns, dtype=np.int64).view("datetime64[ns]"), **cols}).set_index("time")
    return df.tz_convert(tz) if tz else df


def index_ns(df):
    return np.asarray(df.index).view(np.int64)


def pandas_frame(ns, tz, **cols):
    idx = pd.DatetimeIndex(np.asarray(ns, dtype=np.int64).view("datetime64[ns]"), name="time").tz_localize("UTC")
    return pd.DataFrame(cols, index=idx.tz_convert(tz) if tz else idx.tz_localize(None))


# ---------------------------------------------------------------- zones, fractions, NaT

# 2024-11-03 01:30 happens twice in New York: 05:30 UTC (EDT) and 06:30 UTC (EST).
FOLD = 1_730_611_800 * NS


@pytest.mark.parametrize(
    "ns, tz",
    [
        ([FOLD, FOLD + 3600 * NS, FOLD + 7200 * NS], "America/New_York"),
        ([FOLD + 250_000_000, FOLD + 750_000_000, FOLD + 1], "Asia/Kolkata"),
        ([FOLD, FOLD + 1_500_000_000], None),  # naive (UTC): no offset
    ],
)
def test_index_labels_are_written_as_pandas_writes_them(ns, tz):
    v = [1.5] * len(ns)
    ours = frame_at(ns, tz, v=v).to_csv()
    theirs = pandas_frame(ns, tz, v=v).to_csv()
    # pandas pads every fraction to one width; ours are the shortest exact ones.
    assert ours.splitlines()[0] == theirs.splitlines()[0] == "time,v"
    for a, b in zip(ours.splitlines()[1:], theirs.splitlines()[1:]):
        assert pd.Timestamp(a.split(",")[0]) == pd.Timestamp(b.split(",")[0])
        if "." not in b:
            assert a == b


def test_fold_hours_come_back_apart(tmp_path):
    df = frame_at([FOLD, FOLD + 3600 * NS], "America/New_York", v=[1.0, 2.0])
    path = str(tmp_path / "fold.csv")
    df.to_csv(path)
    assert open(path).read().splitlines()[1:] == ["2024-11-03 01:30:00-04:00,1.0", "2024-11-03 01:30:00-05:00,2.0"]
    back = k.read_csv(path, index_col="time", tz="America/New_York")
    np.testing.assert_array_equal(index_ns(back), [FOLD, FOLD + 3600 * NS])
    assert back.tz == "America/New_York"


def test_fractions_and_nat_round_trip(tmp_path):
    t = 1_609_752_600 * NS  # 2021-01-04 09:30:00 UTC
    labels = [t + 250_000_000, t + 750_000_000, t + 1, NAT]
    cells = np.array([t + 123_456_789, NAT, t - 500_000_000, t], dtype=np.int64)
    df = frame_at(labels, "America/New_York", c=cells.view("datetime64[ns]"), v=[1.0, 2.0, 3.0, 4.0])
    path = str(tmp_path / "frac.csv")
    df.to_csv(path, na_rep="NaT")
    assert open(path).read() == (
        "time,c,v\n"
        "2021-01-04 04:30:00.25-05:00,2021-01-04 09:30:00.123456789,1.0\n"
        "2021-01-04 04:30:00.75-05:00,NaT,2.0\n"
        "2021-01-04 04:30:00.000000001-05:00,2021-01-04 09:29:59.5,3.0\n"
        "NaT,2021-01-04 09:30:00,4.0\n"
    )
    for na_rep in ["NaT", ""]:
        df.to_csv(path, na_rep=na_rep)
        back = k.read_csv(path, index_col="time", tz="America/New_York", parse_dates=["c"])
        np.testing.assert_array_equal(index_ns(back), labels)
        np.testing.assert_array_equal(back.get_column("c").to_numpy().view(np.int64), cells)
        # pandas reads the same instants from the file.
        theirs = pd.read_csv(path, keep_default_na=True)
        np.testing.assert_array_equal(pd.to_datetime(theirs["c"], format="ISO8601").to_numpy().view(np.int64), cells)


# ---------------------------------------------------------------- index names


def test_index_name_travels_through_csv_and_pandas(tmp_path):
    src = k.DataFrame({"time": np.array([5, 6], dtype=np.int64), "v": [1.0, 2.0]})
    df = src.set_index("time")
    assert df.index_name == "time"
    assert df.to_csv() == "time,v\n5,1.0\n6,2.0\n"
    assert df.to_pandas().index.name == "time"
    assert df.reset_index().columns == ["time", "v"]
    path = str(tmp_path / "named.csv")
    df.to_csv(path)
    back = k.read_csv(path, index_col="time")
    assert back.index_name == "time"
    assert k.read_csv(path, index_col=0).index_name == "time"
    np.testing.assert_array_equal(back.index, [5, 6])
    # An unnamed index keeps the header and column "index".
    plain = k.DataFrame({"v": [1.0]})
    assert plain.index_name is None
    assert plain.to_csv() == "index,v\n0,1.0\n"
    assert plain.reset_index().columns == ["index", "v"]
    assert plain.to_pandas().index.name is None
    # The name can be set and cleared.
    df.index_name = "when"
    assert df.to_pandas().index.name == "when"
    df.index_name = None
    assert df.to_csv().startswith("index,")


@pytest.mark.parametrize(
    "transform",
    [
        lambda d: d.head(2),
        lambda d: d.tail(2),
        lambda d: d.iloc[[0, 2]],
        lambda d: d.iloc[1:],
        lambda d: d.iloc[:, [0]],
        lambda d: d.loc["1970-01-01 00:01:00":],
        lambda d: d[["v"]],
        lambda d: d[d["v"] > 1.5],
        lambda d: d.copy(),
        lambda d: k.DataFrame(d),
        lambda d: d.sort_index(ascending=False),
        lambda d: d.dropna(),
        lambda d: d.fillna(0.0),
        lambda d: d.isna(),
        lambda d: d.notna(),
        lambda d: d.rename(columns={"v": "w"}),
        lambda d: d.drop(["w"], axis=1),
        lambda d: d.drop(["1970-01-01 00:00:00"]),
        lambda d: d.astype({"w": "float64"}),
        lambda d: d.tz_convert("Asia/Tokyo"),
        lambda d: d.tz_localize("Asia/Tokyo"),
        lambda d: d > 1.0,
        lambda d: d == d,
    ],
)
def test_transforms_that_keep_the_index_keep_its_name(transform):
    df = frame_at(np.arange(3, dtype=np.int64) * 60 * NS, v=[1.0, 2.0, np.nan], w=[1, 2, 3])
    assert df.index_name == "time"
    assert transform(df).index_name == "time"


def test_append_keeps_the_receivers_name():
    a = frame_at([0], v=[1.0])
    b = frame_at([60 * NS], v=[2.0])
    b.index_name = "other"
    a.append(b)
    assert a.index_name == "time" and len(a) == 2


# ---------------------------------------------------------------- separators and na_rep


@pytest.mark.parametrize("sep", ["", ";;", "; ", '"', "\n", "\r", "é"])
def test_separators_that_would_not_read_back_are_refused(sep):
    df = k.DataFrame({"v": [1.0]})
    with pytest.raises(ValueError, match="^sep must be a single-byte character other than a double quote, CR or LF$"):
        df.to_csv(sep=sep)


@pytest.mark.parametrize("na_rep", ["", "a,b", 'say "x"', "two\nlines", "\r", ";", "NA"])
@pytest.mark.parametrize("index", [True, False])
def test_any_na_rep_reads_back_with_the_same_shape(tmp_path, na_rep, index):
    df = k.DataFrame({"x": [np.nan, 1.5, np.nan]})
    path = str(tmp_path / "na.csv")
    df.to_csv(path, na_rep=na_rep, index=index)
    back = k.read_csv(path, na_values=[na_rep])
    assert back.shape == (3, 2 if index else 1)
    np.testing.assert_array_equal(back.get_column("x").to_numpy(), [np.nan, 1.5, np.nan])
    assert pd.read_csv(path, keep_default_na=False).shape == back.shape  # pandas agrees on the shape


# ---------------------------------------------------------------- float_format %g


def test_g_formats_as_printf_and_17_digits_round_trip(tmp_path):
    rng = random.Random(11)
    xs = [rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30) for _ in range(2000)] + [1.2345e-20, 0.1, 1e16, -0.0]
    df = k.DataFrame({"x": np.array(xs)})
    text = df.to_csv(index=False, header=False, float_format="%.17g")
    assert text.splitlines() == ["%.17g" % x for x in xs]
    path = str(tmp_path / "g.csv")
    df.to_csv(path, index=False, float_format="%.17g")
    back = k.read_csv(path).get_column("x").to_numpy()
    np.testing.assert_array_equal(back.view(np.int64), np.array(xs).view(np.int64))
    for fmt in ["%g", "%.3g", "%.0g", "%.10g"]:
        assert df.to_csv(index=False, header=False, float_format=fmt).splitlines() == [fmt % x for x in xs]


# ---------------------------------------------------------------- files replaced whole


def test_read_only_directory_leaves_the_file_untouched():
    # A writable file in a directory where no temporary file can be made. Root
    # ignores permission bits, so the child gives up root (after its imports)
    # before writing; a file size limit makes any write to the target fail
    # half way, which would leave it cut short.
    base = tempfile.mkdtemp(dir="/tmp")
    try:
        os.chmod(base, 0o755)
        d = os.path.join(base, "ro")
        os.mkdir(d)
        target = os.path.join(d, "out.csv")
        with open(target, "w") as f:
            f.write("old content\n")
        os.chmod(target, 0o666)
        os.chmod(d, 0o555)
        code = f"""
            import os, resource, signal
            import numpy as np, kadmo_rs as k
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8, 8))
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            try:
                k.DataFrame({{"v": np.arange(100.0)}}).to_csv({target!r})
                print("written")
            except ValueError as e:
                print("ValueError:", e)
        """
        out = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=60,
            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
        )
        assert out.returncode == 0, out.stderr
        assert out.stdout.startswith("ValueError: Permission denied"), out.stdout
        assert "left unchanged" in out.stdout
        with open(target) as f:
            assert f.read() == "old content\n"
        assert os.listdir(d) == ["out.csv"]
    finally:
        if os.path.isdir(os.path.join(base, "ro")):
            os.chmod(os.path.join(base, "ro"), 0o755)
        shutil.rmtree(base)


# ---------------------------------------------------------------- wide hinted reads


@pytest.mark.parametrize("hint", [dict(parse_dates=["time"]), dict(index_col="time", tz="America/New_York")])
def test_wide_file_with_a_datetime_hint(tmp_path, hint):
    w = 40_000
    path = tmp_path / "wide.csv"
    names = ["time"] + [f"c{i}" for i in range(w)]
    rows = [["2024-01-02 09:30:00"] + [str(i + r) for i in range(w)] for r in range(2)]
    path.write_text("\n".join(",".join(r) for r in [names] + rows) + "\n")
    df = k.read_csv(str(path), **hint)
    t = pd.Timestamp("2024-01-02 09:30:00", tz="UTC" if "parse_dates" in hint else "America/New_York")
    if "parse_dates" in hint:
        assert df.shape == (2, w + 1)
        assert df.get_column("time").to_numpy().view(np.int64)[0] == t.value
    else:
        assert df.shape == (2, w) and df.index_name == "time"
        assert index_ns(df)[1] == t.value
    np.testing.assert_array_equal(df.get_column(f"c{w - 1}").to_numpy(), [w - 1, w])


# ---------------------------------------------------------------- interrupts

INTERRUPTED = """
    import os, sys, threading, time
    import numpy as np, kadmo_rs as k
    fifo = sys.argv[1]
    ticks = []
    def tick():
        while not ticks or ticks[-1] is not None:
            ticks.append(1)
            time.sleep(0.01)
    threading.Thread(target=tick, daemon=True).start()
    print("ready", flush=True)
    try:
        {call}
        print("returned")
    except KeyboardInterrupt:
        n = len(ticks)
        ticks.append(None)
        print("KeyboardInterrupt", n > 5)
"""


@pytest.mark.parametrize(
    "call",
    [
        "k.read_csv(fifo)",
        "k.read_csv(fifo, index_col='t', tz='UTC')",
        "k.DataFrame({'v': [1.0]}).to_csv(fifo)",
    ],
)
def test_ctrl_c_ends_a_wait_on_a_pipe(tmp_path, call):
    # Nobody opens the other end of the pipe: the call waits until SIGINT,
    # and other threads keep running meanwhile.
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(INTERRUPTED.format(call=call)), fifo],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    try:
        assert child.stdout.readline() == "ready\n"
        import time

        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out == "KeyboardInterrupt True\n", err


def test_a_pipe_with_a_late_writer_is_read_whole(tmp_path):
    import threading
    import time

    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)

    def writer():
        time.sleep(0.2)
        with open(fifo, "w") as f:
            f.write("t,v\n2024-01-02 09:30:00.5,1\n,2\n")

    th = threading.Thread(target=writer)
    th.start()
    df = k.read_csv(fifo, index_col="t", tz="UTC")
    th.join()
    t = pd.Timestamp("2024-01-02 09:30:00.5").value
    np.testing.assert_array_equal(index_ns(df), [t, NAT])
