"""Every command with a TA-Lib counterpart, through the public path: the
first read `df[directive]` of a fresh frame of 1,000,000 bars (evaluation,
caching and the Series included) against the TA-Lib call on NumPy arrays.

Prints the best of REPEAT runs for each and the ratio ours / TA-Lib (below 1
is faster), then the median ratio over all of them.

    python bench/bench_talib_all.py [bars] [repeat]
"""

import copy
import os
import statistics
import sys

import numpy as np
import talib

sys.path.insert(0, os.path.dirname(__file__))
from common import best, gapless_bars  # noqa: E402

import kadmo_rs as kd  # noqa: E402

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
REPEAT = int(sys.argv[2]) if len(sys.argv) > 2 else 7


def cases(b):
    o, h, lo, c, v = b["open"], b["high"], b["low"], b["close"], b["volume"]
    out = [
        ("ma:30", lambda: talib.SMA(c, 30)),
        ("ema:30", lambda: talib.EMA(c, 30)),
        ("wma:30", lambda: talib.WMA(c, 30)),
        ("dema:30", lambda: talib.DEMA(c, 30)),
        ("tema:30", lambda: talib.TEMA(c, 30)),
        ("trima:30", lambda: talib.TRIMA(c, 30)),
        ("kama:30", lambda: talib.KAMA(c, 30)),
        ("t3:5,0.7", lambda: talib.T3(c, 5, 0.7)),
        ("mama", lambda: talib.MAMA(c, 0.5, 0.05)),
        ("mavp:2,30,0@close,open", lambda: talib.MAVP(c, o, 2, 30, 0)),
        ("macd.signal", lambda: talib.MACD(c, 12, 26, 9)),
        ("macdext.signal", lambda: talib.MACDEXT(c, 12, 0, 26, 0, 9, 0)),
        ("macdfix.signal", lambda: talib.MACDFIX(c, 9)),
        ("apo:12,26,0", lambda: talib.APO(c, 12, 26, 0)),
        ("ppo:12,26,0", lambda: talib.PPO(c, 12, 26, 0)),
        ("boll.upper:20,2", lambda: talib.BBANDS(c, 20, 2, 2)),
        ("accbands.upper:20", lambda: talib.ACCBANDS(h, lo, c, 20)),
        ("stddev:5,1", lambda: talib.STDDEV(c, 5, 1)),
        ("var:5", lambda: talib.VAR(c, 5, 1)),
        ("sum:30", lambda: talib.SUM(c, 30)),
        ("minmax.max:30", lambda: talib.MAX(c, 30)),
        ("minmax.min:30", lambda: talib.MIN(c, 30)),
        ("maxindex:30", lambda: talib.MAXINDEX(c, 30)),
        ("minindex:30", lambda: talib.MININDEX(c, 30)),
        ("midpoint:14", lambda: talib.MIDPOINT(c, 14)),
        ("midprice:14", lambda: talib.MIDPRICE(h, lo, 14)),
        ("linearreg:14", lambda: talib.LINEARREG(c, 14)),
        ("linearreg_slope:14", lambda: talib.LINEARREG_SLOPE(c, 14)),
        ("linearreg_angle:14", lambda: talib.LINEARREG_ANGLE(c, 14)),
        ("linearreg_intercept:14", lambda: talib.LINEARREG_INTERCEPT(c, 14)),
        ("tsf:14", lambda: talib.TSF(c, 14)),
        ("beta:5@close,open", lambda: talib.BETA(c, o, 5)),
        ("correl:30@close,open", lambda: talib.CORREL(c, o, 30)),
        ("rsi:14", lambda: talib.RSI(c, 14)),
        ("stoch.k:5,3,0,3,0", lambda: talib.STOCH(h, lo, c, 5, 3, 0, 3, 0)),
        ("stochf.k:5,3,0", lambda: talib.STOCHF(h, lo, c, 5, 3, 0)),
        ("stochrsi.k:14,5,3,0", lambda: talib.STOCHRSI(c, 14, 5, 3, 0)),
        ("willr:14", lambda: talib.WILLR(h, lo, c, 14)),
        ("cci:14", lambda: talib.CCI(h, lo, c, 14)),
        ("cmo:14", lambda: talib.CMO(c, 14)),
        ("ultosc:7,14,28", lambda: talib.ULTOSC(h, lo, c, 7, 14, 28)),
        ("imi:14", lambda: talib.IMI(o, c, 14)),
        ("mfi:14", lambda: talib.MFI(h, lo, c, v, 14)),
        ("mom:10", lambda: talib.MOM(c, 10)),
        ("roc:10", lambda: talib.ROC(c, 10)),
        ("rocp:10", lambda: talib.ROCP(c, 10)),
        ("rocr:10", lambda: talib.ROCR(c, 10)),
        ("rocr100:10", lambda: talib.ROCR100(c, 10)),
        ("trix:30", lambda: talib.TRIX(c, 30)),
        ("bop", lambda: talib.BOP(o, h, lo, c)),
        ("aroon.up:14", lambda: talib.AROON(h, lo, 14)),
        ("aroonosc:14", lambda: talib.AROONOSC(h, lo, 14)),
        ("dx:14", lambda: talib.DX(h, lo, c, 14)),
        ("adx:14", lambda: talib.ADX(h, lo, c, 14)),
        ("adxr:14", lambda: talib.ADXR(h, lo, c, 14)),
        ("plus_di:14", lambda: talib.PLUS_DI(h, lo, c, 14)),
        ("minus_di:14", lambda: talib.MINUS_DI(h, lo, c, 14)),
        ("plus_dm:14", lambda: talib.PLUS_DM(h, lo, 14)),
        ("minus_dm:14", lambda: talib.MINUS_DM(h, lo, 14)),
        ("tr", lambda: talib.TRANGE(h, lo, c)),
        ("atr:14", lambda: talib.ATR(h, lo, c, 14)),
        ("natr:14", lambda: talib.NATR(h, lo, c, 14)),
        ("sar:0.02,0.2", lambda: talib.SAR(h, lo, 0.02, 0.2)),
        ("sarext:0,0,0.02,0.02,0.2,0.02,0.02,0.2", lambda: talib.SAREXT(h, lo, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)),
        ("ad", lambda: talib.AD(h, lo, c, v)),
        ("adosc:3,10", lambda: talib.ADOSC(h, lo, c, v, 3, 10)),
        ("obv", lambda: talib.OBV(c, v)),
        ("avgprice", lambda: talib.AVGPRICE(o, h, lo, c)),
        ("medprice", lambda: talib.MEDPRICE(h, lo)),
        ("typprice", lambda: talib.TYPPRICE(h, lo, c)),
        ("wclprice", lambda: talib.WCLPRICE(h, lo, c)),
        ("ht_dcperiod", lambda: talib.HT_DCPERIOD(c)),
        ("ht_dcphase", lambda: talib.HT_DCPHASE(c)),
        ("ht_phasor", lambda: talib.HT_PHASOR(c)),
        ("ht_sine", lambda: talib.HT_SINE(c)),
        ("ht_trendline", lambda: talib.HT_TRENDLINE(c)),
        ("ht_trendmode", lambda: talib.HT_TRENDMODE(c)),
    ]
    # Candle patterns: every style.<name> whose CDL<NAME> exists.
    for cmd in kd.commands():
        name = cmd["name"]
        if not name.startswith("style.") or cmd["sub"] in (None, "bullish", "bearish"):
            continue
        fn = getattr(talib, "CDL" + cmd["sub"].upper(), None)
        if fn is not None:
            out.append((name, lambda fn=fn: fn(o, h, lo, c)))
    return out


def main():
    b = gapless_bars(N)
    base = kd.DataFrame(b)
    print(f"first read df[d] on a fresh frame of {N:,} bars vs TA-Lib; best of {REPEAT}")
    print(f"{'directive':42s} {'kadmo ms':>10s} {'talib ms':>10s} {'ratio':>7s}")
    ratios = {}
    for d, theirs in cases(b):
        def ours(d=d):
            copy.copy(base)[d]  # a copy shares the columns and caches nothing

        ours()
        theirs()
        a, t = best(ours, repeat=REPEAT), best(theirs, repeat=REPEAT)
        ratios[d] = a / t
        flag = "" if a / t <= 1.0 else "  over 1.0"
        print(f"{d:42s} {a * 1e3:10.3f} {t * 1e3:10.3f} {a / t:7.2f}{flag}")
    indicators = [r for d, r in ratios.items() if not d.startswith("style.")]
    print(f"median ratio, {len(ratios)} commands: {statistics.median(ratios.values()):.2f} (target <= 0.9)")
    print(f"median ratio, {len(indicators)} indicators without the candles: {statistics.median(indicators):.2f}")
    print(f"over 1.0x: {', '.join(d for d, r in ratios.items() if r > 1.0) or 'none'}")


if __name__ == "__main__":
    main()
