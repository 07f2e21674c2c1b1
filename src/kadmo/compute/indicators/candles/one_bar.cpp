/*
 * Recognisers that classify each bar by its own body and shadows, a few also placing it against
 * the bar before. Each pattern lists the threshold settings it reads, each paired with a shift,
 * and hands them to scan. Scan sets the warm-up to the longest averaging period plus the bars
 * looked back, moves one running threshold per entry along with the loop, and calls the pattern's
 * lambda once per bar from the warm-up on. Windows that touch a non-finite bar are blanked to NaN
 * afterwards. Most results are +-100, signed by the bar's colour through sgn100 or fixed by the
 * pattern.
 */
#include "kadmo/compute/indicators/candles/one_bar.hpp"

#include "kadmo/compute/indicators/candles/scan.hpp"

namespace kadmo::compute {

using namespace candles_detail;

// Where a pattern joins its conditions with & and | rather than && and ||,
// or picks its value with when(), that is for speed: every operand is a cheap
// comparison, and evaluating them all leaves one well-predicted branch (or
// none) per bar where short-circuiting left several that random bars
// mispredict. The patterns still written with && measured faster that way.

KADMO_HOT Series cdl_doji(In o, In h, In l, In c) {
  // kBodyDoji is 0.1 times the mean high-low range of the 10 bars before the tested one. If those
  // bars average a range of 2.0, a body up to 0.2 counts; an equal body counts too, as the test is
  // <=.
  static constexpr Use uses[] = {{kBodyDoji, 0}};
  // With Bars 0 the lookback is the period, 10, so outputs 0 to 9 stay NaN and the lambda first
  // runs at bar 10.
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji) {
    return b.body(i) <= doji.at(i) ? 100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_dragonflydoji(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyDoji, 0}, {kShadowVeryShort, 0}};
  // kShadowVeryShort gives the same 0.1 times mean range as the doji setting, so both shadows are
  // measured against one figure: the upper must fall below it and the lower rise above it.
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji, const Avg& vshort) {
    return b.body(i) <= doji.at(i) && b.upper(i) < vshort.at(i) && b.lower(i) > vshort.at(i) ? 100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_gravestonedoji(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyDoji, 0}, {kShadowVeryShort, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji, const Avg& vshort) {
    // This mirrors the dragonfly test, with the long shadow on top.
    return b.body(i) <= doji.at(i) && b.lower(i) < vshort.at(i) && b.upper(i) > vshort.at(i) ? 100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_longleggeddoji(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyDoji, 0}, {kShadowLong, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji, const Avg& slong) {
    // kShadowLong has period 0, so its threshold is the tested bar's own body: a shadow only needs
    // to exceed the body.
    return b.body(i) <= doji.at(i) && (b.lower(i) > slong.at(i) || b.upper(i) > slong.at(i)) ? 100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_rickshawman(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyDoji, 0}, {kShadowLong, 0}, {kNear, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji, const Avg& slong,
                                       const Avg& near) {
    // The body must reach within kNear (0.2 times the mean range of 5 bars) of this midpoint from
    // both sides, so it straddles the middle of the candle.
    const double mid = b.low(i) + b.hl(i) / 2;
    return b.body(i) <= doji.at(i) && b.lower(i) > slong.at(i) && b.upper(i) > slong.at(i) &&
                   b.bottom(i) <= mid + near.at(i) && b.top(i) >= mid - near.at(i)
               ? 100.0
               : 0.0;
  });
}

namespace {

// A long body with both shadows below the given setting (marubozu, long line).
template <auto Shadow>
[[gnu::always_inline]] inline Series long_body_short_shadows(In o, In h, In l, In c) {
  // Shadow is a CandleSetting passed as a template value. kShadowShort averages upper plus lower
  // shadow over 10 bars and halves it, giving the mean length of a single shadow.
  static constexpr Use uses[] = {{kBodyLong, 0}, {Shadow, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& shadow) {
    return b.body(i) > blong.at(i) && b.upper(i) < shadow.at(i) && b.lower(i) < shadow.at(i)
               ? sgn100(b.color(i))
               : 0.0;
  });
}

}  // namespace

KADMO_HOT Series cdl_marubozu(In o, In h, In l, In c) { return long_body_short_shadows<kShadowVeryShort>(o, h, l, c); }

KADMO_HOT Series cdl_closingmarubozu(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 0}, {kShadowVeryShort, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& vshort) {
    // A white closing marubozu closes at its high, so only the upper shadow is tested; a black one
    // closes at its low, so only the lower shadow is tested.
    if (!(b.body(i) > blong.at(i))) return 0.0;
    if (b.white(i)) return b.upper(i) < vshort.at(i) ? 100.0 : 0.0;
    return b.lower(i) < vshort.at(i) ? -100.0 : 0.0;
  });
}

KADMO_HOT Series cdl_longline(In o, In h, In l, In c) { return long_body_short_shadows<kShadowShort>(o, h, l, c); }

KADMO_HOT Series cdl_shortline(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyShort, 0}, {kShadowShort, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& bshort, const Avg& sshort) {
    return (b.body(i) < bshort.at(i)) & (b.upper(i) < sshort.at(i)) & (b.lower(i) < sshort.at(i))
               ? sgn100(b.color(i))
               : 0.0;
  });
}

KADMO_HOT Series cdl_spinningtop(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyShort, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& bshort) {
    // No shadow setting is used here: each shadow only has to be longer than the body itself.
    return (b.body(i) < bshort.at(i)) & (b.upper(i) > b.body(i)) & (b.lower(i) > b.body(i)) ? sgn100(b.color(i))
                                                                                         : 0.0;
  });
}

KADMO_HOT Series cdl_highwave(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyShort, 0}, {kShadowVeryLong, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& bshort, const Avg& vlong) {
    // kShadowVeryLong is twice the bar's own body, so each shadow must exceed two bodies.
    return (b.body(i) < bshort.at(i)) & (b.upper(i) > vlong.at(i)) & (b.lower(i) > vlong.at(i))
               ? sgn100(b.color(i))
               : 0.0;
  });
}

KADMO_HOT Series cdl_belthold(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyLong, 0}, {kShadowVeryShort, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& blong, const Avg& vshort) {
    // A white belt hold opens at its low, so the lower shadow is tested; a black one opens at its
    // high, so the upper shadow is tested.
    if (!(b.body(i) > blong.at(i))) return 0.0;
    if (b.white(i)) return b.lower(i) < vshort.at(i) ? 100.0 : 0.0;
    return b.upper(i) < vshort.at(i) ? -100.0 : 0.0;
  });
}

namespace {

// Hammer and hanging man share the shape; they differ in where the body
// stands against the previous bar.
template <class Where>
[[gnu::always_inline]] inline Series hammer_shape(In o, In h, In l, In c, double signal, Where where) {
  // kNear with shift 1 reads the threshold of bar i - 1. The lookback is then 10 plus 1, which
  // keeps i - 1 inside the input.
  static constexpr Use uses[] = {{kBodyShort, 0}, {kShadowLong, 0}, {kShadowVeryShort, 0}, {kNear, 1}};
  return scan<1, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& bshort, const Avg& slong,
                                       const Avg& vshort, const Avg& near) {
    return (b.body(i) < bshort.at(i)) & (b.lower(i) > slong.at(i)) & (b.upper(i) < vshort.at(i)) &
                   where(b, i, near.at(i))
               ? signal
               : 0.0;
  });
}

// Inverted hammer and shooting star: long upper shadow, body gapping away.
template <class Gap>
[[gnu::always_inline]] inline Series inverted_shape(In o, In h, In l, In c, double signal, Gap gap) {
  static constexpr Use uses[] = {{kBodyShort, 0}, {kShadowVeryShort, 0}};
  // The lambda captures by value, so `gap` and `signal` are copied into it.
  return scan<1, uses>(o, h, l, c, [=](const Ohlc& b, std::size_t i, const Avg& bshort, const Avg& vshort) {
    // The gap is rare on most data and needs no threshold: testing it alone
    // first leaves one well-predicted branch for most bars, and the long
    // shadow's threshold is worked out only for the bars past it.
    if (!gap(b, i)) return 0.0;
    return when((b.body(i) < bshort.at(i)) & (b.upper(i) > own_threshold<kShadowLong>(b, i)) &
                    (b.lower(i) < vshort.at(i)),
                signal);
  });
}

}  // namespace

KADMO_HOT Series cdl_hammer(In o, In h, In l, In c) {
  // For a hammer, the body's bottom must sit at or below the previous low, allowing a slack of
  // `near`.
  return hammer_shape(o, h, l, c, 100.0,
                      [](const Ohlc& b, std::size_t i, double near) { return b.bottom(i) <= b.low(i - 1) + near; });
}

KADMO_HOT Series cdl_hangingman(In o, In h, In l, In c) {
  // For a hanging man, the body's bottom must sit at or above the previous high, allowing the same
  // slack.
  return hammer_shape(o, h, l, c, -100.0,
                      [](const Ohlc& b, std::size_t i, double near) { return b.bottom(i) >= b.high(i - 1) - near; });
}

KADMO_HOT Series cdl_invertedhammer(In o, In h, In l, In c) {
  // Here the whole body of bar i lies below the previous bar's body: top(i) < bottom(i - 1).
  return inverted_shape(o, h, l, c, 100.0, [](const Ohlc& b, std::size_t i) { return b.body_gap_down(i, i - 1); });
}

KADMO_HOT Series cdl_shootingstar(In o, In h, In l, In c) {
  // Here the whole body of bar i lies above the previous bar's body: bottom(i) > top(i - 1).
  return inverted_shape(o, h, l, c, -100.0, [](const Ohlc& b, std::size_t i) { return b.body_gap_up(i, i - 1); });
}

KADMO_HOT Series cdl_takuri(In o, In h, In l, In c) {
  static constexpr Use uses[] = {{kBodyDoji, 0}, {kShadowVeryShort, 0}, {kShadowVeryLong, 0}};
  return scan<0, uses>(o, h, l, c, [&](const Ohlc& b, std::size_t i, const Avg& doji, const Avg& vshort,
                                       const Avg& vlong) {
    // The lower shadow must exceed twice the body (kShadowVeryLong), while the upper shadow stays
    // below 0.1 times the mean range.
    return b.body(i) <= doji.at(i) && b.upper(i) < vshort.at(i) && b.lower(i) > vlong.at(i) ? 100.0 : 0.0;
  });
}

}  // namespace kadmo::compute
