/*
 * Detects three-bar candlestick patterns in open, high, low and close series and returns one
 * Series per pattern, holding +100, -100 or 0 for each bar the lambda judges. Most patterns give
 * scan a static list of Use entries, each pairing a candle setting with an offset. scan then
 * passes one Avg per entry to the lambda, in list order, and the lambda reads each threshold with
 * at(i) while comparing bar i with bars i-1 and i-2. The first template argument of scan always
 * covers the deepest offset the lambda reads. cdl_tristar alone builds its Ohlc and Avg itself and
 * calls run directly.
 */
#include "kadmo/compute/indicators/candles/three_bar.hpp"

#include "kadmo/compute/indicators/candles/scan.hpp"

namespace kadmo::compute {

using namespace candles_detail;

// Where a pattern joins its conditions with & and | rather than && and ||,
// or picks its value with when(), that is for speed: every operand is a cheap
// comparison, and evaluating them all leaves one well-predicted branch (or
// none) per bar where short-circuiting left several that random bars
// mispredict. The patterns still written with && measured faster that way.

namespace {

// Morning/evening star and their doji forms: a long first body, a small
// (or doji) star gapping away from it, and a third bar closing well into the
// first body. `dir` is +1 for the morning (bullish) forms.
template <CandleSetting Middle>
[[gnu::always_inline]] inline Series star(In o, In h, In l, In c, double penetration, int dir) {
  // The second number in each Use is how many bars back the measured body lies, matching the body
  // each threshold is compared with: the long threshold is for bar i-2, the star's for i-1 and the
  // short one for bar i.
  static constexpr Use uses[] = {{kBodyLong, 2}, {Middle, 1}, {kBodyShort, 0}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& mid,
                                       const Avg& bshort) {
    // The shape test is shared by both directions; only colour, gap direction and where the third
    // close lands differ.
    const bool shape = (b.body(i - 2) > blong.at(i)) & (b.body(i - 1) <= mid.at(i)) & (b.body(i) > bshort.at(i));
    // Each caller fixes dir, so this branch goes the same way on every bar. Example: a black first
    // bar opening at 110 and closing at 100 has body 10; with penetration 0.3 the third close must
    // exceed 100 + 3 = 103.
    if (dir > 0)
      return when(shape & b.black(i - 2) & b.body_gap_down(i - 1, i - 2) & b.white(i) &
                      (b.close(i) > b.close(i - 2) + b.body(i - 2) * penetration),
                  100.0);
    // In the mirror case, a white first bar running from 100 to 110 with penetration 0.3 needs a
    // third close under 107.
    return when(shape & b.white(i - 2) & b.body_gap_up(i - 1, i - 2) & b.black(i) &
                    (b.close(i) < b.close(i - 2) - b.body(i - 2) * penetration),
                -100.0);
  });
}

}  // namespace

KADMO_HOT Series cdl_morningstar(In o, In h, In l, In c, double penetration) {
  return star<kBodyShort>(o, h, l, c, penetration, 1);
}
KADMO_HOT Series cdl_eveningstar(In o, In h, In l, In c, double penetration) {
  return star<kBodyShort>(o, h, l, c, penetration, -1);
}
// The doji forms differ only in testing the middle body against the doji threshold rather than the
// short one.
KADMO_HOT Series cdl_morningdojistar(In o, In h, In l, In c, double penetration) {
  return star<kBodyDoji>(o, h, l, c, penetration, 1);
}
KADMO_HOT Series cdl_eveningdojistar(In o, In h, In l, In c, double penetration) {
  return star<kBodyDoji>(o, h, l, c, penetration, -1);
}

KADMO_HOT Series cdl_abandonedbaby(In o, In h, In l, In c, double penetration) {
  // The thresholds match the doji star's, but the direction is decided inside the lambda rather
  // than by a caller.
  static constexpr Use uses[] = {{kBodyLong, 2}, {kBodyDoji, 1}, {kBodyShort, 0}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& doji,
                                       const Avg& bshort) {
    if (!((b.body(i - 2) > blong.at(i)) & (b.body(i - 1) <= doji.at(i)) & (b.body(i) > bshort.at(i)))) return 0.0;
    // The doji stands apart from both neighbours, shadows included.
    if (b.white(i - 2) & b.black(i) & (b.close(i) < b.close(i - 2) - b.body(i - 2) * penetration) &
        b.gap_up(i - 1, i - 2) & b.gap_down(i, i - 1))
      return -100.0;
    // In the bullish mirror, the first bar is black and the third is white and closes above the
    // first close plus body times penetration. The doji gaps down from the first bar, and the
    // third bar gaps up from the doji.
    if (b.black(i - 2) & b.white(i) & (b.close(i) > b.close(i - 2) + b.body(i - 2) * penetration) &
        b.gap_down(i - 1, i - 2) & b.gap_up(i, i - 1))
      return 100.0;
    return 0.0;
  });
}

KADMO_HOT Series cdl_3inside(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}, {kBodyShort, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& bshort) {
    // The small second body must sit strictly inside the first body, so a shared top or bottom
    // fails.
    const bool shape = (b.body(i - 2) > blong.at(i)) & (b.body(i - 1) <= bshort.at(i)) &
                       (b.top(i - 1) < b.top(i - 2)) & (b.bottom(i - 1) > b.bottom(i - 2));
    // The first bar's colour keeps the two apart: at most one term is not zero.
    return when(shape & b.white(i - 2) & b.black(i) & (b.close(i) < b.open(i - 2)), -100.0) +
           when(shape & b.black(i - 2) & b.white(i) & (b.close(i) > b.open(i - 2)), 100.0);
  });
}

KADMO_HOT Series cdl_3outside(In o, In h, In l, In c) {
  // No averages are needed because every test compares prices of bars i-2, i-1 and i directly.
  return scan<3>(o, h, l, c, [&](const Ohlc& b, std::size_t i) {
    // In the bullish case, the second bar is white and its body covers the black first body, and
    // the third close is above the second close.
    if (b.white(i - 1) & b.black(i - 2) & (b.close(i - 1) > b.open(i - 2)) & (b.open(i - 1) < b.close(i - 2)) &
        (b.close(i) > b.close(i - 1)))
      return 100.0;
    if (b.black(i - 1) & b.white(i - 2) & (b.open(i - 1) > b.close(i - 2)) & (b.close(i - 1) < b.open(i - 2)) &
        (b.close(i) < b.close(i - 1)))
      return -100.0;
    return 0.0;
  });
}

KADMO_HOT Series cdl_2crows(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong) {
    // This pattern only gives a bearish result. The third black bar opens inside the second body
    // and closes inside the first white body.
    return b.white(i - 2) & (b.body(i - 2) > blong.at(i)) & b.black(i - 1) & b.body_gap_up(i - 1, i - 2) &
                   b.black(i) & (b.open(i) < b.open(i - 1)) & (b.open(i) > b.close(i - 1)) &
                   (b.close(i) > b.open(i - 2)) & (b.close(i) < b.close(i - 2))
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_upsidegap2crows(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}, {kBodyShort, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& bshort) {
    // The small black second body gaps up over the long white first bar. The black third bar opens
    // above the second bar's open and closes below its close, but still above the first close.
    return b.white(i - 2) & (b.body(i - 2) > blong.at(i)) & b.black(i - 1) & (b.body(i - 1) <= bshort.at(i)) &
                   b.body_gap_up_sel(i - 1, i - 2) & b.black(i) & (b.open(i) > b.open(i - 1)) &
                   (b.close(i) < b.close(i - 1)) & (b.close(i) > b.close(i - 2))
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_3blackcrows(In o, In h, In l, In c) {
  // Each very-short-shadow threshold belongs to one of the three black bars. The white bar at i-3
  // is why scan is given 3.
  static constexpr Use uses[] = {{kShadowVeryShort, 2}, {kShadowVeryShort, 1}, {kShadowVeryShort, 0}};
  return scan<3, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& vs2, const Avg& vs1, const Avg& vs0) {
    // The colours alone rule out fifteen bars in sixteen with one branch.
    if (!(b.white(i - 3) & b.black(i - 2) & b.black(i - 1) & b.black(i))) return 0.0;
    // Each black bar needs a tiny lower shadow, must open inside the previous black body and must
    // close lower than that bar. The white bar's high must also exceed the first crow's close.
    return b.lower(i - 2) < vs2.at(i) && b.lower(i - 1) < vs1.at(i) && b.lower(i) < vs0.at(i) &&
                   b.open(i - 1) < b.open(i - 2) && b.open(i - 1) > b.close(i - 2) && b.open(i) < b.open(i - 1) &&
                   b.open(i) > b.close(i - 1) && b.high(i - 3) > b.close(i - 2) &&
                   b.close(i - 2) > b.close(i - 1) && b.close(i - 1) > b.close(i)
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_identical3crows(In o, In h, In l, In c) {
  // The kEqual entries at offsets 2 and 1 give the tolerance for matching each open to the
  // previous close.
  static constexpr Use uses[] = {{kShadowVeryShort, 2}, {kShadowVeryShort, 1}, {kShadowVeryShort, 0}, {kEqual, 2},
                                 {kEqual, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& vs2, const Avg& vs1, const Avg& vs0,
                                       const Avg& eq2, const Avg& eq1) {
    // Example: with an equal tolerance of 0.2 and close(i-2) = 50, open(i-1) must lie within
    // [49.8, 50.2]. The closes must also fall strictly from bar to bar.
    return b.black(i - 2) & (b.lower(i - 2) < vs2.at(i)) & b.black(i - 1) & (b.lower(i - 1) < vs1.at(i)) &
                   b.black(i) & (b.lower(i) < vs0.at(i)) & (b.close(i - 2) > b.close(i - 1)) &
                   (b.close(i - 1) > b.close(i)) & (b.open(i - 1) <= b.close(i - 2) + eq2.at(i)) &
                   (b.open(i - 1) >= b.close(i - 2) - eq2.at(i)) & (b.open(i) <= b.close(i - 1) + eq1.at(i)) &
                   (b.open(i) >= b.close(i - 1) - eq1.at(i))
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_3whitesoldiers(In o, In h, In l, In c) {
  // kNear caps how far above the previous close each open may be, kFar caps how much a body may
  // shrink from the one before, and kBodyShort stops the last body from being small.
  static constexpr Use uses[] = {{kShadowVeryShort, 2}, {kShadowVeryShort, 1}, {kShadowVeryShort, 0}, {kNear, 2},
                                 {kNear, 1}, {kFar, 2}, {kFar, 1}, {kBodyShort, 0}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& vs2, const Avg& vs1, const Avg& vs0,
                                       const Avg& near2, const Avg& near1, const Avg& far2, const Avg& far1,
                                       const Avg& bshort) {
    // Example: with close(i-2) = 100 and near2 = 0.5, open(i-1) must be above open(i-2) and at
    // most 100.5. With body(i-2) = 4 and far2 = 1, body(i-1) must exceed 3.
    return b.white(i - 2) & (b.upper_sel(i - 2) < vs2.at(i)) & b.white(i - 1) & (b.upper_sel(i - 1) < vs1.at(i)) &
                   b.white(i) & (b.upper_sel(i) < vs0.at(i)) & (b.close(i) > b.close(i - 1)) &
                   (b.close(i - 1) > b.close(i - 2)) & (b.open(i - 1) > b.open(i - 2)) &
                   (b.open(i - 1) <= b.close(i - 2) + near2.at(i)) & (b.open(i) > b.open(i - 1)) &
                   (b.open(i) <= b.close(i - 1) + near1.at(i)) & (b.body(i - 1) > b.body(i - 2) - far2.at(i)) &
                   (b.body(i) > b.body(i - 1) - far1.at(i)) & (b.body(i) > bshort.at(i))
               ? 100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_advanceblock(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kNear, 2}, {kNear, 1}, {kFar, 2}, {kFar, 1}, {kShadowShort, 2}, {kShadowShort, 1},
                                 {kShadowShort, 0}, {kShadowLong, 0}, {kBodyLong, 2}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& near2, const Avg& near1,
                                       const Avg& far2, const Avg& far1, const Avg& ss2, const Avg& ss1, const Avg& ss0,
                                       const Avg& sl0, const Avg& blong) {
    // climb is a white three-bar advance with a long first body and a short first upper shadow.
    // Bars without it skip the weakening tests.
    const bool climb = b.white(i - 2) && b.white(i - 1) && b.white(i) && b.close(i) > b.close(i - 1) &&
                       b.close(i - 1) > b.close(i - 2) && b.open(i - 1) > b.open(i - 2) &&
                       b.open(i - 1) <= b.close(i - 2) + near2.at(i) && b.open(i) > b.open(i - 1) &&
                       b.open(i) <= b.close(i - 1) + near1.at(i) && b.body(i - 2) > blong.at(i) &&
                       b.upper(i - 2) < ss2.at(i);
    if (!climb) return 0.0;
    const double b1 = b.body(i - 2), b2 = b.body(i - 1), b3 = b.body(i);
    // Any one of the four weakening cases is enough. Example: bodies of 10, 6 and 5 with far2 = 2
    // and near1 = 1 match the first case, since 6 < 8 and 5 < 7.
    const bool weakens = (b2 < b1 - far2.at(i) && b3 < b2 + near1.at(i)) || (b3 < b2 - far1.at(i)) ||
                         (b3 < b2 && b2 < b1 && (b.upper(i) > ss0.at(i) || b.upper(i - 1) > ss1.at(i))) ||
                         (b3 < b2 && b.upper(i) > sl0.at(i));
    return weakens ? -100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_stalledpattern(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}, {kBodyLong, 1}, {kBodyShort, 0}, {kShadowVeryShort, 1}, {kNear, 2},
                                 {kNear, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& bl2, const Avg& bl1, const Avg& bshort,
                                       const Avg& vs1, const Avg& near2, const Avg& near1) {
    // The last test places the small third bar's open near the top of the second body. Example:
    // with close(i-1) = 120, body(i) = 2 and near1 = 1, it must open at 117 or higher.
    return b.white(i - 2) & b.white(i - 1) & b.white(i) & (b.close(i) > b.close(i - 1)) &
                   (b.close(i - 1) > b.close(i - 2)) & (b.body(i - 2) > bl2.at(i)) & (b.body(i - 1) > bl1.at(i)) &
                   (b.upper_sel(i - 1) < vs1.at(i)) & (b.open(i - 1) > b.open(i - 2)) &
                   (b.open(i - 1) <= b.close(i - 2) + near2.at(i)) & (b.body(i) < bshort.at(i)) &
                   (b.open(i) >= b.close(i - 1) - b.body(i) - near1.at(i))
               ? -100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_sticksandwich(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kEqual, 2}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& equal) {
    // The white middle bar's low stays above the first close, and the third close matches the
    // first within the equal tolerance.
    return b.black(i - 2) & b.white(i - 1) & b.black(i) & (b.low(i - 1) > b.close(i - 2)) &
                   (b.close(i) <= b.close(i - 2) + equal.at(i)) & (b.close(i) >= b.close(i - 2) - equal.at(i))
               ? 100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_tristar(In o, In h, In l, In c) {
  Ohlc b(o, h, l, c);
  // lb adds two bars to the doji averaging period so that bars i-2 and i-1 exist with a full
  // average behind them.
  constexpr std::size_t lb = max_period(kBodyDoji) + 2;
  // A series no longer than lb gets the nan_series result without any scanning.
  if (b.size() <= lb) return b.nan_series();
  // All three bodies are measured against the first bar's doji threshold.
  Avg doji(b, kBodyDoji, lb, 2);
  return run(
      b, lb,
      [&](std::size_t i) {
        const double t = doji.at(i);
        if (!((b.body(i - 2) <= t) & (b.body(i - 1) <= t) & (b.body(i) <= t))) return 0.0;
        double r = 0.0;
        // -100 is set when the middle doji body gaps up from the first and the third top stays
        // below the middle top. The downside test runs second, so +100 would win if both held.
        if (b.body_gap_up(i - 1, i - 2) & (b.top(i) < b.top(i - 1))) r = -100.0;
        if (b.body_gap_down(i - 1, i - 2) & (b.bottom(i) > b.bottom(i - 1))) r = 100.0;
        return r;
      },
      doji);
}

KADMO_HOT Series cdl_unique3river(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}, {kBodyShort, 0}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& bshort) {
    // The pattern is a long black bar, then a black bar whose body lies inside the first body but
    // whose low is lower. A small white bar then opens above that low.
    return (b.body(i - 2) > blong.at(i)) & b.black(i - 2) & b.black(i - 1) & (b.close(i - 1) > b.close(i - 2)) &
                   (b.open(i - 1) <= b.open(i - 2)) & (b.low(i - 1) < b.low(i - 2)) & (b.body(i) < bshort.at(i)) &
                   b.white(i) & (b.open(i) > b.low(i - 1))
               ? 100.0
               : 0.0;
  });
}

KADMO_HOT Series cdl_tasukigap(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kNear, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& near) {
    // Body gaps are rare: most bars leave after this one branch.
    if (!(b.body_gap_up(i - 1, i - 2) | b.body_gap_down(i - 1, i - 2))) return 0.0;
    // The middle and last bodies count as the same size when their absolute difference is under
    // the near threshold at offset 1.
    const bool same_size = std::fabs(b.body(i - 1) - b.body(i)) < near.at(i);
    // In the upside form, a white middle bar sits above the gap. The black third bar opens inside
    // the middle body and closes into the gap without reaching the first bar's top.
    const bool up = b.body_gap_up(i - 1, i - 2) && b.white(i - 1) && b.black(i) &&
                    b.open(i) < b.close(i - 1) && b.open(i) > b.open(i - 1) && b.close(i) < b.open(i - 1) &&
                    b.close(i) > b.top(i - 2) && same_size;
    const bool down = b.body_gap_down(i - 1, i - 2) && b.black(i - 1) && b.white(i) &&
                      b.open(i) < b.open(i - 1) && b.open(i) > b.close(i - 1) && b.close(i) > b.open(i - 1) &&
                      b.close(i) < b.bottom(i - 2) && same_size;
    // The sign follows the middle bar's colour, which is white in the upside form and black in the
    // downside one.
    return up || down ? sgn100(b.color(i - 1)) : 0.0;
  });
}

KADMO_HOT Series cdl_gapsidesidewhite(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kNear, 1}, {kEqual, 1}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& near, const Avg& equal) {
    // Both the second and the third body must gap away from the first body in the same direction.
    const bool up = b.body_gap_up(i - 1, i - 2) && b.body_gap_up(i, i - 2);
    const bool down = b.body_gap_down(i - 1, i - 2) && b.body_gap_down(i, i - 2);
    // Both later bars must be white, with bodies within near of each other and opens within equal.
    // The gap direction alone decides between +100 and -100.
    return (up || down) && b.white(i - 1) && b.white(i) && b.body(i) >= b.body(i - 1) - near.at(i) &&
                   b.body(i) <= b.body(i - 1) + near.at(i) && b.open(i) >= b.open(i - 1) - equal.at(i) &&
                   b.open(i) <= b.open(i - 1) + equal.at(i)
               ? (up ? 100.0 : -100.0)
               : 0.0;
  });
}

KADMO_HOT Series cdl_3starsinsouth(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 2}, {kShadowLong, 2}, {kShadowVeryShort, 1}, {kShadowVeryShort, 0},
                                 {kBodyShort, 0}};
  return scan<2, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& slong, const Avg& vs1,
                                       const Avg& vs0, const Avg& bshort) {
    if (!(b.black(i - 2) & b.black(i - 1) & b.black(i))) return 0.0;
    // The first bar is long with a long lower shadow. The second is smaller, opens above the first
    // close, and has a low no lower than the first low but below the first close. The third is
    // small, with very short shadows, and lies inside the second bar's range.
    return b.body(i - 2) > blong.at(i) &&
                   b.lower(i - 2) > slong.at(i) && b.body(i - 1) < b.body(i - 2) &&
                   b.open(i - 1) > b.close(i - 2) && b.open(i - 1) <= b.high(i - 2) &&
                   b.low(i - 1) < b.close(i - 2) && b.low(i - 1) >= b.low(i - 2) &&
                   b.lower(i - 1) > vs1.at(i) && b.body(i) < bshort.at(i) && b.lower(i) < vs0.at(i) &&
                   b.upper(i) < vs0.at(i) && b.low(i) > b.low(i - 1) && b.high(i) < b.high(i - 1)
               ? 100.0
               : 0.0;
  });
}

}  // namespace kadmo::compute
