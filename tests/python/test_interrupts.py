"""Ctrl-C stops long evaluations with KeyboardInterrupt and changes no frame.

Each case runs in a child process that says "ready" just before the long
call; the parent then sends SIGINT and expects the child to report the
interrupt well before the call could have finished.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

COMMON = """
import sys, time
import numpy as np
import kadmo_rs as kd
"""

CASES = {
    # 600 nodes over 3M rows: seconds of work, checked between nodes.
    "directive": """
        df = kd.DataFrame({"close": np.random.default_rng(0).normal(100, 1, 3_000_000)})
        text = "+".join(["close"] * 600)
        call = lambda: df[text]
        check = lambda: df.columns == ["close"]
    """,
    "fulfill": """
        df = kd.DataFrame({"close": np.random.default_rng(0).normal(100, 1, 1000)})
        for i in range(1, 300):
            df[f"ema:{i}"]
        # Every cached column then refreshes three million new rows.
        df.append(kd.DataFrame({"close": np.random.default_rng(1).normal(100, 1, 3_000_000)}))
        call = df.fulfill
        check = lambda: len(df) == 3_001_000
    """,
    "universe": """
        rng = np.random.default_rng(0)
        u = kd.Universe({f"S{i}": kd.DataFrame({"close": rng.normal(100, 1, 200_000), "high": rng.normal(101, 1, 200_000),
                                                 "low": rng.normal(99, 1, 200_000)}) for i in range(300)})
        call = lambda: u.compute(["ema:20", "rsi:14", "atr:14", "cci:20", "stoch.k", "adx:14"], threads=1)
        check = lambda: all(u[s].columns == ["close", "high", "low"] for s in u)
    """,
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_sigint_stops_a_long_evaluation(case):
    body = COMMON + textwrap.dedent(CASES[case]) + textwrap.dedent("""
        print("ready", flush=True)
        t0 = time.perf_counter()
        try:
            call()
        except KeyboardInterrupt:
            print("interrupted", check(), round(time.perf_counter() - t0, 2), flush=True)
        else:
            print("finished", round(time.perf_counter() - t0, 2), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", body], stdout=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    words = out.split()
    assert words[:2] == ["interrupted", "True"], out
