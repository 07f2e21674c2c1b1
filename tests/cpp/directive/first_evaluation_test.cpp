// The first evaluation of a resumable command together with its state, in
// one pass, against the plain evaluation and the state taken afterwards:
// over clean inputs, inputs with a missing warm-up, inputs with a gap, and
// inputs that are expressions rather than columns.

#include <gtest/gtest.h>

#include <random>

#include "family_test_support.hpp"

namespace kadmo::directive::family_test {
namespace {

DataFrame bars(std::size_t n, std::uint64_t seed, std::size_t lead, std::size_t gap_at) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> wick(0.0, 1.5);
  V o, h, l, c, v;
  double x = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    o.push_back(x);
    x += step(rng);
    c.push_back(x);
    h.push_back(std::max(o.back(), x) + wick(rng));
    l.push_back(std::min(o.back(), x) - wick(rng));
    v.push_back(1000.0 + 100.0 * wick(rng));
  }
  blank_lead(lead, {&o, &h, &l, &c, &v});
  if (gap_at < n) c[gap_at] = N;
  return frame_of({"open", "high", "low", "close", "volume"}, {&o, &h, &l, &c, &v});
}

const char* const kCommands[] = {
    "ema:10",     "smma:5",       "dema:4",       "tema:3",        "kama:6",       "t3:3",        "macd",
    "macd.signal", "macdfix.histogram", "sar",     "sarext",        "atr:5",        "natr:5",      "rsi:6",
    "cmo:4",      "kdj.k",        "kdj.d",        "kdj.j",         "stochrsi.k",   "stochrsi.d",  "dx:5",
    "adx:4",      "adxr:3",       "plus_di",      "minus_dm:3",    "trix:4",       "obv",         "ad",
    "adosc",      "maxindex:5",   "minindex:5",   "mama",          "ht_dcperiod",  "ht_sine",     "ht_trendmode",
    // Inputs given explicitly: a column in another slot, and expressions.
    "rsi:4@high", "atr:3@low,high,close", "ema:5@(close+1)", "adx:4@(high+1),low",
    // Periods beyond what a short prefix holds.
    "ema:150", "kdj.d:9,30,30",
};

TEST(FirstEvaluation, OnePassEqualsEvaluationThenState) {
  struct Case {
    std::size_t lead, gap_at;
  };
  for (const Case k : {Case{0, 9999}, Case{7, 9999}, Case{0, 120}, Case{5, 8}}) {
    const DataFrame f = bars(240, 11 + k.lead, k.lead, k.gap_at);
    std::size_t with_state = 0;
    for (const char* text : kCommands) {
      const Node node = tree(text);
      auto both = execute_with_state(f, node);
      auto st = initial_state(f, node);
      // Never a state where the evaluation followed by the state has none.
      if (!st) {
        EXPECT_FALSE(both.has_value()) << text << " lead " << k.lead << " gap " << k.gap_at;
        continue;
      }
      if (!both) continue;
      ++with_state;
      EXPECT_TRUE(same_all(both->first.f64_values()->to_vector(), floats(f, text))) << text << " lead " << k.lead;
      EXPECT_TRUE(same_all(both->second, *st)) << text << " lead " << k.lead;
    }
    // A gap among the rows leaves most commands without a state.
    if (k.gap_at >= 240) EXPECT_GE(with_state, std::size(kCommands) - 2) << "lead " << k.lead;
  }
}

// Long enough for the values to be resumed in several pieces, each written
// straight into the column.
TEST(FirstEvaluation, OnePassAcrossPiecesEqualsEvaluation) {
  const DataFrame f = bars(40000, 5, 3, 99999);
  for (const char* text : kCommands) {
    const Node node = tree(text);
    auto both = execute_with_state(f, node);
    auto st = initial_state(f, node);
    ASSERT_EQ(both.has_value(), st.has_value()) << text;
    if (!both) continue;
    EXPECT_TRUE(same_all(both->first.f64_values()->to_vector(), floats(f, text))) << text;
    EXPECT_TRUE(same_all(both->second, *st)) << text;
  }
}

}  // namespace
}  // namespace kadmo::directive::family_test
