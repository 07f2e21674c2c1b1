"""Pickle and copy: everything a frame carries survives, live frames keep
going after a round trip through another process, and damaged payloads are
refused with a ValueError."""

import copy
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kadmo_rs as k
from kadmo_test_helpers import bar_walk

PROTOCOLS = [2, 3, 4, 5]
# Cached directive columns with a saved state, and windowed ones without.
DIRECTIVES = ["ema:5", "macd.signal", "rsi:6", "sar", "adx:5", "kdj.k", "ht_dcperiod", "ma:4", "boll.upper:6"]


def make_bars(n, seed):
    rng = np.random.default_rng(seed)
    walk = bar_walk(rng, n)
    volume = rng.integers(1, 1000, n).astype(np.int64)
    t = np.datetime64("2024-03-29T22:00", "ns") + np.arange(n) * np.timedelta64(7, "m")
    return {"t": t, **walk, "volume": volume}


def dated(bars, lo, hi, tz="Europe/Berlin"):
    df = k.DataFrame({name: v[lo:hi] for name, v in bars.items()}).set_index("t")
    return df.tz_convert(tz) if tz else df


def snapshot(df):
    """Every observable value of a frame, bits included."""
    out = {"columns": df.columns, "dtypes": df.dtypes, "tz": df.tz, "index": df.index.view("int64").tolist()
           if df.index.dtype.kind == "M" else df.index.tolist()}
    for c in df.columns:
        v = df.get_column(c).to_numpy()
        out[c] = v.view(np.int64).tolist() if v.dtype == np.float64 else v.tolist()
    return out


def rich_frame():
    bars = make_bars(40, 3)
    df = dated(bars, 0, 40)
    df["flag"] = list(df["close"].to_numpy() > 100)
    df["name"] = [f"bar{i}" for i in range(40)]
    df["when"] = bars["t"][:40]
    for d in DIRECTIVES:
        df[d]
    df.alias("c", "close")
    df.alias("fast", "ema:5")
    return df


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_round_trip_keeps_columns_index_aliases_and_cache(protocol):
    df = rich_frame()
    back = pickle.loads(pickle.dumps(df, protocol=protocol))
    assert snapshot(back) == snapshot(df)
    assert back.tz == "Europe/Berlin"
    assert back["c"].to_list() == df["close"].to_list()
    assert back["fast"].to_list()[-1] == df["ema:5"].to_list()[-1]
    # Equal frames give equal payloads: nothing in the state is lost or
    # added by a round trip.
    assert pickle.dumps(back, protocol=protocol) == pickle.dumps(df, protocol=protocol)


def test_index_name_survives():
    pd = pytest.importorskip("pandas")
    pa = pytest.importorskip("pyarrow")
    idx = pd.DatetimeIndex(["2024-01-01", "2024-01-02"], name="when").tz_localize("Asia/Tokyo")
    df = k.from_pandas(pd.DataFrame({"x": [1.0, 2.0]}, index=idx))
    for protocol in PROTOCOLS:
        back = pickle.loads(pickle.dumps(df, protocol=protocol))
        assert pa.table(back).schema.names == ["when", "x"] and back.tz == "Asia/Tokyo"
    assert pa.table(copy.deepcopy(df)).schema.names == ["when", "x"]


def test_out_of_band_buffers_leave_the_stream_small_and_share_storage():
    n = 200_000
    df = k.DataFrame({"a": np.arange(n, dtype=np.float64), "b": np.arange(n, dtype=np.int64)})
    bufs = []
    data = pickle.dumps(df, protocol=5, buffer_callback=bufs.append)
    assert len(data) < 1000 and len(bufs) == 2
    raw = bufs[0].raw()
    assert raw.readonly and raw.nbytes == 8 * n
    assert np.array_equal(np.frombuffer(raw, dtype=np.float64), np.arange(n, dtype=np.float64))
    # The buffer is the column's storage: a later write copies the column
    # (copy-on-write) instead of changing what was handed out.
    df["a"] = np.zeros(n)
    assert np.frombuffer(raw, dtype=np.float64)[-1] == n - 1
    back = pickle.loads(data, buffers=bufs)
    assert back["a"].to_list()[-1] == n - 1 and back["b"].dtype == "int64"


def test_copy_shares_until_written_and_deepcopy_is_independent():
    df = rich_frame()
    before = snapshot(df)
    shallow, deep = copy.copy(df), copy.deepcopy(df)
    assert snapshot(shallow) == before and snapshot(deep) == before
    shallow["close"] = np.zeros(len(df))
    deep.append(deep.iloc[-1])
    assert snapshot(df) == before
    s = df["close"]
    assert copy.deepcopy(s).to_list() == s.to_list() and copy.copy(s).name == "close"
    r = df.iloc[-1]
    assert copy.deepcopy(r).to_dict() == r.to_dict()


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_series_row_timestamp_and_time_frame(protocol):
    df = rich_frame()
    s = pickle.loads(pickle.dumps(df["name"], protocol=protocol))
    assert s.name == "name" and s.to_list() == df["name"].to_list()
    assert s.index.tolist() == df.index.tolist()
    unnamed = pickle.loads(pickle.dumps(df["close"] * 2, protocol=protocol))
    assert unnamed.to_list() == (df["close"] * 2).to_list()
    r = pickle.loads(pickle.dumps(df.iloc[-1], protocol=protocol))
    assert r.to_dict() == df.iloc[-1].to_dict() and r.name == df.iloc[-1].name
    for ts in (k.Timestamp("2024-03-31 01:30:00", tz="UTC"), k.Timestamp("2024-10-27 02:30:00", tz="Europe/Berlin"),
               k.Timestamp(-1, tz="+05:30")):
        back = pickle.loads(pickle.dumps(ts, protocol=protocol))
        assert (back.value, back.tz, repr(back)) == (ts.value, ts.tz, repr(ts))
    assert pickle.loads(pickle.dumps(k.TimeFrame.m15, protocol=protocol)) is k.TimeFrame.m15


# ---- the live guarantee, across processes ----

CHILD = textwrap.dedent(
    """
    import pickle, sys
    cases = pickle.load(sys.stdin.buffer)
    out = []
    for payload, rest, steps, reads in cases:
        df = pickle.loads(payload)
        for chunk in rest:
            df.append(chunk)
            for d in reads:
                df[d]
        out.append(pickle.dumps(df, protocol=5))
    sys.stdout.buffer.write(pickle.dumps(out))
    """
)


def live_cases(tf_aware):
    """(payload, appended chunks, reads) per case, with the frame that was never pickled."""
    rng = np.random.default_rng(11 if tf_aware else 5)
    cases, expected = [], []
    for _ in range(6):
        n = 150
        bars = make_bars(n, int(rng.integers(1 << 30)))
        cut = int(rng.integers(40, 120))
        reads = list(rng.choice(DIRECTIVES, size=4, replace=False))
        if tf_aware:
            # Hourly bars from 7-minute ones: the cut lands inside an hour.
            df = k.DataFrame(dated(bars, 0, 1), time_frame="1h")
            df.append(dated(bars, 1, cut))
        else:
            df = dated(bars, 0, cut)
        for d in reads:
            df[d]
        payload = pickle.dumps(df, protocol=int(rng.integers(2, 6)))
        bounds = sorted({cut, n, *rng.integers(cut, n, size=5).tolist()})
        chunks = [dated(bars, a, b) for a, b in zip(bounds, bounds[1:]) if b > a]
        for c in chunks:
            df.append(c)
            for d in reads:
                df[d]
        cases.append((payload, chunks, None, reads))
        expected.append(df)
    return cases, expected


@pytest.mark.parametrize("tf_aware", [False, True])
def test_unpickled_in_a_fresh_process_then_appended_equals_the_original(tf_aware):
    cases, expected = live_cases(tf_aware)
    proc = subprocess.run([sys.executable, "-c", CHILD], input=pickle.dumps(cases), capture_output=True, check=False)
    assert proc.returncode == 0, proc.stderr.decode()
    got = [pickle.loads(p) for p in pickle.loads(proc.stdout)]
    for g, want in zip(got, expected):
        assert snapshot(g) == snapshot(want)
        # Saved states, rows cursors, pending bars: the whole state agrees.
        assert pickle.dumps(g, protocol=5) == pickle.dumps(want, protocol=5)


def test_tf_aware_frame_keeps_folding_into_its_forming_period():
    bars = make_bars(20, 1)
    df = k.DataFrame(dated(bars, 0, 1), time_frame="1h", cumulators={"volume": "max"})
    df.append(dated(bars, 1, 10))
    twin = pickle.loads(pickle.dumps(df))
    for f in (df, twin):
        f.append(dated(bars, 10, 12))
    assert snapshot(twin) == snapshot(df)
    # The cumulators came along: volume is the largest of the last hour's bars.
    t = bars["t"][:12]
    hour = t >= t[-1].astype("datetime64[h]")
    assert twin["volume"].to_list()[-1] == bars["volume"][:12][hour].max()


# ---- damaged payloads ----


def state_of(obj):
    fn, args, state = obj.__reduce_ex__(5)
    return state


def restore(cls, state):
    obj = cls.__new__(cls)
    obj.__setstate__(state)
    return obj


def exercise(df):
    """What a user does next with an unpickled frame: works or raises one of
    the library's documented errors (a damaged directive text or a state
    that does not fit is found when it is used)."""
    steps = [repr, lambda f: f.fulfill(), lambda f: f.to_numpy(),
             lambda f: [f.get_column(c).to_list() for c in f.columns],
             lambda f: f.append(f.iloc[-1]) if len(f) else None, lambda f: f.fulfill()]
    for step in steps:
        try:
            step(df)
        except (ValueError, TypeError, KeyError):
            pass


def test_every_truncation_of_the_metadata_is_a_value_error():
    df = rich_frame()
    version, meta, bufs = state_of(df)
    for cut in range(len(meta)):
        with pytest.raises(ValueError, match="^cannot unpickle DataFrame: "):
            restore(k.DataFrame, (version, meta[:cut], bufs))
    restore(k.DataFrame, (version, meta, bufs))


@pytest.mark.parametrize(
    "bad, match",
    [
        (lambda v, m, b: (2, m, b), "unsupported state version 2"),
        (lambda v, m, b: (v, m), "3-tuple"),
        (lambda v, m, b: (v, m.decode("latin-1"), b), "metadata must be bytes"),
        (lambda v, m, b: (v, m, b[:-1]), "missing buffer"),
        (lambda v, m, b: (v, m, b + (b"",)), "unused buffers"),
        (lambda v, m, b: (v, m, (b"\0" * 7,) + b[1:]), "has 7 bytes"),
        (lambda v, m, b: (v, m, (1,) + b[1:]), "not a contiguous buffer"),
        (lambda v, m, b: (v, m + b"\0", b), "trailing data"),
        (lambda v, m, b: (v, m.replace(b"Europe/Berlin", b"Europe/Nowhere"), b), "unknown timezone"),
        (lambda v, m, b: (v, m.replace(b"Europe/Berlin", b"../etc/passwd"), b), "unknown timezone"),
        (lambda v, m, b: (v, m.replace(b"ema:5", b"ema(5"), b), "unreadable directive"),
        (lambda v, m, b: (v, m.replace(b"ema:5", b"ema:6"), b), "lookback that does not match"),
    ],
)
def test_altered_states_are_refused(bad, match):
    version, meta, bufs = state_of(rich_frame())
    with pytest.raises(ValueError, match=match):
        restore(k.DataFrame, bad(version, meta, tuple(bufs)))


def test_a_state_of_another_type_is_refused():
    df = rich_frame()
    with pytest.raises(ValueError, match="payload of another type"):
        restore(k.Series, state_of(df))
    with pytest.raises(ValueError, match="cannot unpickle Row"):
        restore(k.Row, state_of(df["close"]))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_byte_flips_and_cuts_of_real_payloads_never_crash(data):
    obj = data.draw(st.sampled_from(["frame", "tf", "series", "row"]))
    bars = make_bars(30, 2)
    if obj == "tf":
        src = k.DataFrame(dated(bars, 0, 1), time_frame="1h")
        src.append(dated(bars, 1, 25))
        src["ema:3"]
    else:
        src = rich_frame()
        src = {"frame": src, "series": src["name"], "row": src.iloc[2]}[obj]
    payload = bytearray(pickle.dumps(src, protocol=data.draw(st.sampled_from(PROTOCOLS))))
    for _ in range(data.draw(st.integers(1, 4))):
        at = data.draw(st.integers(0, len(payload) - 1))
        payload[at] ^= data.draw(st.integers(1, 255))
    if data.draw(st.booleans()):
        payload = payload[: data.draw(st.integers(0, len(payload)))]
    try:
        back = pickle.loads(bytes(payload))
    except Exception:  # pickle's own errors for a broken stream, ValueError for ours
        return
    if isinstance(back, k.DataFrame):
        exercise(back)
    elif isinstance(back, k.Series):
        back.to_list()
    elif isinstance(back, k.Row):
        back.to_dict()
