import sys
from pathlib import Path

import numpy as np
import pytest

# The pure-Python package python/kadmo (plotting, the reference generator)
# beside the extension built in build/dev/python.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from kadmo_test_helpers import bar_walk  # noqa: E402


@pytest.fixture
def bars():
    """A small seeded random walk of OHLCV bars as NumPy columns."""
    rng = np.random.default_rng(7)
    walk = bar_walk(rng, 64, open_sd=0.3)
    return {**walk, "volume": rng.integers(100, 1000, 64).astype(np.int64)}
