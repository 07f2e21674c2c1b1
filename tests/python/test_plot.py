import struct
import subprocess
import sys

import numpy as np
import pytest

import kadmo_rs as kd

pytest.importorskip("matplotlib")
from kadmo.plot import DOWN, UP  # noqa: E402


@pytest.fixture
def df(bars):
    return kd.DataFrame(bars)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def rgb(hex_color):
    return np.array([int(hex_color[i:i + 2], 16) for i in (1, 3, 5)])


def test_chart_png_has_size_panels_and_candles(df, tmp_path):
    path = tmp_path / "chart.png"
    fig = df.plot(["ma:5", "boll.upper:10", "rsi:14", "macd", "macd.signal"], last=40, path=str(path),
                  size=(900, 600))
    assert png_size(path) == (900, 600)
    price, volume, rsi, macd = fig.axes
    assert [l.get_label() for l in price.get_lines()] == ["ma:5", "boll.upper:10"]
    assert [l.get_label() for l in rsi.get_lines()] == ["rsi:14"]
    assert [l.get_label() for l in macd.get_lines()] == ["macd", "macd.signal"]
    # The overlays show the last 40 values of the full-history indicator.
    np.testing.assert_array_equal(price.get_lines()[0].get_ydata(), df["ma:5"].to_numpy()[-40:])
    assert len(volume.patches) == 40

    from matplotlib.image import imread

    pixels = (imread(str(path))[:, :, :3] * 255).round().astype(int)
    x0, y0, x1, y1 = price.get_window_extent().extents
    region = pixels[600 - int(y1):600 - int(y0), int(x0):int(x1)]
    close, open_ = df["close"].to_numpy()[-40:], df["open"].to_numpy()[-40:]
    for color, count in ((UP, (close >= open_).sum()), (DOWN, (close < open_).sum())):
        hits = (np.abs(region - rgb(color)).sum(axis=2) < 30).sum()
        # Each candle body of that colour paints pixels; none means no candles.
        assert (hits > 0) == (count > 0), color
    assert (region.sum(axis=2) < 700).mean() > 0.02  # not blank


def test_panels_override_and_defaults(df):
    fig = df.plot(["rsi:14", "close > ma:5"], panels={"rsi:14": "price"}, volume=False)
    price, signals = fig.axes
    assert [l.get_label() for l in price.get_lines()] == ["rsi:14"]
    assert signals.get_ylabel() == "signals"
    assert len(df.plot().axes) == 2  # candles and volume


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"last": 0}, "last must be a positive int"),
        ({"panels": {"ma:5": "price"}}, "not drawn"),
        ({"size": (10, 10)}, "at least 100"),
    ],
)
def test_bad_arguments(df, kwargs, message):
    with pytest.raises(ValueError, match=message):
        df.plot(**kwargs)


def test_needs_ohlc(df):
    with pytest.raises(ValueError, match=r"missing: \['open'\]"):
        kd.DataFrame({"high": [1.0], "low": [1.0], "close": [1.0]}).plot()


def test_without_matplotlib_the_error_names_the_extra():
    code = (
        "import sys; sys.modules['matplotlib'] = None\n"
        "import kadmo_rs as kd\n"
        "try:\n"
        "    kd.DataFrame({'open': [1.0], 'high': [1.0], 'low': [1.0], 'close': [1.0]}).plot()\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       env={**__import__("os").environ, "PYTHONPATH": __import__("os").pathsep.join(sys.path)})
    assert "kadmo[plot]" in r.stdout, r.stdout + r.stderr
