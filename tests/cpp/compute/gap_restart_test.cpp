// Recursive indicators across missing inputs: after a gap each one is the
// same indicator over the series cut just after the gap, and its final
// state and resume agree with that batch bit for bit wherever the state was
// taken and wherever the gap falls among the resumed rows.

#include <functional>
#include <string>

#include "kadmo/compute/indicators/directional.hpp"
#include "kadmo/compute/indicators/hilbert.hpp"
#include "kadmo/compute/indicators/momentum.hpp"
#include "kadmo/compute/indicators/oscillators.hpp"
#include "kadmo/compute/indicators/trend.hpp"
#include "test_support.hpp"

namespace kadmo::compute {
namespace {

using namespace testing;
using Sp = std::span<const double>;

// Each entry is one indicator with fixed parameters. Its batch, final-state and resume functions
// all take high, low and close spans, so close-only and high-low-close indicators share one table.
// The final_state and resume members may be left empty; the two resume tests skip any entry whose
// final_state is empty.
struct Indicator {
  std::string name;
  std::size_t lookback;  // rows before the first value on complete input
  // When false, the close-only patterns are skipped for this entry in the first three tests, and
  // TrueRangeLinesPassOverAMissingClose checks that it goes on producing values past a missing
  // close.
  bool close_only_gap;   // a missing close alone restarts it
  std::function<Series(Sp, Sp, Sp)> batch;
  std::function<std::optional<State>(Sp, Sp, Sp)> final_state;
  // Receives the whole series, the start row and a state taken from the rows before it. It yields
  // the values from the start row on together with the new state, or nothing when it declines.
  std::function<Resumed(Sp, Sp, Sp, std::size_t, const State&)> resume;
};

// Builds a fresh table on every call. The tests call it once per pattern.
std::vector<Indicator> indicators() {
  std::vector<Indicator> v;
  // Adapts a close-only indicator: its three functions see only the third span, and close_only_gap
  // is set to true because the close is its sole input. An empty f or r leaves the matching member
  // null.
  auto x = [&](std::string name, std::size_t lb, std::function<Series(Sp)> b,
               std::function<std::optional<State>(Sp)> f, std::function<Resumed(Sp, std::size_t, const State&)> r) {
    Indicator ind{name, lb, true, [b](Sp, Sp, Sp c) { return b(c); }, nullptr, nullptr};
    if (f) ind.final_state = [f](Sp, Sp, Sp c) { return f(c); };
    if (r) ind.resume = [r](Sp, Sp, Sp c, std::size_t s, const State& st) { return r(c, s, st); };
    v.push_back(std::move(ind));
  };
  x("ema", ema_lookback(7), [](Sp c) { return ema(c, 7); }, [](Sp c) { return ema_final_state(c, 7); },
    [](Sp c, std::size_t s, const State& st) { return ema_resume(c, 7, s, st); });
  x("smma", smma_lookback(6), [](Sp c) { return smma(c, 6); }, [](Sp c) { return smma_final_state(c, 6); },
    [](Sp c, std::size_t s, const State& st) { return smma_resume(c, 6, s, st); });
  x("dema", dema_lookback(5), [](Sp c) { return dema(c, 5); }, [](Sp c) { return dema_final_state(c, 5); },
    [](Sp c, std::size_t s, const State& st) { return dema_resume(c, 5, s, st); });
  x("tema", tema_lookback(4), [](Sp c) { return tema(c, 4); }, [](Sp c) { return tema_final_state(c, 4); },
    [](Sp c, std::size_t s, const State& st) { return tema_resume(c, 4, s, st); });
  // Both the batch and the resume take the volume factor 0.7, but the final state takes only the
  // period. The same state is therefore handed to a resume that is told the factor.
  x("t3", t3_lookback(3), [](Sp c) { return t3(c, 3, 0.7); }, [](Sp c) { return t3_final_state(c, 3); },
    [](Sp c, std::size_t s, const State& st) { return t3_resume(c, 3, 0.7, s, st); });
  x("kama", kama_lookback(6), [](Sp c) { return kama(c, 6); }, [](Sp c) { return kama_final_state(c, 6); },
    [](Sp c, std::size_t s, const State& st) { return kama_resume(c, 6, s, st); });
  x("macd", macd_lookback(5, 9), [](Sp c) { return macd(c, 5, 9); }, [](Sp c) { return macd_final_state(c, 5, 9); },
    [](Sp c, std::size_t s, const State& st) { return macd_resume(c, 5, 9, s, st); });
  // The signal and histogram entries share one final state. The boolean given to
  // macd_signal_resume picks the line it returns: false for the signal, true for the histogram.
  x("macd_signal", macd_signal_lookback(5, 9, 4), [](Sp c) { return macd_signal(c, 5, 9, 4); },
    [](Sp c) { return macd_signal_final_state(c, 5, 9, 4); },
    [](Sp c, std::size_t s, const State& st) { return macd_signal_resume(c, 5, 9, 4, false, s, st); });
  x("macd_histogram", macd_signal_lookback(5, 9, 4), [](Sp c) { return macd_histogram(c, 5, 9, 4); },
    [](Sp c) { return macd_signal_final_state(c, 5, 9, 4); },
    [](Sp c, std::size_t s, const State& st) { return macd_signal_resume(c, 5, 9, 4, true, s, st); });
  x("rsi", rsi_lookback(6), [](Sp c) { return rsi(c, 6); }, [](Sp c) { return rsi_final_state(c, 6); },
    [](Sp c, std::size_t s, const State& st) { return rsi_resume(c, 6, s, st); });
  x("cmo", cmo_lookback(6), [](Sp c) { return cmo(c, 6); }, [](Sp c) { return cmo_final_state(c, 6); },
    [](Sp c, std::size_t s, const State& st) { return cmo_resume(c, 6, s, st); });
  // Trix takes its state from tema_final_state with the same period 4, and trix_resume continues
  // from that.
  x("trix", trix_lookback(4), [](Sp c) { return trix(c, 4); }, [](Sp c) { return tema_final_state(c, 4); },
    [](Sp c, std::size_t s, const State& st) { return trix_resume(c, 4, s, st); });
  // The Hilbert-family lookbacks take no period. The sine-lead entry uses the second line of the
  // ht_sine pair and resumes with lead set to true.
  x("mama", mama_lookback(), [](Sp c) { return mama_line(c, false, 0.5, 0.05); },
    [](Sp c) { return mama_state(c, 0.5, 0.05); },
    [](Sp c, std::size_t s, const State& st) { return mama_resume(c, false, s, st, 0.5, 0.05); });
  x("ht_dcperiod", ht_dcperiod_lookback(), [](Sp c) { return ht_dcperiod(c); },
    [](Sp c) { return ht_core_state(c); }, [](Sp c, std::size_t s, const State& st) { return ht_dcperiod_resume(c, s, st); });
  x("ht_sine_lead", ht_sine_lookback(), [](Sp c) { return ht_sine(c).second; },
    [](Sp c) { return ht_dcphase_final_state(c); },
    [](Sp c, std::size_t s, const State& st) { return ht_sine_resume(c, true, s, st); });
  x("ht_trendline", ht_trendline_lookback(), [](Sp c) { return ht_trendline(c); },
    [](Sp c) { return ht_trendline_state(c); },
    [](Sp c, std::size_t s, const State& st) { return ht_trendline_resume(c, s, st); });
  x("ht_trendmode", ht_trendmode_lookback(), [](Sp c) { return ht_trendmode(c); },
    [](Sp c) { return ht_trendmode_state(c); },
    [](Sp c, std::size_t s, const State& st) { return ht_trendmode_resume(c, s, st); });
  // These entries have no state functions, so only AfterTheLastGapTheBatchIsTheCutSeries covers
  // them.
  x("wma", wma_lookback(6), [](Sp c) { return wma(c, 6); }, nullptr, nullptr);
  x("trima", trima_lookback(7), [](Sp c) { return trima(c, 7); }, nullptr, nullptr);

  // Takes indicators already in three-span form, and lets the caller choose whether a missing
  // close alone counts as a gap.
  auto hlc = [&](std::string name, std::size_t lb, bool close_gap, std::function<Series(Sp, Sp, Sp)> b,
                 std::function<std::optional<State>(Sp, Sp, Sp)> f,
                 std::function<Resumed(Sp, Sp, Sp, std::size_t, const State&)> r) {
    v.push_back({name, lb, close_gap, b, f, r});
  };
  hlc("atr", atr_lookback(5), false, [](Sp h, Sp l, Sp c) { return atr(h, l, c, 5); },
      [](Sp h, Sp l, Sp c) { return atr_final_state(h, l, c, 5); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return atr_resume(h, l, c, 5, s, st); });
  // Natr reuses atr's final state; only its batch and resume differ from atr.
  hlc("natr", natr_lookback(5), false, [](Sp h, Sp l, Sp c) { return natr(h, l, c, 5); },
      [](Sp h, Sp l, Sp c) { return atr_final_state(h, l, c, 5); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return natr_resume(h, l, c, 5, s, st); });
  hlc("plus_di", plus_di_lookback(5), false, [](Sp h, Sp l, Sp c) { return plus_di(h, l, c, 5); },
      [](Sp h, Sp l, Sp c) { return plus_di_final_state(h, l, c, 5); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return plus_di_resume(h, l, c, 5, s, st); });
  hlc("dx", dx_lookback(5), false, [](Sp h, Sp l, Sp c) { return dx(h, l, c, 5); },
      [](Sp h, Sp l, Sp c) { return dx_final_state(h, l, c, 5); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return dx_resume(h, l, c, 5, s, st); });
  hlc("adx", adx_lookback(4), false, [](Sp h, Sp l, Sp c) { return adx(h, l, c, 4); },
      [](Sp h, Sp l, Sp c) { return adx_final_state(h, l, c, 4); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return adx_resume(h, l, c, 4, s, st); });
  hlc("adxr", adxr_lookback(4), false, [](Sp h, Sp l, Sp c) { return adxr(h, l, c, 4); },
      [](Sp h, Sp l, Sp c) { return adxr_final_state(h, l, c, 4); },
      [](Sp h, Sp l, Sp c, std::size_t s, const State& st) { return adxr_resume(h, l, c, 4, s, st); });
  // Three kdj entries share one set of parameters, and line selects K, D or J. The final-state
  // flag is true for D and J, and kdj_resume gets the line index. Their lookback of 0 means the
  // first-value check expects a value on the very first row after the last gap.
  for (int line = 0; line < 3; ++line) {
    hlc("kdj" + std::to_string(line), 0, true,
        [line](Sp h, Sp l, Sp c) {
          return line == 0 ? kdj_k(h, l, c, 50.0, 5, 3) : line == 1 ? kdj_d(h, l, c, 50.0, 5, 3, 3)
                                                                    : kdj_j(h, l, c, 50.0, 5, 3, 3);
        },
        [line](Sp h, Sp l, Sp c) { return kdj_final_state(h, l, c, 50.0, 5, 3, 3, line != 0); },
        [line](Sp h, Sp l, Sp c, std::size_t s, const State& st) {
          return kdj_resume(h, l, c, 50.0, 5, 3, 3, line, s, st);
        });
  }
  return v;
}

// Rows must be in ascending order, since the tests read front() as the first gap and back() as the
// last. When close_only is set, high and low keep their values on those rows.
struct Pattern {
  std::string name;
  std::vector<std::size_t> rows;
  bool close_only;
};

// With this length, the "last" pattern blanks row 239, which leaves no rows after the gap.
const std::size_t kLen = 240;

// The patterns cover a single gap, a run of gaps, a gap inside the warm-up, two separate gaps, the
// final row, a close-only gap, and leading gaps either alone or followed by a later one.
std::vector<Pattern> patterns() {
  return {{"one", {100}, false},         {"run", {100, 101, 102, 103}, false},
          {"warm-up", {3}, false},       {"two", {70, 150}, false},
          {"last", {kLen - 1}, false},   {"close", {100}, true},
          {"leading", {0, 1, 2, 3, 4}, false},   {"leading and one", {0, 1, 2, 3, 4, 120}, false},
          {"leading close", {0, 1, 2}, true}};
}

// Starts from random bars for the given seed and writes NaN on each listed row: into the close,
// and into high and low as well unless the pattern is close-only.
Bars with_gaps(const Pattern& p, std::uint64_t seed) {
  Bars d = random_bars(kLen, seed);
  for (std::size_t r : p.rows) {
    d.close[r] = NaN;
    if (!p.close_only) d.high[r] = d.low[r] = NaN;
  }
  return d;
}

// Returns a view of rows lo to hi-1 without copying, and requires lo <= hi <= v.size(). For
// example, cut(v, 151, 240) holds 89 rows.
Sp cut(const std::vector<double>& v, std::size_t lo, std::size_t hi) { return Sp(v).subspan(lo, hi - lo); }

// Take the "two" pattern, with gaps at rows 70 and 150. The first 70 values must equal the batch
// over rows 0..69, and every value from row 151 must equal a fresh batch over rows 151..239.
TEST(GapRestart, AfterTheLastGapTheBatchIsTheCutSeries) {
  for (const Pattern& p : patterns()) {
    const Bars d = with_gaps(p, 31);
    const std::size_t g = p.rows.back();
    for (const Indicator& ind : indicators()) {
      if (p.close_only && !ind.close_only_gap) continue;
      SCOPED_TRACE(p.name + " " + ind.name);
      const Series full = ind.batch(d.high, d.low, d.close);
      for (std::size_t r : p.rows) EXPECT_TRUE(std::isnan(full[r])) << r;
      // Before the first gap nothing changes.
      const std::size_t g0 = p.rows.front();
      // For the leading patterns g0 is 0, so this compares two empty series.
      EXPECT_TRUE(bitwise_equal(Sp(full).first(g0),
                                ind.batch(cut(d.high, 0, g0), cut(d.low, 0, g0), cut(d.close, 0, g0))));
      // With the gap on the final row there is no tail to compare.
      if (g + 1 == kLen) continue;
      const Series tail = ind.batch(cut(d.high, g + 1, kLen), cut(d.low, g + 1, kLen), cut(d.close, g + 1, kLen));
      EXPECT_TRUE(bitwise_equal(Sp(full).subspan(g + 1), tail));
      // The next value stands exactly the lookback after the gap.
      std::size_t first = 0;
      while (first < tail.size() && std::isnan(tail[first])) ++first;
      // The tail's count of leading NaNs must equal the lookback exactly: a value may come neither
      // earlier nor later.
      EXPECT_EQ(first, ind.lookback);
    }
  }
}

// Final state over every prefix, then a resume to the end: the values and the
// new state are the batch's and the full final state's. A resume may decline
// only while the rows after the last gap are still in the warm-up, which is
// when the full final state does not exist either.
TEST(GapRestart, ResumeFromEverySplitEqualsBatch) {
  for (const Pattern& p : patterns()) {
    const Bars d = with_gaps(p, 37);
    for (const Indicator& ind : indicators()) {
      if (!ind.final_state || (p.close_only && !ind.close_only_gap)) continue;
      SCOPED_TRACE(p.name + " " + ind.name);
      const Series full = ind.batch(d.high, d.low, d.close);
      const auto end_state = ind.final_state(d.high, d.low, d.close);
      std::size_t resumed = 0;
      // For each split k, the state comes from rows 0..k-1 and the resume runs over the whole
      // series from row k.
      for (std::size_t k = 1; k < kLen; ++k) {
        const auto st = ind.final_state(cut(d.high, 0, k), cut(d.low, 0, k), cut(d.close, 0, k));
        // A prefix still in its warm-up yields no state, so there is nothing to resume from.
        if (!st) continue;
        SCOPED_TRACE("split " + std::to_string(k));
        const auto r = ind.resume(d.high, d.low, d.close, k, *st);
        if (!r) {
          // The trend line and trend mode, which read up to 50 earlier
          // prices, resume from row 50 on.
          const bool reads_back = ind.name == "ht_trendline" || ind.name == "ht_trendmode";
          // A decline is accepted only when the whole series has no final state, or for the two
          // trend readers at splits before row 50.
          ASSERT_TRUE(!end_state.has_value() || (reads_back && k < 50));
          continue;
        }
        ++resumed;
        // The resumed values must match the batch from k on, and the returned state must match the
        // final state of the whole series.
        ASSERT_TRUE(bitwise_equal(r->first, Sp(full).subspan(k)));
        ASSERT_TRUE(end_state.has_value());
        ASSERT_TRUE(bitwise_equal(r->second, *end_state));
      }
      // This guards against the split loop passing without ever resuming whenever a full state
      // exists.
      if (end_state) {
        EXPECT_GT(resumed, 0u);
      }
    }
  }
}

// A live feed: one row at a time from a state, taking the state afresh
// whenever a resume declines, reproduces the batch.
TEST(GapRestart, RowByRowFeedEqualsBatch) {
  for (const Pattern& p : patterns()) {
    const Bars d = with_gaps(p, 41);
    for (const Indicator& ind : indicators()) {
      if (!ind.final_state || (p.close_only && !ind.close_only_gap)) continue;
      SCOPED_TRACE(p.name + " " + ind.name);
      const Series full = ind.batch(d.high, d.low, d.close);
      std::optional<State> st;
      for (std::size_t len = 1; len <= kLen; ++len) {
        const Sp h = cut(d.high, 0, len), l = cut(d.low, 0, len), c = cut(d.close, 0, len);
        // Resuming a prefix of length len from row len-1 must yield exactly one value, the one for
        // the row just appended.
        Resumed r = st ? ind.resume(h, l, c, len - 1, *st) : std::nullopt;
        if (r) {
          ASSERT_EQ(r->first.size(), 1u);
          ASSERT_TRUE(same_bits(r->first[0], full[len - 1])) << len - 1;
          st = std::move(r->second);
        } else {
          ASSERT_TRUE(same_bits(ind.batch(h, l, c)[len - 1], full[len - 1])) << len - 1;
          st = ind.final_state(h, l, c);
        }
      }
    }
  }
}

// Only the close on row 100 is blanked. Indicators that do not restart on a missing close must
// hold non-NaN values on every later row; row 100 itself is not checked.
TEST(GapRestart, TrueRangeLinesPassOverAMissingClose) {
  const Pattern p{"close", {100}, true};
  const Bars d = with_gaps(p, 43);
  for (const Indicator& ind : indicators()) {
    if (ind.close_only_gap) continue;
    SCOPED_TRACE(ind.name);
    const Series full = ind.batch(d.high, d.low, d.close);
    // natr divides by the close: NaN on that row only.
    for (std::size_t t = 101; t < kLen; ++t) EXPECT_FALSE(std::isnan(full[t])) << t;
  }
}

}  // namespace
}  // namespace kadmo::compute
