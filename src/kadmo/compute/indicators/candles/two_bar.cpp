/*
 * Detects two-bar candlestick patterns in open, high, low and close series and returns a Series
 * per pattern. Each bar holds a signed strength, 100 or, for weaker engulfing and harami matches,
 * 80, or else 0. Each function calls scan with a lookback count and, where thresholds are needed,
 * a static Use list whose Avg objects reach the lambda in list order. The templates harami_like,
 * neck_like and kicking_like hold shared tests, and their callers supply only a threshold setting,
 * a closing rule or a sign rule.
 */
#include "kadmo/compute/indicators/candles/two_bar.hpp"

#include "kadmo/compute/indicators/candles/scan.hpp"

namespace kadmo::compute {

using namespace candles_detail;

// Where a pattern joins its conditions with & and | rather than && and ||,
// or picks its value with when(), that is for speed: every operand is a cheap
// comparison, and evaluating them all leaves one well-predicted branch (or
// none) per bar where short-circuiting left several that random bars
// mispredict. The patterns still written with && measured faster that way.

KADMO_HOT Series cdl_engulfing(In o, In h, In l, In c) {
  // No thresholds are needed because engulfing compares raw opens and closes of bars i-1 and i.
  return scan<2>(o, h, l, c, [&](const Ohlc& b, std::size_t i) {
    const double o1 = b.open(i - 1), c1 = b.close(i - 1), o2 = b.open(i), c2 = b.close(i);
    // Either end of the second body may equal the first body's edge, but not both at once.
    const bool bull = b.white(i) & b.black(i - 1) & (((c2 >= o1) & (o2 < c1)) | ((c2 > o1) & (o2 <= c1)));
    const bool bear = b.black(i) & b.white(i - 1) & (((o2 >= c1) & (c2 < o1)) | ((o2 > c1) & (c2 <= o1)));
    if (!bull & !bear) return 0.0;
    // An engulfing that only matches an edge of the first body is weaker.
    const double strength = ((o2 != c1) & (c2 != o1)) ? 100.0 : 80.0;
    return b.color(i) * strength;
  });
}

namespace {

// Harami and harami cross: a long first body holding a small (or doji)
// second one; touching an edge weakens the signal.
template <CandleSetting Small>
[[gnu::always_inline]] inline Series harami_like(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 1}, {Small, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& second) {
    if (!((b.body(i - 1) > blong.at(i)) & (b.body(i) <= second.at(i)))) return 0.0;
    // The signal's sign is the opposite of the first bar's colour.
    const double sign = -b.color(i - 1);
    // Example: if the first body spans 100 to 110, a second body from 102 to 108 lies strictly
    // inside and gives 100. A second body from 104 to 110 shares the top and gives 80.
    if ((b.top(i) < b.top(i - 1)) & (b.bottom(i) > b.bottom(i - 1))) return sign * 100.0;
    if ((b.top(i) <= b.top(i - 1)) & (b.bottom(i) >= b.bottom(i - 1))) return sign * 80.0;
    return 0.0;
  });
}

}  // namespace

KADMO_HOT Series cdl_harami(In o, In h, In l, In c) { return harami_like<kBodyShort>(o, h, l, c); }
KADMO_HOT Series cdl_haramicross(In o, In h, In l, In c) { return harami_like<kBodyDoji>(o, h, l, c); }

KADMO_HOT Series cdl_dojistar(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 1}, {kBodyDoji, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& doji) {
    if (!((b.body(i - 1) > blong.at(i)) & (b.body(i) <= doji.at(i)))) return 0.0;
    // A doji body gapping up from a long white bar gives -100, and one gapping down from a long
    // black bar gives +100.
    if (b.white(i - 1) & b.body_gap_up(i, i - 1)) return -100.0;
    if (b.black(i - 1) & b.body_gap_down(i, i - 1)) return 100.0;
    return 0.0;
  });
}

KADMO_HOT Series cdl_piercing(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 1}, {kBodyLong, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& long1, const Avg& long2) {
    // The second bar opens below the black bar's low and closes above its body midpoint but below
    // its open. The 0.5 fixes that midpoint, unlike dark cloud cover's penetration parameter.
    return b.black(i - 1) & (b.body(i - 1) > long1.at(i)) & b.white(i) & (b.body(i) > long2.at(i)) &
                   (b.open(i) < b.low(i - 1)) & (b.close(i) < b.open(i - 1)) &
                   (b.close(i) > b.close(i - 1) + b.body(i - 1) * 0.5)
               ? 100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_darkcloudcover(In o, In h, In l, In c, double penetration) {
  static constexpr Use uses[] = {{kBodyLong, 1}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong) {
    // Example: a white bar from 100 to 110 with penetration 0.5 needs the next bar to open above
    // its high and close strictly between 100 and 105.
    return b.white(i - 1) & (b.body(i - 1) > blong.at(i)) & b.black(i) & (b.open(i) > b.high(i - 1)) &
                   (b.close(i) > b.open(i - 1)) & (b.close(i) < b.close(i - 1) - b.body(i - 1) * penetration)
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_homingpigeon(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 1}, {kBodyShort, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& bshort) {
    // The second black body must lie strictly inside the first, with a lower open and a higher
    // close.
    return b.black(i - 1) & b.black(i) & (b.body(i - 1) > blong.at(i)) & (b.body(i) <= bshort.at(i)) &
                   (b.open(i) < b.open(i - 1)) & (b.close(i) > b.close(i - 1))
               ? 100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_matchinglow(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kEqual, 1}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& equal) {
    return b.black(i - 1) & b.black(i) & (b.close(i) <= b.close(i - 1) + equal.at(i)) &
                   (b.close(i) >= b.close(i - 1) - equal.at(i))
               ? 100.0
               : 0.0;
  });
}

namespace {

// In-neck, on-neck and thrusting: a long black bar, then a white bar opening
// under its low; they differ only in where the white bar closes.
template <class Close>
[[gnu::always_inline]] inline Series neck_like(In o, In h, In l, In c, Close closes) {
  static constexpr Use uses[] = {{kEqual, 1}, {kBodyLong, 1}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& equal, const Avg& blong) {
    // closes receives the equal tolerance at bar i and decides where the white close must land.
    return b.black(i - 1) & (b.body(i - 1) > blong.at(i)) & b.white(i) & (b.open(i) < b.low(i - 1)) &
                   closes(b, i, equal.at(i))
               ? -100.0
               : 0.0;
  });
}

}  // namespace

KADMO_HOT Series cdl_inneck(In o, In h, In l, In c) {
  return neck_like(o, h, l, c, [](const Ohlc& b, std::size_t i, double eq) {
    // The white close must lie between the black close and that close plus the tolerance.
    return (b.close(i) <= b.close(i - 1) + eq) & (b.close(i) >= b.close(i - 1));
  });
}

KADMO_HOT Series cdl_onneck(In o, In h, In l, In c) {
  return neck_like(o, h, l, c, [](const Ohlc& b, std::size_t i, double eq) {
    // The white close must lie within the tolerance of the black bar's low, on either side.
    return (b.close(i) <= b.low(i - 1) + eq) & (b.close(i) >= b.low(i - 1) - eq);
  });
}

KADMO_HOT Series cdl_thrusting(In o, In h, In l, In c) {
  return neck_like(o, h, l, c, [](const Ohlc& b, std::size_t i, double eq) {
    // The white close must be above the black close by more than the tolerance, but no higher than
    // the black body's midpoint.
    return (b.close(i) > b.close(i - 1) + eq) & (b.close(i) <= b.close(i - 1) + b.body(i - 1) * 0.5);
  });
}

namespace {

// Two marubozu of opposite colours with a candle gap between them; the
// caller picks the sign.
template <class Sign>
[[gnu::always_inline]] inline Series kicking_like(In o, In h, In l, In c, Sign sign) {
  static constexpr Use uses[] = {{kShadowVeryShort, 1}, {kShadowVeryShort, 0}, {kBodyLong, 1}, {kBodyLong, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& vs1, const Avg& vs2, const Avg& bl1,
                                       const Avg& bl2) {
    // Both bars are long, with very short shadows and opposite colours. The second bar gaps away
    // from the first, shadows included: upward after a black bar, downward after a white one.
    const bool ok = (b.color(i - 1) == -b.color(i)) & (b.body(i - 1) > bl1.at(i)) & (b.upper(i - 1) < vs1.at(i)) &
                    (b.lower(i - 1) < vs1.at(i)) & (b.body(i) > bl2.at(i)) & (b.upper(i) < vs2.at(i)) &
                    (b.lower(i) < vs2.at(i)) &
                    ((b.black(i - 1) & b.gap_up(i, i - 1)) | (b.white(i - 1) & b.gap_down(i, i - 1)));
    return ok ? sign(b, i) : 0.0;
  });
}

}  // namespace

KADMO_HOT Series cdl_kicking(In o, In h, In l, In c) {
  return kicking_like(o, h, l, c, [](const Ohlc& b, std::size_t i) { return sgn100(b.color(i)); });
}

KADMO_HOT Series cdl_kickingbylength(In o, In h, In l, In c) {
  return kicking_like(o, h, l, c, [](const Ohlc& b, std::size_t i) {
    // The sign follows the colour of the longer body. When the bodies are equal, the first bar's
    // colour is used.
    return sgn100(b.color(b.body(i) > b.body(i - 1) ? i : i - 1));
  });
}

KADMO_HOT Series cdl_separatinglines(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kShadowVeryShort, 0}, {kBodyLong, 0}, {kEqual, 1}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& vshort, const Avg& blong,
                                       const Avg& equal) {
    // Opposite colours, matching opens and a long second body are tested first, and only then the
    // shadow on the opening side.
    if (!(b.color(i - 1) == -b.color(i) && b.open(i) <= b.open(i - 1) + equal.at(i) &&
          b.open(i) >= b.open(i - 1) - equal.at(i) && b.body(i) > blong.at(i)))
      return 0.0;
    // A white second bar needs a very short lower shadow, and a black one needs a very short upper
    // shadow.
    if (b.white(i)) return b.lower(i) < vshort.at(i) ? 100.0 : 0.0;
    return b.upper(i) < vshort.at(i) ? -100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_counterattack(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kEqual, 1}, {kBodyLong, 1}, {kBodyLong, 0}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& equal, const Avg& bl1, const Avg& bl2) {
    // Both bodies must be long and of opposite colour, with closes within the equal tolerance. The
    // sign comes from the second bar's colour.
    return (b.color(i - 1) == -b.color(i)) & (b.body(i - 1) > bl1.at(i)) & (b.body(i) > bl2.at(i)) &
                   (b.close(i) <= b.close(i - 1) + equal.at(i)) & (b.close(i) >= b.close(i - 1) - equal.at(i))
               ? sgn100(b.color(i))
               : 0.0;
  });
}

}  // namespace kadmo::compute
