"""Python code that runs in the middle of a native call (conversion hooks,
finalizers run by the cyclic GC) must never crash the interpreter. Each case
runs in its own interpreter: a crash there is a signal, not a failed test."""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import gc
import kadmo_rs as kd

class Shrinks:
    # Empties the list it sits in while it is being converted.
    def __init__(self, victim, value):
        self.victim, self.value = victim, value
    def __index__(self):
        self.victim.clear()
        return self.value
    def __float__(self):
        self.victim.clear()
        return float(self.value)

def evil_list(n=100, value=1):
    l = list(range(n))
    l[0] = Shrinks(l, value)
    return l

def fire_inside(call, finalizer):
    # Runs finalizer from the cyclic GC at the first tracked allocation made
    # inside call(): an unreachable cycle is left behind with the collector
    # off, then the collector is armed to run at once.
    class Cycle:
        def __init__(self):
            self.me = self
        def __del__(self):
            finalizer()
    gc.collect()
    gc.disable()
    Cycle()
    old = gc.get_threshold()
    gc.set_threshold(1)
    gc.enable()
    try:
        return call()
    finally:
        gc.set_threshold(*old)
"""


def run_isolated(body):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r.stdout.strip().splitlines()


# Each entry point that walks a Python sequence, with an element that empties
# the sequence while it is converted. The walk reads its own snapshot, so the
# outcome is that of the sequence as it was passed.
MUTATED_DURING_CONVERSION = {
    "constructor": "print(kd.DataFrame({'a': evil_list()}).shape)",
    "constructor_float": """
        l = [0.5] * 100
        l[1] = Shrinks(l, 2)
        print(kd.DataFrame({'a': l}).dtypes)
    """,
    "iloc_rows": "print(len(kd.DataFrame({'a': [0.0] * 200}).iloc[evil_list()]))",
    "iloc_columns": """
        try:
            kd.DataFrame({'a': [0.0] * 200}).iloc[0, evil_list()]
        except IndexError as e:
            print('IndexError', e)
    """,
    "loc_rows": "print(len(kd.DataFrame({'a': [0.0] * 200}).loc[evil_list()]))",
    "iloc_assign": """
        df = kd.DataFrame({'a': [0.0] * 100})
        df.iloc[:, 0] = evil_list(value=7)
        print(df.iat[0, 0], df.iat[99, 0])
    """,
    "column_assign": """
        df = kd.DataFrame({'a': [0.0] * 100})
        df['b'] = evil_list(value=7)
        print(df.dtypes['b'], df.iat[0, 1])
    """,
    "to_datetime": "print(kd.to_datetime(evil_list()).to_list()[0])",
    "drop_labels": "print(len(kd.DataFrame({'a': [0.0] * 200}).drop(evil_list())))",
    "user_sequence": """
        df = kd.DataFrame({'a': [0.0] * 10})
        class Rows:
            # A sequence whose iteration appends to the frame it selects from.
            def __len__(self):
                return 3
            def __getitem__(self, i):
                if i >= 3:
                    raise IndexError(i)
                df.append(kd.DataFrame({'a': [1.0] * 1000}))
                return -1
        print(len(df.iloc[Rows()]), len(df))
    """,
}

EXPECTED = {
    "constructor": ["(100, 1)"],
    "constructor_float": ["{'a': 'float64'}"],
    "iloc_rows": ["100"],
    "iloc_columns": ["IndexError index out of range"],
    "loc_rows": ["100"],
    "iloc_assign": ["7.0 99.0"],
    "column_assign": ["int64 7"],
    "to_datetime": ["1970-01-01T00:00:00.000000001"],
    "drop_labels": ["101"],  # labels 1..99 once each
    "user_sequence": ["3 3010"],
}


@pytest.mark.parametrize("case", sorted(MUTATED_DURING_CONVERSION))
def test_sequence_emptied_during_conversion(case):
    assert run_isolated(MUTATED_DURING_CONVERSION[case]) == EXPECTED[case]


# A finalizer appends rows (or columns) while the export allocates its Python
# objects: the export holds the frame as it was when called.
EXPORTS = {
    "to_numpy": (
        """
        df = kd.DataFrame({'a': [1.0, 2.0, 3.0], 'b': [4.0, 5.0, 6.0]})
        big = kd.DataFrame({'a': np.zeros(200_000), 'b': np.zeros(200_000)})
        m = fire_inside(df.to_numpy, lambda: df.append(big))
        print(m.shape, m[:, 1].tolist(), len(df))
        """,
        "(3, 2) [4.0, 5.0, 6.0] 200003",
    ),
    "to_numpy_object": (
        """
        s = kd.DataFrame({'a': [1.0, 2.0], 's': ['x', 'y']})
        sbig = kd.DataFrame({'a': np.zeros(50_000), 's': ['z'] * 50_000})
        m = fire_inside(s.to_numpy, lambda: s.append(sbig))
        print(m.shape, m[:, 1].tolist(), len(s))
        """,
        "(2, 2) ['x', 'y'] 50002",
    ),
    "to_pandas": (
        """
        p = kd.DataFrame({'a': [1.0, 2.0, 3.0], 'b': [1.0, 2.0, 3.0]})
        pbig = kd.DataFrame({'a': np.zeros(100_000), 'b': np.zeros(100_000)})
        print(fire_inside(p.to_pandas, lambda: p.append(pbig)).shape, len(p))
        """,
        "(3, 2) 100003",
    ),
    "string_index": (
        """
        labelled = kd.DataFrame({'k': ['r0', 'r1'], 'a': [1.0, 2.0]}).set_index('k')
        more = kd.DataFrame({'k': [f'n{i}' for i in range(50_000)], 'a': np.zeros(50_000)}).set_index('k')
        print(fire_inside(lambda: labelled.index, lambda: labelled.append(more)).tolist(), len(labelled))
        """,
        "['r0', 'r1'] 50002",
    ),
    "columns": (
        """
        w = kd.DataFrame({'a': [1.0]})
        def widen():
            for i in range(2000):
                w[f'c{i}'] = 0.0
        print(fire_inside(lambda: w.columns, widen), len(w.columns))
        """,
        "['a'] 2001",
    ),
    "iter": (
        """
        w = kd.DataFrame({'a': [1.0]})
        def widen():
            for i in range(2000):
                w[f'c{i}'] = 0.0
        print(list(fire_inside(lambda: iter(w), widen)), len(w.columns))
        """,
        "['a'] 2001",
    ),
    "indexer_reads": (
        """
        df = kd.DataFrame({'a': [1.0, 2.0, 3.0], 's': ['x', 'y', 'z']})
        big = kd.DataFrame({'a': np.zeros(100_000), 's': ['w'] * 100_000})
        rows = fire_inside(lambda: df.iloc[[2, 0, 1]], lambda: df.append(big))
        cells = fire_inside(lambda: df.loc[1:2, 's'], lambda: df.append(big))
        print(rows.to_numpy().tolist(), cells.to_list(), len(df))
        """,
        "[[3.0, 'z'], [1.0, 'x'], [2.0, 'y']] ['y', 'z'] 200003",
    ),
}


@pytest.mark.parametrize("case", sorted(EXPORTS))
def test_exports_copy_the_shape_they_read(case):
    body, want = EXPORTS[case]
    assert run_isolated("import numpy as np\n" + textwrap.dedent(body)) == [want]


def test_indexer_reads_hold_their_frame():
    # A key whose conversion appends rows of another index kind (which
    # replaces the frame's index) or adds rows while positions are resolved.
    out = run_isolated(
        """
        import numpy as np
        df = kd.DataFrame({'a': np.arange(5.0)})
        more = kd.DataFrame({'a': np.zeros(100_000)}, ).iloc[[0] * 100_000]  # integer index
        class Grows:
            def __index__(self):
                df.append(more)
                return 4
        print(len(df.iloc[[0, Grows()]]), len(df))
        print(df.loc[[Grows(), 1]].to_numpy()[:, 0].tolist())
        print(df.iat[Grows(), 0], df.at[Grows(), 'a'])
        df.iat[Grows(), 0] = 9.0
        df.loc[[Grows()], 'a'] = 8.0
        print(df.iat[4, 0])
        """
    )
    assert out == ["2 100005", "[4.0, 1.0]", "4.0 4.0", "8.0"]
