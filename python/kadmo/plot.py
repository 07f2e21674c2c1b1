"""Candlestick charts of kadmo frames: ``df.plot(...)`` lands here.

matplotlib is an optional dependency (the ``[plot]`` extra) and is imported
only when a chart is drawn. The figure is built without pyplot, so drawing
works headless and leaves no global figure state behind.
"""

from __future__ import annotations

import re
from datetime import datetime, timezone
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    from matplotlib.figure import Figure

UP = "#26a69a"
DOWN = "#ef5350"

# Commands whose values are prices: drawn over the candles. Every other
# directive (oscillators, volumes, signals) gets a panel of its own.
PRICE_COMMANDS = frozenset(
    """ma ema smma wma dema tema trima kama t3 mama mavp boll accbands donchian bbi sar sarext
    midpoint midprice linearreg linearreg_intercept tsf llv hhv minmax ht_trendline avgprice
    medprice typprice wclprice open high low close""".split()
)
PRICE = "price"

_COMMAND = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\.[A-Za-z0-9_]*)?(?::[^@]*)?(?:@.*)?$")


def _require_matplotlib() -> Any:
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as e:
        raise ImportError(
            "DataFrame.plot needs matplotlib, an optional dependency: pip install 'kadmo[plot]'"
        ) from e
    return Figure


def default_panel(directive: str, values: np.ndarray) -> str:
    """The price panel for price-like commands, else a panel named after the command."""
    if values.dtype == np.bool_:
        return "signals"
    import kadmo_rs as kd

    canonical = kd.directive_stringify(directive)
    m = _COMMAND.match(canonical)
    if m and m.group(1).lower() in PRICE_COMMANDS:
        return PRICE
    return m.group(1).lower() if m else canonical


def _tick_labels(df: Any, positions: np.ndarray, start: int) -> List[str]:
    index = np.asarray(df.index)
    if index.dtype.kind != "M":
        return [str(index[start + p]) for p in positions]
    zone: Any = timezone.utc
    if df.tz is not None:
        from zoneinfo import ZoneInfo

        zone = ZoneInfo(df.tz)
    ns = index.astype("int64")
    span = int(ns[start + positions[-1]] - ns[start + positions[0]]) if len(positions) > 1 else 0
    fmt = "%Y-%m-%d" if span >= 5 * 86_400 * 10**9 else "%m-%d %H:%M"
    return [
        datetime.fromtimestamp(int(ns[start + p]) // 10**9, tz=timezone.utc).astimezone(zone).strftime(fmt)
        for p in positions
    ]


def plot(
    df: Any,
    directives: Union[str, Iterable[str], None] = (),
    *,
    last: Optional[int] = None,
    volume: bool = True,
    panels: Optional[Mapping[str, str]] = None,
    path: Optional[str] = None,
    size: Tuple[int, int] = (1280, 720),
) -> "Figure":
    """Draw df as candles (open, high, low, close) with volume and directives.

    directives: one directive or several; each is evaluated on the whole
    frame (so its warm-up uses all the history) and drawn over the shown
    rows. Price-like ones (moving averages, bands, sar, ...) go over the
    candles; the others go to a panel per command (rsi, macd lines, ...).
    panels maps a directive to a panel name ("price" for the candles) to
    override that. last: draw only the last rows. size: pixels (width,
    height) of the figure and of the PNG written to path.
    """
    figure_class = _require_matplotlib()
    from matplotlib.collections import LineCollection, PolyCollection

    if directives is None:
        directives = []
    elif isinstance(directives, str):
        directives = [directives]
    directives = list(directives)
    panels = dict(panels or {})
    unknown = set(panels) - set(directives)
    if unknown:
        raise ValueError(f"panels names directives that are not drawn: {sorted(unknown)}")
    missing = [c for c in ("open", "high", "low", "close") if c not in df]
    if missing:
        raise ValueError(f"plot needs open, high, low and close columns; missing: {missing}")
    if last is not None and (isinstance(last, bool) or not isinstance(last, int) or last <= 0):
        raise ValueError(f"last must be a positive int, not {last!r}")
    width, height = size
    if width < 100 or height < 100:
        raise ValueError(f"size must be at least 100 x 100 pixels, not {size!r}")

    n = len(df)
    start = max(n - last, 0) if last is not None else 0
    shown = n - start
    if shown == 0:
        raise ValueError("plot needs at least one row")

    def tail(name: str) -> np.ndarray:
        return np.asarray(df[name].to_numpy())[start:]

    o, h, l, c = (tail(k).astype(float) for k in ("open", "high", "low", "close"))
    lines: Dict[str, List[Tuple[str, np.ndarray]]] = {PRICE: []}
    for d in directives:
        values = tail(d)
        panel = panels.get(d) or default_panel(d, values)
        lines.setdefault(panel, []).append((d, values.astype(float)))
    lower = [p for p in lines if p != PRICE]
    draw_volume = volume and "volume" in df

    ratios = [4.0] + ([1.0] if draw_volume else []) + [1.5] * len(lower)
    fig: Figure = figure_class(figsize=(width / 100, height / 100), dpi=100)
    axes = fig.subplots(len(ratios), 1, sharex=True, gridspec_kw={"height_ratios": ratios, "hspace": 0.05})
    axes = list(np.atleast_1d(axes))
    price_ax = axes[0]

    x = np.arange(shown, dtype=float)
    up = c >= o
    colors = np.where(up, UP, DOWN)
    wicks = [((xi, lo), (xi, hi)) for xi, lo, hi in zip(x, l, h)]
    price_ax.add_collection(LineCollection(wicks, colors=colors, linewidths=1.0))
    half = 0.35
    bodies = []
    for xi, oi, ci in zip(x, o, c):
        lo, hi = min(oi, ci), max(oi, ci)
        bodies.append([(xi - half, lo), (xi + half, lo), (xi + half, hi), (xi - half, hi)])
    price_ax.add_collection(PolyCollection(bodies, facecolors=colors, edgecolors=colors, linewidths=0.5))
    # The candles and the overlays all fit the price axis.
    span = np.concatenate([l, h] + [values for _, values in lines[PRICE]])
    span = span[np.isfinite(span)]
    if span.size:
        lo, hi = float(span.min()), float(span.max())
        pad = (hi - lo) * 0.05 or abs(hi) * 0.01 or 1.0
        price_ax.set_ylim(lo - pad, hi + pad)
    price_ax.set_xlim(-1, shown)
    for name, values in lines[PRICE]:
        price_ax.plot(x, values, linewidth=1.2, label=name)
    if lines[PRICE]:
        price_ax.legend(loc="upper left", fontsize="small")
    price_ax.grid(alpha=0.2)

    k = 1
    if draw_volume:
        vol_ax = axes[k]
        vol_ax.bar(x, tail("volume").astype(float), width=2 * half, color=colors)
        vol_ax.set_ylabel("volume", fontsize="small")
        vol_ax.grid(alpha=0.2)
        k += 1
    for panel in lower:
        ax = axes[k]
        for name, values in lines[panel]:
            ax.plot(x, values, linewidth=1.2, label=name)
        ax.set_ylabel(panel, fontsize="small")
        ax.legend(loc="upper left", fontsize="small")
        ax.grid(alpha=0.2)
        k += 1

    ticks = np.unique(np.linspace(0, shown - 1, num=min(shown, 8)).round().astype(int))
    axes[-1].set_xticks(ticks)
    axes[-1].set_xticklabels(_tick_labels(df, ticks, start), fontsize="small")
    fig.subplots_adjust(left=0.06, right=0.98, top=0.98, bottom=0.06)
    if path is not None:
        fig.savefig(path, format="png", dpi=100)
    return fig
