"""Numerical accuracy of the rolling statistics and the zero tests on
computed values: every window's statistics against exact rational
arithmetic, flat windows exactly 0 on every path (batch, resume, a live
frame's refreshed column), and the period rule of the DM lines."""

from fractions import Fraction

import numpy as np
import pytest
import talib

import kadmo_rs as k


def tick_prices(seed, segments=24):
    """Two-decimal prices near 180: random moves, flat stretches and flat
    stretches broken by a single tick, the windows where cancellation and
    drift show most."""
    rng = np.random.default_rng(seed)
    parts = []
    for i in range(segments):
        m = int(rng.integers(20, 90))
        if i % 3 == 0:
            parts.append(np.round(rng.normal(0, 0.4, m), 2))
        elif i % 3 == 1:
            parts.append(np.zeros(m))
        else:
            z = np.zeros(m)
            z[rng.integers(0, m)] = 0.01
            parts.append(z)
    return np.round(180 + np.cumsum(np.concatenate(parts)), 2)


def exact(window):
    return [Fraction(float(v)) for v in window]


def exact_moments(window):
    w = exact(window)
    mean = sum(w) / len(w)
    return mean, sum((v - mean) ** 2 for v in w) / len(w)


def rel_err(got, want, floor=Fraction(0)):
    want = Fraction(want)
    return abs(Fraction(float(got)) - want) / max(abs(want), floor)


PRICES = tick_prices(3)


@pytest.mark.parametrize("n", [2, 5, 20, 50])
def test_variance_family_matches_exact_arithmetic(n):
    df = k.DataFrame({"close": PRICES})
    var = df[f"var:{n}"].to_numpy()
    sd = df[f"stddev:{n},1"].to_numpy()
    bbw = df[f"bbw:{n}"].to_numpy()
    up = df[f"boll.upper:{n},2"].to_numpy()
    assert not (var < 0).any()
    worst = 0
    for t in range(n - 1, len(PRICES)):
        mean, v = exact_moments(PRICES[t - n + 1:t + 1])
        if v == 0:
            # equal values: exactly +0, and the band is the mean itself
            assert var[t] == 0 and not np.signbit(var[t]) and sd[t] == 0 and bbw[t] == 0, t
            assert up[t] == float(mean), t
            continue
        root = np.sqrt(float(v))  # correctly rounded root of the exact variance (to 1 ulp)
        worst = max(worst, rel_err(var[t], v), rel_err(sd[t], root), rel_err(bbw[t], 4 * Fraction(root) / mean),
                    rel_err(up[t], mean + 2 * Fraction(root)))
    assert worst <= Fraction(1, 10**12), float(worst)


@pytest.mark.parametrize("n", [5, 20])
def test_historical_volatility_matches_exact_arithmetic(n):
    # hv: sample deviation of the log returns, annualised (1440-minute bars,
    # 252 a year); the returns themselves are NumPy's.
    got = k.DataFrame({"close": PRICES})[f"hv:{n}"].to_numpy()
    r = np.log(PRICES[1:] / PRICES[:-1])
    scale = np.sqrt(252.0)
    worst = 0
    for t in range(n, len(PRICES)):
        w = exact(r[t - n:t])
        mean = sum(w) / n
        v = sum((x - mean) ** 2 for x in w) / (n - 1)
        if v == 0:
            assert got[t] == 0, t
            continue
        worst = max(worst, rel_err(got[t], Fraction(np.sqrt(float(v)) * scale)))
    assert worst <= Fraction(1, 10**12), float(worst)


@pytest.mark.parametrize("n", [3, 5, 14, 50])
def test_regression_and_correlation_match_exact_arithmetic(n):
    rng = np.random.default_rng(11)
    other = np.round(PRICES + rng.normal(0, 0.3, len(PRICES)), 2)
    df = k.DataFrame({"close": PRICES, "open": other})
    line = df[f"linearreg:{n}"].to_numpy()
    ahead = df[f"tsf:{n}"].to_numpy()
    slope = df[f"linearreg_slope:{n}"].to_numpy()
    corr = df[f"correl:{n}@,open"].to_numpy()
    xs = [Fraction(i) for i in range(n)]
    mx = Fraction(n - 1, 2)
    sxx = sum((x - mx) ** 2 for x in xs)
    worst = 0
    for t in range(n - 1, len(PRICES)):
        ys = exact(PRICES[t - n + 1:t + 1])
        my = sum(ys) / n
        b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
        a = my - b * mx  # the line at the oldest row
        # the slope may be 0: its error is measured against the window's
        # price level over its length
        worst = max(worst, rel_err(line[t], a + b * (n - 1)), rel_err(ahead[t], a + b * n),
                    rel_err(slope[t], b, floor=my / n))
        zs = exact(other[t - n + 1:t + 1])
        mz = sum(zs) / n
        vy = sum((y - my) ** 2 for y in ys)
        vz = sum((z - mz) ** 2 for z in zs)
        if vy == 0 or vz == 0:
            assert corr[t] == 0, t
            continue
        r = float(sum((y - my) * (z - mz) for y, z in zip(ys, zs))) / np.sqrt(float(vy) * float(vz))
        # near 0 the covariance cancels: measured against 1/100 there
        worst = max(worst, rel_err(corr[t], r, floor=Fraction(1, 100)))
    assert worst <= Fraction(1, 10**12), float(worst)
    assert (np.abs(corr[n - 1:]) <= 1).all()


def exact_correlations(a, b, n):
    """The correlation of every n-row window from exact running sums: None
    where either series is flat over the window, NaN before the first."""
    xa, xb = exact(a), exact(b)
    sa = sb = saa = sbb = sab = Fraction(0)
    out = [float("nan")] * len(a)
    for t in range(len(a)):
        for sign, i in ((1, t), (-1, t - n)):
            if i >= 0:
                sa += sign * xa[i]
                sb += sign * xb[i]
                saa += sign * xa[i] ** 2
                sbb += sign * xb[i] ** 2
                sab += sign * xa[i] * xb[i]
        if t >= n - 1:
            va, vb = n * saa - sa * sa, n * sbb - sb * sb
            out[t] = None if va == 0 or vb == 0 else float(n * sab - sa * sb) / np.sqrt(float(va) * float(vb))
    return out


@pytest.mark.parametrize("n", [100, 1000])
def test_long_window_correlation_matches_exact_arithmetic(n):
    # A recomputation of the sums from the window starts from a residue of n
    # times the sum of squares: on windows of some hundreds of rows it is
    # seldom worth it and mostly skipped, but a window turning flat in either
    # series must still be recomputed and come out exactly 0.
    rng = np.random.default_rng(21)

    def moves(m):
        return np.round(rng.normal(0, 0.4, m), 2)

    parts = []
    for m, flat in [(700, n + 60), (300, n + 40), (400, n + 20)]:
        parts += [moves(m), np.zeros(flat), [0.01]]
    close = np.round(180 + np.cumsum(np.concatenate(parts + [moves(300)])), 2)
    other = np.round(close + rng.normal(0, 0.3, len(close)), 2)
    other[400:400 + n + 30] = other[400]
    got = k.DataFrame({"close": close, "open": other})[f"correl:{n}@,open"].to_numpy()
    want = exact_correlations(close, other, n)
    flat = [t for t in range(n - 1, len(close)) if want[t] is None]
    assert len(flat) > 150  # the fixture has flat windows in both series
    assert all(got[t] == 0 for t in flat)
    worst = max(rel_err(got[t], want[t], floor=Fraction(1, 100)) for t in range(n - 1, len(close))
                if want[t] is not None)
    assert worst <= Fraction(1, 10**12), float(worst)
    assert (np.abs(got[n - 1:]) <= 1).all()


@pytest.mark.parametrize("n", [2500, 4000])
def test_long_window_variance_matches_exact_arithmetic(n):
    # Windows of some thousands of rows: a recomputation of the sums there
    # starts from a residue near the bound, so it is made only when it
    # lowers the residue (once recomputed on every row, n times the work).
    # Running sums of the exact values of the floats give exact variances.
    rng = np.random.default_rng(5)
    parts = [np.round(rng.normal(0, 0.4, 3000), 2), np.zeros(n + 50), [0.01], np.round(rng.normal(0, 0.4, 1500), 2)]
    close = np.round(180 + np.cumsum(np.concatenate(parts)), 2)
    x = exact(close)
    got = k.DataFrame({"close": close})[f"var:{n}"].to_numpy()
    s = sum(x[:n - 1])
    q = sum(c * c for c in x[:n - 1])
    flat = worst = 0
    for t in range(n - 1, len(close)):
        s += x[t]
        q += x[t] * x[t]
        v = (n * q - s * s) / (n * n)
        if v == 0:
            assert got[t] == 0 and not np.signbit(got[t]), t
            flat += 1
        else:
            worst = max(worst, rel_err(got[t], v))
        s -= x[t - n + 1]
        q -= x[t - n + 1] ** 2
    assert flat >= 50
    assert worst <= Fraction(1, 10**12), float(worst)


def test_correlation_of_two_rows_is_one_in_size():
    # Two points always lie on a line: each window correlates +-1 by the
    # signs of the two moves, 0 where either does not move; never past 1.
    rng = np.random.default_rng(8)
    close = np.round(180 + np.cumsum(rng.normal(0, 0.3, 3000)), 2)
    other = np.round(close + rng.normal(0, 0.3, 3000), 2)
    got = k.DataFrame({"close": close, "open": other})["correl:2@,open"].to_numpy()[1:]
    dc, do = np.diff(close), np.diff(other)
    want = np.where((dc == 0) | (do == 0), 0.0, np.sign(dc) * np.sign(do))
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    assert (got[want == 0] == 0).all()
    assert (np.abs(got) <= 1).all()


def test_flat_tail_after_history_is_exactly_zero():
    # Five equal closes after real movement: raw running sums left a
    # residue of either sign here.
    rng = np.random.default_rng(1)
    c = np.round(180 + np.cumsum(rng.normal(0, 0.5, 300)), 2)
    c[-8:] = c[-8]
    df = k.DataFrame({"close": c})
    for d in ["var:5", "stddev:5", "bbw:5"]:
        got = df[d].to_numpy()[-4:]
        assert (got == 0).all() and not np.signbit(got).any(), d
    np.testing.assert_array_equal(df["var:5"].to_numpy()[-4:], talib.VAR(c, 5)[-4:])
    np.testing.assert_array_equal(df["boll.lower:5"].to_numpy()[-4:], c[-4:])


def test_cci_of_a_constant_series_is_zero_like_talib():
    h = np.full(40, 10.46)
    df = k.DataFrame({"high": h, "low": h, "close": h})
    got = df["cci:14"].to_numpy()
    np.testing.assert_array_equal(got[13:], talib.CCI(h, h, h, 14)[13:])
    assert (got[13:] == 0).all()


def quiet_after_moves(seed, moves=100, flat=60):
    rng = np.random.default_rng(seed)
    c = np.concatenate([np.round(180 + np.cumsum(rng.normal(0, 0.5, moves)), 2), np.full(flat, 181.0)])
    return {"open": c, "high": c, "low": c, "close": c}


def test_stochastic_rsi_stays_at_zero_on_a_quiet_stretch():
    # The RSI of a flat stretch after real movement alternates between
    # neighbouring doubles; %K over it is the flat-range value, as TA-Lib's.
    bars = quiet_after_moves(2)
    c = bars["close"]
    df = k.DataFrame(bars)
    rsi = df["rsi:14"].to_numpy()
    assert np.ptp(rsi[-40:]) != 0  # the fixture does show the flicker
    got = df["stochrsi.k"].to_numpy()
    fastk, _ = talib.STOCHRSI(c, 14, 5, 3)
    np.testing.assert_array_equal(got[-40:], fastk[-40:])
    assert (got[-40:] == 0).all()


@pytest.mark.parametrize("d", ["willr:5", "stochf.k:5", "rsv:5"])
def test_range_flat_up_to_rounding_is_no_range(d):
    # high one unit in the last place above low: the window's range is
    # rounding, not movement (rsv already had an absolute tolerance)
    low = np.full(12, 181.37)
    high = np.nextafter(low, np.inf)
    close = np.where(np.arange(12) % 2 == 0, high, low)  # at either end of the "range"
    df = k.DataFrame({"open": low, "high": high, "low": low, "close": close})
    assert (df[d].to_numpy()[4:] == 0).all()


def live_steps(bars, n0, steps, directives):
    """A frame of the first n0 bars with the directives cached, then the rest
    appended in the given steps, refreshing as a live user would."""
    df = k.DataFrame({c: v[:n0] for c, v in bars.items()})
    for d in directives:
        df[d]
    at = n0
    for i, step in enumerate(steps):
        df.append(k.DataFrame({c: v[at:at + step] for c, v in bars.items()}))
        at += step
        if i % 2:
            df.fulfill()
        else:
            for d in directives:
                df[d]
    df.fulfill()
    return df


ZERO_TESTED = ["cci:9", "stochrsi.k", "stochrsi.d", "stochf.k:5", "willr:6", "var:6", "stddev:8,2", "bbw:5",
               "boll.upper:7", "correl:6@,open", "linearreg_slope:5"]


@pytest.mark.parametrize("seed", [2, 5])
def test_batch_resume_and_refresh_agree_on_flat_windows(seed):
    # A live frame (state resumes for the stochastic RSI, window refreshes for
    # the rest) against a fresh evaluation: the same zeros everywhere, the
    # resumable ones bit for bit, the window statistics within rounding.
    bars = quiet_after_moves(seed, moves=150, flat=80)
    rng = np.random.default_rng(seed)
    bars["open"] = np.round(bars["close"] + rng.normal(0, 0.2, len(bars["close"])), 2)
    n = len(bars["close"])
    df = live_steps(bars, 120, [1] * 20 + [7, 3, 1, 40, 1, 1, 37], ZERO_TESTED)
    assert len(df) == n
    fresh = k.DataFrame(bars)
    for d in ZERO_TESTED:
        got, want = df[d].to_numpy(), fresh[d].to_numpy()
        np.testing.assert_array_equal(got == 0, want == 0, err_msg=d)
        if d.startswith("stochrsi"):
            assert np.array_equal(got, want, equal_nan=True), d
        else:
            np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12, equal_nan=True, err_msg=d)
    tail = fresh["cci:9"].to_numpy()[-60:]
    assert (tail == 0).all()


@pytest.mark.parametrize("cmd", ["plus_dm", "minus_dm"])
def test_dm_period_must_be_below_the_row_count(cmd):
    rng = np.random.default_rng(4)
    h = 100 + np.cumsum(rng.normal(0, 1, 6))
    l = h - rng.random(6) - 0.1
    df = k.DataFrame({"high": h, "low": l, "close": h})
    assert np.isnan(df[f"{cmd}:6"].to_numpy()).all()
    assert np.isnan(df[f"{cmd}:7"].to_numpy()).all()
    want = (talib.PLUS_DM if cmd == "plus_dm" else talib.MINUS_DM)(h, l, 5)
    np.testing.assert_allclose(df[f"{cmd}:5"].to_numpy(), want, rtol=1e-12, equal_nan=True)
    # a live frame reaching a sixth row from n = rows gets the values a fresh one has
    live = k.DataFrame({"high": h[:5], "low": l[:5], "close": h[:5]})
    assert np.isnan(live[f"{cmd}:5"].to_numpy()).all()
    live.append(k.DataFrame({"high": h[5:], "low": l[5:], "close": h[5:]}))
    assert np.array_equal(live[f"{cmd}:5"].to_numpy(), df[f"{cmd}:5"].to_numpy(), equal_nan=True)


def rsi_reference(close, n):
    """RSI in Python floats, each operation rounded in turn as the
    documented formula writes it: averages (tg + (n - 1) * avg) / n."""
    out = [float("nan")] * len(close)
    g = l = 0.0
    for t in range(1, n + 1):
        d = close[t] - close[t - 1]
        if d > 0:
            g += d
        else:
            l -= d
    g, l = g / n, l / n

    def value(g, l):
        return 100.0 if abs(l) < 1e-10 else 100.0 - 100.0 / (g / l + 1.0)

    out[n] = value(g, l)
    for t in range(n + 1, len(close)):
        d = close[t] - close[t - 1]
        tg, tl = (d, 0.0) if d > 0 else (0.0, -d)
        g = (tg + (n - 1) * g) / n
        l = (tl + (n - 1) * l) / n
        out[t] = value(g, l)
    return out


def rsi_fixtures():
    rng = np.random.default_rng(4)
    walk = 100 + np.cumsum(rng.normal(0, 1, 3000))
    # A long rise takes the loss average down through the subnormals to zero,
    # then a fall brings it back; prices near 1e306 put the averages past
    # where the division's shortcut holds.
    ramp = np.concatenate([walk[:60], walk[59] + np.linspace(0, 10, 12000), walk[59] + np.linspace(10, 5, 300)])
    huge = 1e306 * (2 + np.cumsum(rng.normal(0, 0.01, 500)))
    return {"walk": walk, "ramp": ramp, "huge": huge}


@pytest.mark.parametrize("name", ["walk", "ramp", "huge"])
@pytest.mark.parametrize("n", [2, 3, 14, 20, 100])
def test_rsi_is_the_formula_rounded_step_by_step(name, n):
    # The averages divide by n through a multiply-add shortcut; it must give
    # the division's bits everywhere, including where it falls back.
    close = rsi_fixtures()[name]
    got = k.DataFrame({"close": close})[f"rsi:{n}"].to_numpy()
    np.testing.assert_array_equal(got, rsi_reference(close.tolist(), n))


@pytest.mark.parametrize("n", [1, 3, 4, 5, 7, 9, 13])
def test_rates_of_change_and_balance_of_power_at_every_tail_length(n):
    # Four rows per instruction, the rest one by one: a zero base gives 0 (a
    # zero range too) wherever it falls, and every length ends the same way.
    rng = np.random.default_rng(n)
    c = np.round(rng.normal(0, 1, n + 6), 1)
    c[[1, 4]] = 0.0
    o = np.round(rng.normal(0, 1, n + 6), 1)
    h = np.maximum(o, c) + np.where(np.arange(n + 6) % 3 == 0, 0.0, 0.5)
    l = np.minimum(o, c) - np.where(np.arange(n + 6) % 3 == 0, 0.0, 0.5)
    h[::3] = l[::3] = o[::3] = c[::3]  # no range
    df = k.DataFrame({"open": o, "high": h, "low": l, "close": c})
    r, base = c[2:], c[:-2]
    with np.errstate(divide="ignore", invalid="ignore"):
        want = {"rocr:2": np.where(base == 0, 0.0, r / base), "rocp:2": np.where(base == 0, 0.0, r / base - 1.0),
                "roc:2": np.where(base == 0, 0.0, (r / base - 1.0) * 100.0),
                "rocr100:2": np.where(base == 0, 0.0, (r / base) * 100.0)}
        bop = np.where(h - l < 1e-14, 0.0, (c - o) / (h - l))
    for d, w in want.items():
        got = df[d].to_numpy()
        assert np.isnan(got[:2]).all()
        np.testing.assert_array_equal(got[2:], w, err_msg=d)
    np.testing.assert_array_equal(df["bop"].to_numpy(), bop)
