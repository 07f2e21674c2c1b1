/*
 * Computes trend indicators: exponential and Wilder averages, weighted and triangular averages,
 * the chained exponential averages dema, tema and t3, KAMA, MACD, the true range with ATR and
 * NATR, BBI and parabolic SAR. Most come as a batch series, a final state after the whole input, a
 * resume that continues from such a state at a start row, and a steps form that advances a
 * caller's state span in place, all sharing one arithmetic so that their values agree. The raw_
 * forms work on one unbroken stretch, and the public forms wrap them in restart helpers so that
 * each line starts again after a missing value. Hot loops run chunk by chunk through ChunkedOut,
 * taking their state in small arrays and returning it for the next chunk.
 */
#include "kadmo/compute/indicators/trend.hpp"

#include "kadmo/compute/restart.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace kadmo::compute {

namespace {

// Seeded-recursion smoother (ema, smma, atr): one loop for batch and state.
Series seeded_batch(In x, std::size_t n, StepRule rule) { return sma_seeded(View(x), n, rule); }

// The final state runs the same seed as the batch (present values only), so a
// missing value inside the warm-up gives the state the batch continues from.
std::optional<State> seeded_final(In x, std::size_t n, StepRule rule) {
  // A zero period or an empty input has no state.
  if (n == 0 || x.empty()) return std::nullopt;
  SeededStage st{n};
  // Every value goes through the stage, before and after the seed, so that the state follows the
  // same recursion the batch runs.
  for (double v : x) st.push(v, rule);
  // An input that never completes the seed has no state to continue from.
  if (!st.seeded()) return std::nullopt;
  return State{st.value};
}

// Continues the recursion from the saved value, taken as the value at row start - 1, over rows
// start to the end.
Resumed seeded_resume(In x, std::size_t start, const State& state, StepRule rule) {
  // A start past the end or an empty state has no result; the period is checked by the callers,
  // since it is not passed in.
  if (start > x.size() || state.empty()) return std::nullopt;
  double e = state[0];
  // Output rows are counted from start, so out.row is added to start when reading the input.
  ChunkedOut out(x.size() - start, 0);
  // Each pass: next() gives the chunk length k (0 ends the loop), seeded_run fills out.buf from
  // the matching input rows and returns the carried value, and commit(k) moves on.
  for (std::size_t k; (k = out.next()) != 0; out.commit(k))
    e = seeded_run(out.buf, x.data() + start + out.row, 1, k, rule, e);
  return std::pair{out.take(), State{e}};
}

// Chained exponential averages: each stage seeds on the first n present
// values of its input and passes nothing on before its seed.
template <std::size_t K>
struct Chain {
  // Stage k takes stage k - 1's value as its input; stage 0 takes the series.
  std::array<SeededStage, K> s;
  StepRule rule;
  // Every stage gets the same period and shares one exponential rule.
  explicit Chain(std::size_t n) : rule(StepRule::exponential_period(n)) {
    for (auto& st : s) st.n = n;
  }
  // Feeds one value through the stages, stopping at the first stage not yet seeded, and returns
  // true once the last stage is seeded. Example n = 3, K = 2, no gaps: stage 0 seeds on the third
  // value and hands that value to stage 1, which seeds two values later, so the chain is ready on
  // the fifth value, K(n - 1) + 1.
  bool push(double x) {
    double v = s[0].push(x, rule);
    for (std::size_t k = 1; k < K; ++k) {
      // An unseeded stage passes nothing on, so each later stage seeds only on values its input
      // actually produced.
      if (!s[k - 1].seeded()) return false;
      v = s[k].push(v, rule);
    }
    return s[K - 1].seeded();
  }
  // The stage values in order, the state that the step loops carry.
  std::array<double, K> values() const {
    std::array<double, K> e;
    for (std::size_t k = 0; k < K; ++k) e[k] = s[k].value;
    return e;
  }
};

// Unrolled with constant indices so that the stages stay in registers.
template <std::size_t K, std::size_t... I>
[[gnu::always_inline]] inline void chain_step_at(std::array<double, K>& e, double a, double x,
                                                 std::index_sequence<I...>) {
  // Stage 0 moves a fraction a toward x; the comma fold runs in index order, so each stage I + 1
  // moves toward stage I's value already updated on this row.
  e[0] = std::fma(a, x - e[0], e[0]);
  ((e[I + 1] = std::fma(a, e[I] - e[I + 1], e[I + 1])), ...);
}
// Indices 0 to K - 2 drive stages 1 to K - 1; stage 0 is stepped separately.
template <std::size_t K>
[[gnu::always_inline]] inline void chain_step(std::array<double, K>& e, double a, double x) {
  chain_step_at(e, a, x, std::make_index_sequence<K - 1>{});
}

// Example: e = {10, 9} gives 2 · 10 - 9 = 11.
struct DemaComb {
  double operator()(const std::array<double, 2>& e) const { return 2.0 * e[0] - e[1]; }
};
// Example: e = {10, 9, 8.5} gives 30 - 27 + 8.5 = 11.5.
struct TemaComb {
  double operator()(const std::array<double, 3>& e) const { return (3.0 * e[0] - 3.0 * e[1]) + e[2]; }
};
// The four coefficients sum to 1 for any v, so a constant input comes out unchanged. Example v =
// 0.7: c1 = -0.343, c2 = 2.499, c3 = -6.069, c4 = 4.913, summing to 1.
struct T3Comb {
  double c1, c2, c3, c4;
  explicit T3Comb(double v) {
    const double v2 = v * v, v3 = v2 * v;
    c1 = -v3;
    c2 = 3.0 * v2 + 3.0 * v3;
    c3 = (-6.0 * v2 - 3.0 * v) - 3.0 * v3;
    c4 = ((1.0 + 3.0 * v) + v3) + 3.0 * v2;
  }
  // Only stages 3 to 6 enter the output; the first two stages only feed the later ones.
  double operator()(const std::array<double, 6>& e) const {
    return c4 * e[2] + (c3 * e[3] + (c2 * e[4] + c1 * e[5]));
  }
};

// Rows after the first present value that the chain needs before its first
// value: K(n-1)+1.
template <std::size_t K>
bool chain_too_short(In x, std::size_t n, std::size_t f) {
  // n == 0 is tested first, so n - 1 never wraps. Example K = 3, n = 5: 13 rows from the first
  // present value are needed; 12 give a NaN series.
  return n == 0 || x.size() - f < K * (n - 1) + 1;
}

// Steps of a chain over one chunk, in its own function so that the stages
// stay in registers (see ChunkedOut).
template <std::size_t K, class Comb>
[[gnu::always_inline]] inline std::array<double, K> chain_run(double* __restrict o, const double* __restrict p,
                                                              std::size_t k, std::array<double, K> e, double a,
                                                              const Comb& comb) {
  // Each row steps every stage and then combines them, so row j's output already includes p[j];
  // the stages come back for the next chunk.
  for (std::size_t j = 0; j < k; ++j) {
    chain_step(e, a, p[j]);
    o[j] = comb(e);
  }
  return e;
}
// One entry per combination, with chain_run inlined; the stages go in by value and the updated
// stages are returned.
KADMO_HOT_CHUNK std::array<double, 2> dema_run(double* o, const double* p, std::size_t k, std::array<double, 2> e,
                                              double a) {
  return chain_run(o, p, k, e, a, DemaComb{});
}
KADMO_HOT_CHUNK std::array<double, 3> tema_run(double* o, const double* p, std::size_t k, std::array<double, 3> e,
                                              double a) {
  return chain_run(o, p, k, e, a, TemaComb{});
}
// The six stages are updated through the reference rather than returned.
KADMO_HOT_CHUNK void t3_run(double* o, const double* p, std::size_t k, std::array<double, 6>& e, double a,
                            const T3Comb& comb) {
  e = chain_run(o, p, k, e, a, comb);
}

// Seeds the chain row by row from the first present value, writes the combination of the seeds at
// the row where the last stage seeds, then hands each later row to run chunk by chunk. run gets
// the output pointer, the matching input pointer, the row count, the stages by reference and the
// factor a.
template <std::size_t K, class Comb, class Run>
[[gnu::always_inline]] inline Series chain_batch(In x, std::size_t n, Comb comb, Run run) {
  const std::size_t f = first_present(View(x));
  // A series too short for the warm-up is all NaN before any stage is built.
  if (chain_too_short<K>(x, n, f)) return nan_series(x.size());
  Chain<K> ch(n);
  std::size_t i = f;
  bool ready = false;
  // Stops on the push that seeds the last stage, leaving i one past that row.
  for (; i < x.size() && !ready; ++i) ready = ch.push(x[i]);
  // The length check counts rows, but the stages seed on present values, so missing values during
  // the warm-up can still leave the chain unseeded.
  if (!ready) return nan_series(x.size());
  // Row i - 1 holds the combination of the seeds; every later row takes a step.
  const std::size_t s0 = i - 1;
  std::array<double, K> e = ch.values();
  const double a = ch.rule.a;
  ChunkedOut out(x.size(), s0);
  // The first chunk begins at row s0, so its slot 0 takes the seed combination.
  out.buf[0] = comb(e);
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) {
    // Only the chunk starting at s0 skips a row; every later chunk steps all of its rows.
    const std::size_t skip = out.row == s0 ? 1 : 0;
    run(out.buf + skip, x.data() + out.row + skip, k - skip, e, a);
  }
  return out.take();
}

// Same warm-up as chain_batch, then plain steps over the remaining rows with no output; the state
// is the K stage values in stage order.
template <std::size_t K>
std::optional<State> chain_final(In x, std::size_t n) {
  const std::size_t f = first_present(View(x));
  if (chain_too_short<K>(x, n, f)) return std::nullopt;
  Chain<K> ch(n);
  std::size_t i = f;
  bool ready = false;
  for (; i < x.size() && !ready; ++i) ready = ch.push(x[i]);
  if (!ready) return std::nullopt;
  std::array<double, K> e = ch.values();
  // After the seed a missing value is stepped in and makes every stage NaN from there on.
  for (; i < x.size(); ++i) chain_step(e, ch.rule.a, x[i]);
  return State(e.begin(), e.end());
}

// No seeding here: the first K values of the state are taken as the stages at row start - 1, and
// any further values are ignored.
template <std::size_t K, class Comb>
Resumed chain_resume(In x, std::size_t n, std::size_t start, const State& state, Comb comb) {
  if (n == 0 || start > x.size() || state.size() < K) return std::nullopt;
  Series out = output_memory(x.size() - start);
  std::array<double, K> e;
  std::copy_n(state.begin(), K, e.begin());
  // The factor is rebuilt from n, so n must be the period that produced the state.
  const double a = StepRule::exponential_period(n).a;
  for (std::size_t t = start; t < x.size(); ++t) {
    chain_step(e, a, x[t]);
    out[t - start] = comb(e);
  }
  return std::pair{std::move(out), State(e.begin(), e.end())};
}

// KAMA smoothing constant: (2/3 - 2/31)*|dir/noise| + 2/31, squared.
// Both sides are computed and one is selected: which applies depends on the
// data, and a mispredicted branch costs more than the division.
inline double kama_sc(double noise, double direction) {
  // Flat covers a noise sum near zero and a move at least as large as the noise, where the ratio
  // is taken as 1; (2/3)² = 0.4444 is what r · r gives at ratio 1. The bitwise | evaluates both
  // compares with no short-circuit.
  const bool flat = (std::fabs(noise) < 1e-14) | (noise <= direction);
  // When noise is 0 the division gives an infinite or NaN r, which the select discards. Example
  // noise 4, direction 1: r = 0.6022 · 0.25 + 0.0645 ≈ 0.2151, so sc ≈ 0.0462.
  const double r = std::fma(0.6021505376344085, std::fabs(direction / noise), 0.06451612903225806);
  return flat ? 0.44444444444444425 : r * r;
}

// KAMA steps over one chunk; y points at the chunk's first row, which is
// past the first value, so the noise sum slides on every row.
KADMO_HOT_CHUNK std::array<double, 2> kama_chunk(double* __restrict o, const double* __restrict y, std::size_t k,
                                                std::size_t n, std::array<double, 2> st) {
  // The carried array is {noise, last KAMA}, in that order.
  double noise = st[0], prev = st[1];
  // back[j] is the value n rows before y[j]; reads reach back[j - 1], n + 1 rows back, so every
  // chunk must start at least n + 1 rows after the first value.
  const double* __restrict back = y - n;
  for (std::size_t j = 0; j < k; ++j) {
    // Slides the noise window of n absolute steps: adds the newest, |y[j] - y[j - 1]|, and drops
    // the oldest, |y[j - n - 1] - y[j - n]|.
    noise = std::fabs(y[j] - y[j - 1]) + (noise - std::fabs(back[j - 1] - back[j]));
    const double sc = kama_sc(noise, y[j] - back[j]);
    // sc is the fraction of the gap between the price and the average taken on this row.
    o[j] = prev = std::fma(sc, y[j] - prev, prev);
  }
  return {noise, prev};
}

// The batch loop without the output, for the final state.
struct KamaRun {
  // Both stay NaN when the input is too short for a first value.
  double kama = kNaN;
  double noise = kNaN;
};
// Replays raw_kama's arithmetic without output: the noise seed over the first n steps, the average
// starting from y[n - 1], the first value at t = n with no slide, and a slide on every later row.
inline KamaRun kama_run(In x, std::size_t n) {
  KamaRun r;
  const std::size_t f = first_present(View(x));
  // Needs n + 1 rows from the first present value: the n steps of the noise seed end on the row
  // where the first value lands.
  if (n == 0 || x.size() - f < n + 1) return r;
  const double* y = x.data() + f;
  const std::size_t m = x.size() - f;
  double noise = 0.0;
  // Example n = 2, y = 1, 3, 2: noise = |1 - 3| + |3 - 2| = 3.
  for (std::size_t j = 1; j <= n; ++j) noise += std::fabs(y[j - 1] - y[j]);
  double prev = y[n - 1];
  for (std::size_t t = n; t < m; ++t) {
    if (t > n) noise = std::fabs(y[t] - y[t - 1]) + (noise - std::fabs(y[t - n - 1] - y[t - n]));
    const double sc = kama_sc(noise, y[t] - y[t - n]);
    prev = std::fma(sc, y[t] - prev, prev);
  }
  r.kama = prev;
  r.noise = noise;
  return r;
}

// Both averages of the line; the line exists once both are seeded.
struct MacdRun {
  // push steps only fast and slow; callers push the line into sig themselves, with rg.
  SeededStage fast, slow, sig;
  StepRule rf, rs, rg;
  // Callers that want no signal pass g = 1 and never push into sig.
  MacdRun(std::size_t f, std::size_t s, std::size_t g)
      : fast{f}, slow{s}, sig{g},
        rf(StepRule::exponential_period(f)),
        rs(StepRule::exponential_period(s)),
        rg(StepRule::exponential_period(g)) {}
  // Returns the line (NaN before both seeds).
  double push(double x) {
    // Both averages take every value and seed on their own counts.
    const double a = fast.push(x, rf);
    const double b = slow.push(x, rs);
    // The line is NaN until both averages are seeded.
    return fast.seeded() && slow.seeded() ? a - b : kNaN;
  }
};

// Seeding of the line and, for a signal period above 0, of the signal: the
// first row where every wanted average exists and the averages there.
struct MacdSeed {
  std::size_t row;  // len when never reached
  // The averages at that row; eg means something only when a signal was asked for.
  double ef, es, eg;
};
// Walks the rows until the line exists and, for a nonzero signal period, the signal is seeded.
// Example fast 3, slow 5, signal 4 with no gaps: the line first exists at row 4, the signal seeds
// on line rows 4 to 7, and row is 7.
MacdSeed macd_seed(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  // A signal period of 0 asks for no signal; the stage is built with period 1 and never fed.
  MacdRun r(fast, slow, signal == 0 ? 1 : signal);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double l = r.push(x[i]);
    // The signal takes every line value, including the NaN ones before both averages exist.
    if (signal != 0) r.sig.push(l, r.rg);
    if (r.fast.seeded() && r.slow.seeded() && (signal == 0 || r.sig.seeded()))
      return {i, r.fast.value, r.slow.value, r.sig.value};
  }
  // row == len marks no seed; the callers test for it.
  return {x.size(), kNaN, kNaN, kNaN};
}

// Plain MACD updates over one chunk (see ChunkedOut): the line alone, or the
// line with its signal average and the three outputs.
KADMO_HOT_CHUNK std::array<double, 2> macd_line_run(double* __restrict lo, const double* __restrict p,
                                                    std::size_t k, double af, double as, std::array<double, 2> e) {
  // e is {fast, slow}; each row steps both and writes their difference.
  double ef = e[0], es = e[1];
  for (std::size_t j = 0; j < k; ++j) {
    ef = std::fma(af, p[j] - ef, ef);
    es = std::fma(as, p[j] - es, es);
    lo[j] = ef - es;
  }
  return {ef, es};
}
// Picks which outputs macd_sig_run stores; the pointers for outputs not chosen are never written,
// so they may be null.
enum class MacdOut { Line, Signal, Histogram, All };
// One loop for the forms with a signal: both averages and the signal update on every row, and if
// constexpr keeps only the stores for W.
template <MacdOut W>
[[gnu::always_inline]] inline std::array<double, 3> macd_sig_run(double* __restrict lo, double* __restrict so,
                                                                 double* __restrict ho, const double* __restrict p,
                                                                 std::size_t k, double af, double as, double ag,
                                                                 std::array<double, 3> e) {
  double ef = e[0], es = e[1], eg = e[2];
  for (std::size_t j = 0; j < k; ++j) {
    ef = std::fma(af, p[j] - ef, ef);
    es = std::fma(as, p[j] - es, es);
    const double l = ef - es;
    // The signal steps on this row's line, after both averages have moved.
    eg = std::fma(ag, l - eg, eg);
    if constexpr (W == MacdOut::All) {
      lo[j] = l;
      so[j] = eg;
      ho[j] = l - eg;
    } else if constexpr (W == MacdOut::Signal) {
      so[j] = eg;
    } else {
      ho[j] = l - eg;
    }
  }
  return {ef, es, eg};
}
KADMO_HOT_CHUNK std::array<double, 3> macd_all_run(double* lo, double* so, double* ho, const double* p, std::size_t k,
                                                   double af, double as, double ag, std::array<double, 3> e) {
  return macd_sig_run<MacdOut::All>(lo, so, ho, p, k, af, as, ag, e);
}
KADMO_HOT_CHUNK std::array<double, 3> macd_signal_run(double* o, const double* p, std::size_t k, double af, double as,
                                                      double ag, std::array<double, 3> e) {
  return macd_sig_run<MacdOut::Signal>(nullptr, o, nullptr, p, k, af, as, ag, e);
}
KADMO_HOT_CHUNK std::array<double, 3> macd_hist_run(double* o, const double* p, std::size_t k, double af, double as,
                                                    double ag, std::array<double, 3> e) {
  return macd_sig_run<MacdOut::Histogram>(nullptr, nullptr, o, p, k, af, as, ag, e);
}

// Line, signal or histogram from the seed row on: plain updates after it.
template <MacdOut W>
[[gnu::always_inline]] inline Series macd_series(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  // Zero periods give all NaN; the line needs no signal period, the signal and histogram do.
  if (fast == 0 || slow == 0 || (W != MacdOut::Line && signal == 0)) return nan_series(x.size());
  // Seeding runs row by row up to the seed row; the chunk loops take over after it.
  const MacdSeed sd = macd_seed(x, fast, slow, W == MacdOut::Line ? 0 : signal);
  if (sd.row == x.size()) return nan_series(x.size());
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a;
  // ag is unused for the line alone.
  const double ag = W == MacdOut::Line ? 0.0 : StepRule::exponential_period(signal).a;
  const double l = sd.ef - sd.es;
  ChunkedOut out(x.size(), sd.row);
  // The seed row's value goes in through put and flush, so the first chunk begins on the next row
  // and steps from the seeded averages.
  if constexpr (W == MacdOut::Line) out.put(l);
  else if constexpr (W == MacdOut::Signal) out.put(sd.eg);
  else out.put(l - sd.eg);
  out.flush();
  const double* p = x.data();
  if constexpr (W == MacdOut::Line) {
    std::array<double, 2> e{sd.ef, sd.es};
    for (std::size_t k; (k = out.next()) != 0; out.commit(k)) e = macd_line_run(out.buf, p + out.row, k, af, as, e);
  } else {
    std::array<double, 3> e{sd.ef, sd.es, sd.eg};
    for (std::size_t k; (k = out.next()) != 0; out.commit(k)) {
      if constexpr (W == MacdOut::Signal) e = macd_signal_run(out.buf, p + out.row, k, af, as, ag, e);
      else e = macd_hist_run(out.buf, p + out.row, k, af, as, ag, e);
    }
  }
  return out.take();
}

// The largest of the bar's range and its two distances to the previous close. Example h = 12, l =
// 10, previous close 8: max(2, 4, 2) = 4, so a gap down widens the range.
inline double true_range(double h, double l, double prev_close) {
  return nan_max(nan_max(h - l, std::fabs(h - prev_close)), std::fabs(l - prev_close));
}

// The true range as the average takes it: NaN when the bar's high or low is
// missing (a gap, after which the average starts again), while a missing
// previous close is passed over as in true_range. With the operands in this
// order two plain compares give exactly that: a NaN high - low fails both
// compares and stays, a NaN distance to the close fails its compare and goes.
inline double atr_term(double h, double l, double prev_close) {
  const double hl = h - l, hc = std::fabs(h - prev_close), lc = std::fabs(l - prev_close);
  const double m = hc > hl ? hc : hl;
  return lc > m ? lc : m;
}

// Wilder steps of the average true range over one chunk; c points at the
// previous row's close. Normalised (natr): the value written is the average
// over the row's close times 100, computed beside the chain.
template <bool Normalised>
[[gnu::always_inline]] inline double atr_steps(double* __restrict o, const double* __restrict h,
                                               const double* __restrict l, const double* __restrict c, std::size_t k,
                                               double a, double b, double v) {
  // Each row: v = a · v + b · term, with c[j] the previous close and c[j + 1] this row's close, so
  // c must have k + 1 readable values.
  for (std::size_t j = 0; j < k; ++j) {
    v = std::fma(a, v, b * atr_term(h[j], l[j], c[j]));
    // Normalised example: v = 2 with close 50 writes 4.
    o[j] = Normalised ? v / c[j + 1] * 100.0 : v;
  }
  return v;
}
// One entry per flag value, so that each loop is compiled with its flag fixed; callers pick one of
// the two by function.
KADMO_HOT_CHUNK double atr_run(double* o, const double* h, const double* l, const double* c, std::size_t k, double a,
                               double b, double v) {
  return atr_steps<false>(o, h, l, c, k, a, b, v);
}
KADMO_HOT_CHUNK double natr_run(double* o, const double* h, const double* l, const double* c, std::size_t k, double a,
                                double b, double v) {
  return atr_steps<true>(o, h, l, c, k, a, b, v);
}

// ---- triangular average ----------------------------------------------------

using V4 = double __attribute__((vector_size(32)));

// The inner running sum and the outer running total carried from chunk to chunk.
struct TrimaSums {
  double sum, total;
};

// Triangular average over one chunk of c rows. Each row costs two running
// sums and two divisions; the divisions are done four rows at a time and
// the outer sum runs a few rows behind the inner one, so that the divider
// works alongside the two add chains instead of after them. Inner values go
// to ring[pos + j]; the one leaving the outer window sits k rows earlier.
KADMO_HOT_CHUNK TrimaSums trima_chunk(double* __restrict o, const double* __restrict y, std::size_t c, std::size_t m,
                                      double* __restrict ring, std::size_t mask, std::size_t pos, std::size_t k,
                                      double mm, double kk, TrimaSums st) {
  // With lag 8, the outer block for rows t to t + 3 runs in the iteration that stores inner rows t
  // + 8 to t + 11, so it reads inner values stored two iterations earlier.
  constexpr std::size_t lag = 8;
  double sum = st.sum, total = st.total;
  // ym[r] is the value leaving the m-row inner window at row r.
  const double* __restrict ym = y - m;
  double* __restrict in = ring + pos;
  // pos - k may wrap below zero; the & mask in outer_step brings old + r back into the ring, whose
  // size is a power of two.
  const std::size_t old = pos - k;
  const V4 vm = {mm, mm, mm, mm}, vk = {kk, kk, kk, kk};
  // The vectors are built from registers: a wide load of values just stored
  // one by one would stall on store forwarding.
  auto inner_step = [&](std::size_t r) {
    sum += y[r];
    sum -= ym[r];
    return sum;
  };
  auto outer_step = [&](std::size_t r) {
    total += in[r];
    total -= ring[(old + r) & mask];
    return total;
  };
  std::size_t j = 0, t = 0;
  for (; j + 4 <= c; j += 4) {
    const double s0 = inner_step(j), s1 = inner_step(j + 1), s2 = inner_step(j + 2), s3 = inner_step(j + 3);
    const V4 iv = V4{s0, s1, s2, s3} / vm;
    // memcpy stores the vector with no alignment or aliasing requirement on the ring.
    std::memcpy(in + j, &iv, sizeof iv);
    if (j >= lag) {
      const double t0 = outer_step(t), t1 = outer_step(t + 1), t2 = outer_step(t + 2), t3 = outer_step(t + 3);
      const V4 ov = V4{t0, t1, t2, t3} / vk;
      std::memcpy(o + t, &ov, sizeof ov);
      t += 4;
    }
  }
  // The tails finish the remaining inner rows first, then every outer row not yet done. Example c
  // = 10: full blocks at j = 0 and 4 store inner rows 0 to 7 with no outer block, the tail stores
  // 8 and 9, and all ten outer rows run in the second tail.
  for (; j < c; ++j) in[j] = inner_step(j) / mm;
  for (; t < c; ++t) o[t] = outer_step(t) / kk;
  return {sum, total};
}

// ---- parabolic SAR -------------------------------------------------------

struct Sar {
  // is_long is the position, ep the furthest high (long) or low (short) since the last reversal,
  // af the factor for the stop's move toward ep, sar the stop the next row returns, and ph and pl
  // the last bar's high and low.
  bool is_long;
  double af, ep, sar, ph, pl;
};

// nan_max and nan_min as branches the compiler keeps: the stop rarely
// touches the previous bar's range, so these are predicted and stay off the
// stop's dependency chain, where a min/max instruction would add its latency
// to every row.
[[gnu::always_inline]] inline double stop_max(double a, double b) {
  if (std::isnan(a)) [[unlikely]]
    return b;
  if (__builtin_expect(a < b, 0)) return b;
  return a;
}
[[gnu::always_inline]] inline double stop_min(double a, double b) {
  if (std::isnan(a)) [[unlikely]]
    return b;
  if (__builtin_expect(b < a, 0)) return b;
  return a;
}

// Returns the stop held from the previous row and prepares the next. Long example with step 0.02,
// maximum 0.2: sar 10, ep 15, af 0.02 and a bar h = 16, l = 12 return 10; the new high sets ep =
// 16 and af = 0.04, so the stop becomes 10 + 0.04 · 6 = 10.24, then is held at or under the
// previous and current lows.
[[gnu::always_inline]] inline double sar_step(Sar& s, double h, double l, double step, double maximum) {
  double out;
  if (s.is_long) {
    // A low at or under the stop reverses to short; the value returned is then the highest of the
    // extreme, the previous high and this high.
    if (l <= s.sar) {
      out = stop_max(stop_max(s.ep, s.ph), h);
      s.is_long = false;
      s.af = step;
      s.ep = l;
      // The new short stop starts from there and moves af toward the new low, then is held at or
      // above both highs.
      s.sar = out + s.af * (s.ep - out);
      s.sar = stop_max(stop_max(s.sar, s.ph), h);
    } else {
      out = s.sar;
      // A new high is frequent and unpredictable: selects, not a branch.
      const bool up = h > s.ep;
      // af grows by step only on a new high, capped at maximum, and the stop's move on this row
      // already uses it.
      double af = s.af + step;
      af = af > maximum ? maximum : af;
      s.ep = up ? h : s.ep;
      s.af = up ? af : s.af;
      s.sar = s.sar + s.af * (s.ep - s.sar);
      s.sar = stop_min(stop_min(s.sar, s.pl), l);
    }
  } else {
    // The short side mirrors the long one, reversing when a high reaches the stop.
    if (h >= s.sar) {
      out = stop_min(stop_min(s.ep, s.pl), l);
      s.is_long = true;
      s.af = step;
      s.ep = h;
      s.sar = out + s.af * (s.ep - out);
      s.sar = stop_min(stop_min(s.sar, s.pl), l);
    } else {
      out = s.sar;
      const bool down = l < s.ep;
      double af = s.af + step;
      af = af > maximum ? maximum : af;
      s.ep = down ? l : s.ep;
      s.af = down ? af : s.af;
      s.sar = s.sar + s.af * (s.ep - s.sar);
      s.sar = stop_max(stop_max(s.sar, s.ph), h);
    }
  }
  // This bar becomes the previous bar for the next row's clamps.
  s.ph = h;
  s.pl = l;
  return out;
}

KADMO_HOT_CHUNK Sar sar_chunk(double* __restrict o, const double* __restrict h, const double* __restrict l,
                              std::size_t k, double step, double maximum, Sar s) {
  // h and l point at the chunk's first row; each bar's stop goes to o.
  for (std::size_t j = 0; j < k; ++j) o[j] = sar_step(s, h[j], l[j], step, maximum);
  return s;
}

// Opening position from the first two bars: short only on a dominant down move.
inline bool starts_long(In high, In low) {
  // Example highs 10, 11 and lows 9, 7: plus 1 < minus 2 starts short; lows 9, 8.5 give minus 0.5
  // and a long start. A NaN in any of the four fails both compares and starts long.
  const double plus = high[1] - high[0];
  const double minus = low[0] - low[1];
  return !(minus > 0.0 && plus < minus);
}

// Reads bars 0 and 1, so at least two bars are needed: the first stop is bar 0's low (long) or
// high (short), the extreme bar 1's high or low, and bar 1 is stored as the previous bar.
Sar sar_init(In high, In low, double step) {
  Sar s{};
  s.is_long = starts_long(high, low);
  s.sar = s.is_long ? low[0] : high[0];
  s.ep = s.is_long ? high[1] : low[1];
  s.af = step;
  s.ph = high[1];
  s.pl = low[1];
  return s;
}

// Each initial and step factor is capped at its side's maximum. On reversal the offset raises the
// stop going short and lowers it going long: stop 100 with offset 0.01 gives 101 or 99.
struct SarExtParams {
  double offset, li, ls, lm, si, ss, sm;
  SarExtParams(double off, double li_, double ls_, double lm_, double si_, double ss_, double sm_)
      : offset(off), li(std::min(li_, lm_)), ls(std::min(ls_, lm_)), lm(lm_), si(std::min(si_, sm_)),
        ss(std::min(ss_, sm_)), sm(sm_) {}
};

struct SarExt {
  bool is_long;
  // Each side keeps its own factor; a reversal resets only the factor of the side entered.
  double af_long, af_short, ep, sar, ph, pl;
};

// Same stop logic as sar_step with nan_max and nan_min, but the output is signed by the position
// after this bar: positive while long, negative while short, including on a reversal row.
inline double sarext_step(SarExt& s, double h, double l, const SarExtParams& p) {
  double out;
  if (s.is_long) {
    if (l <= s.sar) {
      double stop = nan_max(nan_max(s.ep, s.ph), h);
      // An offset of exactly 0 leaves the stop untouched.
      if (p.offset != 0.0) stop = stop + stop * p.offset;
      out = -stop;
      s.is_long = false;
      s.af_short = p.si;
      s.ep = l;
      s.sar = stop + (s.ep - stop) * s.af_short;
      s.sar = nan_max(nan_max(s.sar, s.ph), h);
    } else {
      out = s.sar;
      // The long factor grows by its step only on a new high, capped at the long maximum.
      if (h > s.ep) {
        s.ep = h;
        s.af_long += p.ls;
        if (s.af_long > p.lm) s.af_long = p.lm;
      }
      s.sar = s.sar + s.af_long * (s.ep - s.sar);
      s.sar = nan_min(nan_min(s.sar, s.pl), l);
    }
  } else {
    if (h >= s.sar) {
      double stop = nan_min(nan_min(s.ep, s.pl), l);
      if (p.offset != 0.0) stop = stop - stop * p.offset;
      out = stop;
      s.is_long = true;
      s.af_long = p.li;
      s.ep = h;
      s.sar = stop + (s.ep - stop) * s.af_long;
      s.sar = nan_min(nan_min(s.sar, s.pl), l);
    } else {
      out = -s.sar;
      if (l < s.ep) {
        s.ep = l;
        s.af_short += p.ss;
        if (s.af_short > p.sm) s.af_short = p.sm;
      }
      s.sar = s.sar + s.af_short * (s.ep - s.sar);
      s.sar = nan_max(nan_max(s.sar, s.ph), h);
    }
  }
  s.ph = h;
  s.pl = l;
  return out;
}

// A positive start_value forces a long start with that stop, a negative one a short start at its
// magnitude; 0 picks the side from the first two bars as sar does. Example -50 starts short with
// stop 50 and extreme low[1].
SarExt sarext_init(In high, In low, double start_value, const SarExtParams& p) {
  SarExt s{};
  if (start_value > 0.0) {
    s.is_long = true;
    s.sar = start_value;
    s.ep = high[1];
  } else if (start_value < 0.0) {
    s.is_long = false;
    s.sar = std::fabs(start_value);
    s.ep = low[1];
  } else {
    s.is_long = starts_long(high, low);
    s.sar = s.is_long ? low[0] : high[0];
    s.ep = s.is_long ? high[1] : low[1];
  }
  s.af_long = p.li;
  s.af_short = p.si;
  s.ph = high[1];
  s.pl = low[1];
  return s;
}

}  // namespace

// ---- exponential and Wilder ----------------------------------------------

static KADMO_HOT Series raw_ema(In x, std::size_t n) { return seeded_batch(x, n, StepRule::exponential_period(n)); }
// The same seeded loop as the ema, with the Wilder rule in place of the exponential one.
static KADMO_HOT Series raw_smma(In x, std::size_t n) { return seeded_batch(x, n, StepRule::wilder(n)); }

static KADMO_HOT_GEN std::optional<State> raw_ema_final_state(In x, std::size_t n) {
  return seeded_final(x, n, StepRule::exponential_period(n));
}
static KADMO_HOT_GEN Resumed raw_ema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  // seeded_resume does not see n, so a zero period is refused here.
  if (n == 0) return std::nullopt;
  return seeded_resume(x, start, state, StepRule::exponential_period(n));
}
static KADMO_HOT_GEN
std::optional<State> raw_smma_final_state(In x, std::size_t n) { return seeded_final(x, n, StepRule::wilder(n)); }
static KADMO_HOT_GEN Resumed raw_smma_resume(In x, std::size_t n, std::size_t start, const State& state) {
  if (n == 0) return std::nullopt;
  return seeded_resume(x, start, state, StepRule::wilder(n));
}

// ---- weighted and triangular -----------------------------------------------

static KADMO_HOT_GEN Series raw_wma(In x, std::size_t n) {
  const std::size_t f = first_present(View(x));
  const std::size_t m = x.size() - f;
  // Needs n rows from the first present value.
  if (n == 0 || n > m) return nan_series(x.size());
  const double* y = x.data() + f;
  const double nn = static_cast<double>(n);
  double total = 0.0, weighted = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    total += y[j];
    weighted += y[j] * static_cast<double>(j + 1);
  }
  // The weight total n(n + 1)/2: n = 3 gives 6.
  const double d = static_cast<double>(n * (n + 1) / 2);
  // The total moves after the weighted sum has used it.
  return series_from(x.size(), f + n - 1, [=, t = n - 1]() mutable {
    // Row f + n - 1 returns the seeded sums; each later row adds n times the new value and
    // subtracts the previous window's total, which lowers every older weight by one. Example n =
    // 3, y = 1, 2, 3, 4: weighted 14 and total 6 give 14/6, then 14 + 12 - 6 = 20 = 2 + 6 + 12,
    // giving 20/6.
    if (t >= n) {
      weighted = weighted + y[t] * nn - total;
      total = total + y[t] - y[t - n];
    }
    ++t;
    return weighted / d;
  });
}

static Series raw_trima(In x, std::size_t n) {
  const std::size_t f = first_present(View(x));
  const std::size_t len = x.size() - f;
  if (n == 0 || n > len) return nan_series(x.size());
  // The average of k-row outer averages of m-row inner averages, with m + k - 1 = n: n = 5 gives m
  // = k = 3, n = 4 gives m = 2, k = 3.
  const std::size_t m = n % 2 == 1 ? (n + 1) / 2 : n / 2;
  const std::size_t k = n % 2 == 1 ? (n + 1) / 2 : n / 2 + 1;
  const double mm = static_cast<double>(m), kk = static_cast<double>(k);
  const double* y = x.data() + f;
  // Inner values live in a ring indexed from the row after the first value,
  // so that every chunk's rows are contiguous in it.
  const std::size_t cap = std::bit_ceil(k + kChunk);
  const std::size_t mask = cap - 1;
  std::vector<double> ring(cap);
  double sum = 0.0, total = 0.0;
  // Fill the inner window and the ring up to the first value (row n - 1).
  std::size_t t = 0;
  // The first m - 1 values only fill the inner sum; the next k rows each add an inner average to
  // the total and to the ring's last k slots, ending on row n - 1.
  for (; t < m - 1; ++t) sum += y[t];
  for (std::size_t filled = 0; filled < k; ++t) {
    sum += y[t];
    if (t >= m) sum -= y[t - m];
    const double inner = sum / mm;
    total += inner;
    ring[(cap - k + filled++) & mask] = inner;
  }
  // first is n - 1, the row of the first average counted from f.
  const std::size_t first = t - 1;
  ChunkedOut out(x.size(), f + first);
  out.put(total / kk);
  out.flush();
  TrimaSums st{sum, total};
  for (std::size_t c; (c = out.next()) != 0; out.commit(c)) {
    const std::size_t row = out.row - f;
    // Row first + 1 maps to ring slot 0, so the seeded values at slots cap - k to cap - 1 are the
    // ones k rows back when the outer window starts sliding.
    st = trima_chunk(out.buf, y + row, c, m, ring.data(), mask, (row - first - 1) & mask, k, mm, kk, st);
  }
  return out.take();
}

// ---- chained exponential averages ------------------------------------------

static Series raw_dema(In x, std::size_t n) {
  // The lambda adapts the chunk entry to chain_batch's run call and writes the returned stages
  // back through e.
  return chain_batch<2>(x, n, DemaComb{}, [](double* o, const double* p, std::size_t k, auto& e, double a) {
    e = dema_run(o, p, k, e, a);
  });
}
static Series raw_tema(In x, std::size_t n) {
  return chain_batch<3>(x, n, TemaComb{}, [](double* o, const double* p, std::size_t k, auto& e, double a) {
    e = tema_run(o, p, k, e, a);
  });
}
static Series raw_t3(In x, std::size_t n, double v) {
  const T3Comb comb(v);
  // comb is captured by reference and outlives the chain_batch call.
  return chain_batch<6>(x, n, comb, [&](double* o, const double* p, std::size_t k, auto& e, double a) {
    t3_run(o, p, k, e, a, comb);
  });
}

static KADMO_HOT_GEN std::optional<State> raw_dema_final_state(In x, std::size_t n) { return chain_final<2>(x, n); }
static KADMO_HOT_GEN Resumed raw_dema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return chain_resume<2>(x, n, start, state, DemaComb{});
}
static KADMO_HOT_GEN std::optional<State> raw_tema_final_state(In x, std::size_t n) {
  // The state comes from ema_cascade_final; raw_tema_resume takes its first three values as the
  // stages in order.
  auto e = ema_cascade_final(View(x), n);
  if (!e) return std::nullopt;
  return State(e->begin(), e->end());
}
static KADMO_HOT_GEN Resumed raw_tema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return chain_resume<3>(x, n, start, state, TemaComb{});
}
static KADMO_HOT_GEN std::optional<State> raw_t3_final_state(In x, std::size_t n) { return chain_final<6>(x, n); }
static KADMO_HOT_GEN Resumed raw_t3_resume(In x, std::size_t n, double v, std::size_t start, const State& state) {
  return chain_resume<6>(x, n, start, state, T3Comb(v));
}

// ---- KAMA ------------------------------------------------------------------

static Series raw_kama(In x, std::size_t n) {
  const std::size_t f = first_present(View(x));
  // n + 1 rows from the first present value give the first value at row f + n.
  if (n == 0 || x.size() - f < n + 1) return nan_series(x.size());
  const double* y = x.data() + f;
  double noise = 0.0;
  for (std::size_t j = 1; j <= n; ++j) noise += std::fabs(y[j - 1] - y[j]);
  // Same steps as kama_run; the first value has no slide.
  double prev = y[n - 1];
  prev = std::fma(kama_sc(noise, y[n] - y[0]), y[n] - prev, prev);
  ChunkedOut out(x.size(), f + n);
  out.put(prev);
  out.flush();
  std::array<double, 2> st{noise, prev};
  // Chunks begin at row f + n + 1, so kama_chunk's reads n + 1 rows back stay at or after f.
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) st = kama_chunk(out.buf, x.data() + out.row, k, n, st);
  return out.take();
}

static KADMO_HOT_GEN std::optional<State> raw_kama_final_state(In x, std::size_t n) {
  const KamaRun r = kama_run(x, n);
  const std::size_t f = first_present(View(x));
  // kama_run returns NaNs on a short input; this check refuses those before they become a state.
  if (n == 0 || x.size() - f < n + 1) return std::nullopt;
  // The state order is {kama, noise}, the order raw_kama_resume reads, unlike the {noise, kama}
  // array kama_chunk carries.
  return State{r.kama, r.noise};
}

static KADMO_HOT_GEN Resumed raw_kama_resume(In x, std::size_t n, std::size_t start, const State& state) {
  // start must exceed n so that x[t - n - 1] exists; the state is taken as the values at row start
  // - 1.
  if (n == 0 || n >= start || start > x.size() || state.size() < 2) return std::nullopt;
  Series out = output_memory(x.size() - start);
  double k = state[0], noise = state[1];
  for (std::size_t t = start; t < x.size(); ++t) {
    noise = noise - std::fabs(x[t - n - 1] - x[t - n]) + std::fabs(x[t] - x[t - 1]);
    const double sc = kama_sc(noise, x[t] - x[t - n]);
    out[t - start] = k = std::fma(sc, x[t] - k, k);
  }
  return std::pair{std::move(out), State{k, noise}};
}

// ---- MACD ------------------------------------------------------------------

static KADMO_HOT Series raw_macd_line(In x, std::size_t fast, std::size_t slow) {
  return macd_series<MacdOut::Line>(x, fast, slow, 0);
}
// Forwards to macd_line, the form that starts again after gaps.
Series macd(In x, std::size_t fast, std::size_t slow) { return macd_line(x, fast, slow); }

static KADMO_HOT Series raw_macd_signal(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  return macd_series<MacdOut::Signal>(x, fast, slow, signal);
}

static KADMO_HOT Series raw_macd_histogram(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  return macd_series<MacdOut::Histogram>(x, fast, slow, signal);
}

// Seeds the line with macd_seed and no signal, steps it row by row through the signal's warm-up,
// then lets macd_all_run write the three outputs for the remaining rows.
static MacdLines raw_macd_all(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  const std::size_t len = x.size();
  if (fast == 0 || slow == 0) return {nan_series(len), nan_series(len), nan_series(len)};
  const MacdSeed sd = macd_seed(x, fast, slow, 0);
  if (sd.row == len) return {nan_series(len), nan_series(len), nan_series(len)};
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a;
  const double* p = x.data();
  double ef = sd.ef, es = sd.es;
  ChunkedOut line(len, sd.row);
  if (signal == 0) {
    line.put(ef - es);
    line.flush();
    std::array<double, 2> e{ef, es};
    for (std::size_t k; (k = line.next()) != 0; line.commit(k)) e = macd_line_run(line.buf, p + line.row, k, af, as, e);
    return {line.take(), nan_series(len), nan_series(len)};
  }
  // The signal seeds on the first `signal` present line values.
  const StepRule rg = StepRule::exponential_period(signal);
  SeededStage sg{signal};
  double l;
  // Each pass writes the line for row k and feeds it to the signal; the averages step to the next
  // row only while the signal is unseeded, so the loop leaves ef, es and l at the signal's seed
  // row.
  for (std::size_t k = sd.row;;) {
    l = ef - es;
    line.put(l);
    sg.push(l, rg);
    if (sg.seeded() || ++k == len) break;
    ef = std::fma(af, p[k] - ef, ef);
    es = std::fma(as, p[k] - es, es);
  }
  line.flush();
  // An input that ends before the signal seeds keeps its line and gets NaN signal and histogram.
  if (!sg.seeded()) return {line.take(), nan_series(len), nan_series(len)};
  // Three outputs written row by row straight into NaN-filled vectors: this
  // measures faster here than staging each through an L1 buffer.
  const std::size_t r0 = line.row;
  MacdLines m{line.take(), nan_series(len), nan_series(len)};
  // The line is made len long whatever take returned; rows from r0 on are written next.
  m.line.resize(len);
  m.signal[r0 - 1] = sg.value;
  m.histogram[r0 - 1] = l - sg.value;
  macd_all_run(m.line.data() + r0, m.signal.data() + r0, m.histogram.data() + r0, p + r0, len - r0, af, as, rg.a,
               {ef, es, sg.value});
  return m;
}

static KADMO_HOT_GEN std::optional<State> raw_macd_final_state(In x, std::size_t fast, std::size_t slow) {
  if (fast == 0 || slow == 0) return std::nullopt;
  // Period 1 for the unused signal stage; the state is {fast, slow} at the last row.
  MacdRun r(fast, slow, 1);
  for (double v : x) r.push(v);
  if (!r.fast.seeded() || !r.slow.seeded()) return std::nullopt;
  return State{r.fast.value, r.slow.value};
}

static KADMO_HOT_GEN Resumed raw_macd_resume(In x, std::size_t fast, std::size_t slow, std::size_t start, const State& state) {
  if (fast == 0 || slow == 0 || start > x.size() || state.size() < 2) return std::nullopt;
  Series out = output_memory(x.size() - start);
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a;
  // The state is {fast, slow} at row start - 1, and the periods must be those that made it.
  double ef = state[0], es = state[1];
  for (std::size_t t = start; t < x.size(); ++t) {
    ef = std::fma(af, x[t] - ef, ef);
    es = std::fma(as, x[t] - es, es);
    out[t - start] = ef - es;
  }
  return std::pair{std::move(out), State{ef, es}};
}

static KADMO_HOT_GEN
std::optional<State> raw_macd_signal_final_state(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  if (fast == 0 || slow == 0 || signal == 0) return std::nullopt;
  MacdRun r(fast, slow, signal);
  // As in macd_seed, the signal takes every line value, NaN ones included.
  for (double v : x) r.sig.push(r.push(v), r.rg);
  if (!r.sig.seeded()) return std::nullopt;
  return State{r.fast.value, r.slow.value, r.sig.value};
}

static KADMO_HOT_GEN Resumed raw_macd_signal_resume(In x, std::size_t fast, std::size_t slow, std::size_t signal, bool histogram,
                           std::size_t start, const State& state) {
  if (fast == 0 || slow == 0 || signal == 0 || start > x.size() || state.size() < 3) return std::nullopt;
  Series out = output_memory(x.size() - start);
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a,
               ag = StepRule::exponential_period(signal).a;
  double ef = state[0], es = state[1], eg = state[2];
  for (std::size_t t = start; t < x.size(); ++t) {
    ef = std::fma(af, x[t] - ef, ef);
    es = std::fma(as, x[t] - es, es);
    const double l = ef - es;
    eg = std::fma(ag, l - eg, eg);
    // histogram picks which value is written; the state carries the signal average either way.
    out[t - start] = histogram ? l - eg : eg;
  }
  return std::pair{std::move(out), State{ef, es, eg}};
}

// ---- true range family -------------------------------------------------------

KADMO_HOT Series tr(In high, In low, In close) {
  const double *h = high.data(), *l = low.data(), *c = close.data();
  // The lambda reads the close at t - 1, so rows start at 1.
  return elementwise(high.size(), 1, [=](std::size_t t) { return true_range(h[t], l[t], c[t - 1]); });
}

namespace {

// Seeds a Wilder average on true-range terms from row 1, as row 0 has no previous close, writes
// the seed at the row that completes it, then steps later rows chunk by chunk; natr divides each
// value by its row's close.
template <bool Normalised>
Series atr_series(In high, In low, In close, std::size_t n) {
  const std::size_t len = high.size();
  if (n == 0) return nan_series(len);
  const StepRule rule = StepRule::wilder(n);
  SeededStage st{n};
  std::size_t t = 1;
  for (; t < len && !st.seeded(); ++t) st.push(atr_term(high[t], low[t], close[t - 1]), rule);
  if (!st.seeded()) return nan_series(len);
  // s0 is the row whose term completed the seed: n = 14 with no gaps gives s0 = 14.
  const std::size_t s0 = t - 1;
  double v = st.value;
  ChunkedOut out(len, s0);
  out.buf[0] = Normalised ? v / close[s0] * 100.0 : v;
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) {
    // The first chunk starts at s0, already written, so it skips one row; close is offset by one
    // so that c[j] is the previous close and c[j + 1] the row's own.
    const std::size_t r = out.row + (out.row == s0 ? 1 : 0);
    const std::size_t skip = r - out.row;
    v = (Normalised ? natr_run : atr_run)(out.buf + skip, high.data() + r, low.data() + r, close.data() + r - 1,
                                          k - skip, rule.a, rule.b, v);
  }
  return out.take();
}

template <bool Normalised>
Resumed atr_resume_from(In high, In low, In close, std::size_t n, std::size_t start, const State& state) {
  // Start 0 has no previous close and is refused; the state is the average at row start - 1.
  if (n == 0 || start == 0 || start > high.size() || state.empty()) return std::nullopt;
  const StepRule rule = StepRule::wilder(n);
  double v = state[0];
  ChunkedOut out(high.size() - start, 0);
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) {
    const std::size_t r = start + out.row;
    v = (Normalised ? natr_run : atr_run)(out.buf, high.data() + r, low.data() + r, close.data() + r - 1, k, rule.a,
                                          rule.b, v);
  }
  return std::pair{out.take(), State{v}};
}

}  // namespace

static Series raw_atr(In high, In low, In close, std::size_t n) { return atr_series<false>(high, low, close, n); }
static Series raw_natr(In high, In low, In close, std::size_t n) { return atr_series<true>(high, low, close, n); }

static KADMO_HOT_GEN std::optional<State> raw_atr_final_state(In high, In low, In close, std::size_t n) {
  if (n == 0 || high.empty()) return std::nullopt;
  const StepRule rule = StepRule::wilder(n);
  SeededStage st{n};
  // The same terms and seeding as atr_series, from row 1, with no output.
  for (std::size_t t = 1; t < high.size(); ++t) st.push(atr_term(high[t], low[t], close[t - 1]), rule);
  if (!st.seeded()) return std::nullopt;
  return State{st.value};
}

static KADMO_HOT_GEN Resumed raw_atr_resume(In high, In low, In close, std::size_t n, std::size_t start, const State& state) {
  return atr_resume_from<false>(high, low, close, n, start, state);
}
static KADMO_HOT_GEN Resumed raw_natr_resume(In high, In low, In close, std::size_t n, std::size_t start, const State& state) {
  return atr_resume_from<true>(high, low, close, n, start, state);
}

// ---- BBI -------------------------------------------------------------------

Series bbi(In x, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  // A NaN in any of the four averages makes the row NaN through the sum.
  Series sa = sma(View(x), a), sb = sma(View(x), b), sc = sma(View(x), c), sd = sma(View(x), d);
  for (std::size_t i = 0; i < sa.size(); ++i) sa[i] = (((sa[i] + sb[i]) + sc[i]) + sd[i]) * 0.25;
  return sa;
}

// ---- parabolic SAR ---------------------------------------------------------

Series sar(In high, In low, double acceleration, double maximum) {
  // Fewer than two bars give all NaN, since the opening reads bars 0 and 1.
  if (high.size() <= 1) return nan_series(high.size());
  // The step is capped at maximum and serves both as the initial factor and as the increment:
  // acceleration 0.3 with maximum 0.2 gives 0.2 for both.
  const double step = std::min(acceleration, maximum);
  Sar s = sar_init(high, low, step);
  // Row 0 gets no value; stepping starts at row 1.
  ChunkedOut out(high.size(), 1);
  for (std::size_t k; (k = out.next()) != 0; out.commit(k))
    s = sar_chunk(out.buf, high.data() + out.row, low.data() + out.row, k, step, maximum, s);
  return out.take();
}

KADMO_HOT_GEN std::optional<State> sar_final_state(In high, In low, double acceleration, double maximum) {
  if (high.size() < 2) return std::nullopt;
  const double step = std::min(acceleration, maximum);
  Sar s = sar_init(high, low, step);
  for (std::size_t t = 1; t < high.size(); ++t) sar_step(s, high[t], low[t], step, maximum);
  // The order {is_long as 1 or 0, af, ep, sar, ph, pl} is the one sar_resume and sar_steps read
  // back.
  return State{s.is_long ? 1.0 : 0.0, s.af, s.ep, s.sar, s.ph, s.pl};
}

KADMO_HOT_GEN
Resumed sar_resume(In high, In low, std::size_t start, double acceleration, double maximum, const State& state) {
  if (start < 2 || start > high.size() || state.size() < 6) return std::nullopt;
  Series out = output_memory(high.size() - start);
  const double step = std::min(acceleration, maximum);
  // Any nonzero first value counts as long.
  Sar s{state[0] != 0.0, state[1], state[2], state[3], state[4], state[5]};
  for (std::size_t t = start; t < high.size(); ++t) out[t - start] = sar_step(s, high[t], low[t], step, maximum);
  return std::pair{std::move(out), State{s.is_long ? 1.0 : 0.0, s.af, s.ep, s.sar, s.ph, s.pl}};
}

Series sarext(In high, In low, double start_value, double offset_on_reverse, double long_initial, double long_step,
              double long_maximum, double short_initial, double short_step, double short_maximum) {
  if (high.size() <= 1) return nan_series(high.size());
  // Row 0 stays NaN; rows from 1 on are stepped one at a time.
  Series out = nan_prefixed(high.size(), 1);
  const SarExtParams p(offset_on_reverse, long_initial, long_step, long_maximum, short_initial, short_step,
                       short_maximum);
  SarExt s = sarext_init(high, low, start_value, p);
  for (std::size_t t = 1; t < high.size(); ++t) out[t] = sarext_step(s, high[t], low[t], p);
  return out;
}

KADMO_HOT_GEN std::optional<State> sarext_final_state(In high, In low, double start_value, double offset_on_reverse,
                                        double long_initial, double long_step, double long_maximum,
                                        double short_initial, double short_step, double short_maximum) {
  if (high.size() < 2) return std::nullopt;
  const SarExtParams p(offset_on_reverse, long_initial, long_step, long_maximum, short_initial, short_step,
                       short_maximum);
  SarExt s = sarext_init(high, low, start_value, p);
  for (std::size_t t = 1; t < high.size(); ++t) sarext_step(s, high[t], low[t], p);
  // Seven values in the order sarext_resume and sarext_steps read back.
  return State{s.is_long ? 1.0 : 0.0, s.af_long, s.af_short, s.ep, s.sar, s.ph, s.pl};
}

KADMO_HOT_GEN Resumed sarext_resume(In high, In low, std::size_t start, double offset_on_reverse, double long_initial,
                      double long_step, double long_maximum, double short_initial, double short_step,
                      double short_maximum, const State& state) {
  if (start < 2 || start > high.size() || state.size() < 7) return std::nullopt;
  Series out = output_memory(high.size() - start);
  const SarExtParams p(offset_on_reverse, long_initial, long_step, long_maximum, short_initial, short_step,
                       short_maximum);
  SarExt s{state[0] != 0.0, state[1], state[2], state[3], state[4], state[5], state[6]};
  for (std::size_t t = start; t < high.size(); ++t) out[t - start] = sarext_step(s, high[t], low[t], p);
  return std::pair{std::move(out), State{s.is_long ? 1.0 : 0.0, s.af_long, s.af_short, s.ep, s.sar, s.ph, s.pl}};
}

// ---- across missing inputs -----------------------------------------------------
//
// Every recursive line here starts again after a gap (see restart.hpp): for
// the averages of one series a row whose value is missing, for the true range
// family a bar whose high or low is missing (a missing close alone is passed
// over by the true range, as before). TA-Lib parts here: its averages run NaN
// to the end after a missing value.

namespace {

using restart::cut;
using restart::warm;
using restart::x_batch;
using restart::x_final;
using restart::x_resume;
using restart::XGap;

// A bar is a gap when its high or low is missing; a missing close alone is not.
struct HlGap {
  const double *h, *l;
  bool operator()(std::size_t t) const { return std::isnan(h[t]) || std::isnan(l[t]); }
};
using EmaForms = restart::OnePeriod<raw_ema, raw_ema_final_state, raw_ema_resume, ema_lookback>;
using SmmaForms = restart::OnePeriod<raw_smma, raw_smma_final_state, raw_smma_resume, smma_lookback>;
using DemaForms = restart::OnePeriod<raw_dema, raw_dema_final_state, raw_dema_resume, dema_lookback>;
using TemaForms = restart::OnePeriod<raw_tema, raw_tema_final_state, raw_tema_resume, tema_lookback>;
using KamaForms = restart::OnePeriod<raw_kama, raw_kama_final_state, raw_kama_resume, kama_lookback>;

}  // namespace

// These forward to restart::OnePeriod, built from the raw forms above and the matching lookback.
Series ema(In x, std::size_t n) { return EmaForms::batch(x, n); }
Series smma(In x, std::size_t n) { return SmmaForms::batch(x, n); }
std::optional<State> ema_final_state(In x, std::size_t n) { return EmaForms::final_state(x, n); }
std::optional<State> smma_final_state(In x, std::size_t n) { return SmmaForms::final_state(x, n); }
Resumed ema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return EmaForms::resume(x, n, start, state);
}
Resumed smma_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return SmmaForms::resume(x, n, start, state);
}

// A window holding a missing value has no weighted or triangular average;
// starting the running sums again after it gives the next full window.
Series wma(In x, std::size_t n) {
  return x_batch(x, wma_lookback(n), [&](In y) { return raw_wma(y, n); });
}
Series trima(In x, std::size_t n) {
  return x_batch(x, trima_lookback(n), [&](In y) { return raw_trima(y, n); });
}

Series dema(In x, std::size_t n) { return DemaForms::batch(x, n); }
Series tema(In x, std::size_t n) { return TemaForms::batch(x, n); }
// t3 passes lambdas that also carry v to x_batch, x_final and x_resume.
Series t3(In x, std::size_t n, double v) {
  return x_batch(x, t3_lookback(n), [&](In y) { return raw_t3(y, n, v); });
}
std::optional<State> dema_final_state(In x, std::size_t n) { return DemaForms::final_state(x, n); }
std::optional<State> tema_final_state(In x, std::size_t n) { return TemaForms::final_state(x, n); }
std::optional<State> t3_final_state(In x, std::size_t n) {
  return x_final(x, t3_lookback(n), [&](In y) { return raw_t3_final_state(y, n); });
}
Resumed dema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return DemaForms::resume(x, n, start, state);
}
Resumed tema_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return TemaForms::resume(x, n, start, state);
}
Resumed t3_resume(In x, std::size_t n, double v, std::size_t start, const State& state) {
  // x_resume gets the raw resume together with the public batch and final-state forms, each
  // applied to whatever part of x it chooses.
  return x_resume(
      x, t3_lookback(n), start, [&](In y) { return raw_t3_resume(y, n, v, start, state); },
      [&](In y) { return t3(y, n, v); }, [&](In y) { return t3_final_state(y, n); });
}

Series kama(In x, std::size_t n) { return KamaForms::batch(x, n); }
std::optional<State> kama_final_state(In x, std::size_t n) { return KamaForms::final_state(x, n); }
Resumed kama_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return KamaForms::resume(x, n, start, state);
}

Series macd_line(In x, std::size_t fast, std::size_t slow) {
  return x_batch(x, macd_lookback(fast, slow), [&](In y) { return raw_macd_line(y, fast, slow); });
}
Series macd_signal(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  return x_batch(x, macd_signal_lookback(fast, slow, signal),
                 [&](In y) { return raw_macd_signal(y, fast, slow, signal); });
}
Series macd_histogram(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  return x_batch(x, macd_signal_lookback(fast, slow, signal),
                 [&](In y) { return raw_macd_histogram(y, fast, slow, signal); });
}
MacdLines macd_all(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  const std::size_t len = x.size();
  const XGap gap{x.data()};
  // The signal line has the longer warm-up and ends NaN whenever the line does.
  std::size_t f;
  // With a signal the warm-up rule follows the signal's lookback, the longer of the two.
  const restart::Rule r = warm(signal == 0 ? macd_lookback(fast, slow) : macd_signal_lookback(fast, slow, signal));
  if (restart::clean_start(len, r, gap, f)) {
    MacdLines m = raw_macd_all(x, fast, slow, signal);
    const Series& last = signal == 0 ? m.line : m.signal;
    // A single raw run is returned when the input is empty, the last wanted value exists, or no
    // gap follows row f.
    if (len == 0 || !std::isnan(last.back()) || restart::next_gap(gap, f, len) == len) return m;
  }
  // Otherwise each gap-free stretch gets its own raw run, written at its offset into NaN outputs.
  MacdLines m{nan_series(len), nan_series(len), nan_series(len)};
  restart::for_stretches(len, gap, [&](std::size_t lo, std::size_t hi) {
    const MacdLines part = raw_macd_all(cut(x, lo, hi), fast, slow, signal);
    restart::put(m.line, lo, part.line);
    restart::put(m.signal, lo, part.signal);
    restart::put(m.histogram, lo, part.histogram);
  });
  return m;
}
std::optional<State> macd_final_state(In x, std::size_t fast, std::size_t slow) {
  return x_final(x, macd_lookback(fast, slow), [&](In y) { return raw_macd_final_state(y, fast, slow); });
}
Resumed macd_resume(In x, std::size_t fast, std::size_t slow, std::size_t start, const State& state) {
  return x_resume(
      x, macd_lookback(fast, slow), start, [&](In y) { return raw_macd_resume(y, fast, slow, start, state); },
      [&](In y) { return macd_line(y, fast, slow); }, [&](In y) { return macd_final_state(y, fast, slow); });
}
std::optional<State> macd_signal_final_state(In x, std::size_t fast, std::size_t slow, std::size_t signal) {
  return x_final(x, macd_signal_lookback(fast, slow, signal),
                 [&](In y) { return raw_macd_signal_final_state(y, fast, slow, signal); });
}
Resumed macd_signal_resume(In x, std::size_t fast, std::size_t slow, std::size_t signal, bool histogram,
                           std::size_t start, const State& state) {
  return x_resume(
      x, macd_signal_lookback(fast, slow, signal), start,
      [&](In y) { return raw_macd_signal_resume(y, fast, slow, signal, histogram, start, state); },
      [&](In y) {
        return histogram ? macd_histogram(y, fast, slow, signal) : macd_signal(y, fast, slow, signal);
      },
      [&](In y) { return macd_signal_final_state(y, fast, slow, signal); });
}

namespace {
// The true range reads the previous close, so leading gaps are cut off
// rather than handed to the raw forms (which would take the first bar's
// range as a true range).
template <class B>
Series hlc_batch(In h, In l, In c, std::size_t lb, const B& b) {
  return restart::batch(h.size(), warm(lb, false), HlGap{h.data(), l.data()}, [&](std::size_t lo, std::size_t hi) {
    // All three inputs are cut to the same stretch, so the rows stay aligned.
    return b(cut(h, lo, hi), cut(l, lo, hi), cut(c, lo, hi));
  });
}
template <class R, class B, class F>
Resumed hlc_resume(In h, In l, In c, std::size_t lb, std::size_t start, const R& r, const B& b, const F& f) {
  return restart::resume(
      h.size(), start, warm(lb, false), HlGap{h.data(), l.data()},
      [&](std::size_t hi) { return r(h.first(hi), l.first(hi), c.first(hi)); },
      [&](std::size_t lo) { return b(h.subspan(lo), l.subspan(lo), c.subspan(lo)); },
      [&](std::size_t lo) { return f(h.subspan(lo), l.subspan(lo), c.subspan(lo)); });
}
}  // namespace

Series atr(In high, In low, In close, std::size_t n) {
  return hlc_batch(high, low, close, atr_lookback(n), [&](In h, In l, In c) { return raw_atr(h, l, c, n); });
}
Series natr(In high, In low, In close, std::size_t n) {
  return hlc_batch(high, low, close, natr_lookback(n), [&](In h, In l, In c) { return raw_natr(h, l, c, n); });
}
std::optional<State> atr_final_state(In high, In low, In close, std::size_t n) {
  // The final state starts after the last gap; raw_atr_final_state runs on the suffix from lo.
  return restart::final_state(high.size(), warm(atr_lookback(n), false), HlGap{high.data(), low.data()},
                              [&](std::size_t lo) {
                                return raw_atr_final_state(high.subspan(lo), low.subspan(lo), close.subspan(lo), n);
                              });
}
Resumed atr_resume(In high, In low, In close, std::size_t n, std::size_t start, const State& state) {
  return hlc_resume(
      high, low, close, atr_lookback(n), start,
      [&](In h, In l, In c) { return raw_atr_resume(h, l, c, n, start, state); },
      [&](In h, In l, In c) { return atr(h, l, c, n); }, [&](In h, In l, In c) { return atr_final_state(h, l, c, n); });
}
// The natr state is the plain average, so its final state comes from atr_final_state.
Resumed natr_resume(In high, In low, In close, std::size_t n, std::size_t start, const State& state) {
  return hlc_resume(
      high, low, close, natr_lookback(n), start,
      [&](In h, In l, In c) { return raw_natr_resume(h, l, c, n, start, state); },
      [&](In h, In l, In c) { return natr(h, l, c, n); },
      [&](In h, In l, In c) { return atr_final_state(h, l, c, n); });
}


// ---- steps ---------------------------------------------------------------------
//
// The resumes above, one row at a time in place: each loop is the raw
// resume's loop, so the values and states are the same bits.

namespace {

// True when any of the first k values is NaN; k = 0 gives false.
bool any_nan_of(const double* s, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i)
    if (std::isnan(s[i])) return true;
  return false;
}

// Steps rows from to to - 1 and writes each combination to out; s must hold exactly K values. s is
// updated only when every stage ends non-NaN, so a refused call leaves s unchanged while out has
// already been written.
template <std::size_t K, class Comb>
bool chain_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out,
                 const Comb& comb) {
  if (n == 0 || s.size() != K) return false;
  std::array<double, K> e;
  std::copy_n(s.begin(), K, e.begin());
  const double a = StepRule::exponential_period(n).a;
  for (std::size_t t = from; t < to; ++t) {
    chain_step(e, a, x[t]);
    out[t - from] = comb(e);
  }
  if (any_nan_of(e.data(), K)) return false;
  std::copy_n(e.begin(), K, s.begin());
  return true;
}

bool seeded_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, StepRule rule,
                  std::span<double> s, double* out) {
  if (n == 0 || s.size() != 1) return false;
  // The same seeded_run call with stride 1 as seeded_resume, starting from s[0].
  const double e = seeded_run(out, x + from, 1, to - from, rule, s[0]);
  // A NaN result leaves s as it was and refuses the step.
  if (std::isnan(e)) return false;
  s[0] = e;
  return true;
}

}  // namespace

bool ema_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  return n != 0 && seeded_steps(x, from, to, n, StepRule::exponential_period(n), s, out);
}
bool smma_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  return n != 0 && seeded_steps(x, from, to, n, StepRule::wilder(n), s, out);
}
bool dema_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  return chain_steps<2>(x, from, to, n, s, out, DemaComb{});
}
bool tema_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  return chain_steps<3>(x, from, to, n, s, out, TemaComb{});
}
bool t3_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, double v, std::span<double> s,
              double* out) {
  return chain_steps<6>(x, from, to, n, s, out, T3Comb(v));
}

// The noise sum looks n + 1 rows back: a missing value there turns the state
// NaN, and the step is refused.
bool kama_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  // from must exceed n for the reads n + 1 rows back; s is {kama, noise}, as raw_kama_resume reads
  // it.
  if (n == 0 || from <= n || s.size() != 2) return false;
  double k = s[0], noise = s[1];
  for (std::size_t t = from; t < to; ++t) {
    noise = noise - std::fabs(x[t - n - 1] - x[t - n]) + std::fabs(x[t] - x[t - 1]);
    const double sc = kama_sc(noise, x[t] - x[t - n]);
    out[t - from] = k = std::fma(sc, x[t] - k, k);
  }
  if (std::isnan(k) || std::isnan(noise)) return false;
  s[0] = k;
  s[1] = noise;
  return true;
}

bool macd_steps(const double* x, std::size_t from, std::size_t to, std::size_t fast, std::size_t slow,
                std::span<double> s, double* out) {
  if (fast == 0 || slow == 0 || s.size() != 2) return false;
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a;
  double ef = s[0], es = s[1];
  for (std::size_t t = from; t < to; ++t) {
    ef = std::fma(af, x[t] - ef, ef);
    es = std::fma(as, x[t] - es, es);
    out[t - from] = ef - es;
  }
  // The outputs are written even when the state is refused.
  if (std::isnan(ef) || std::isnan(es)) return false;
  s[0] = ef;
  s[1] = es;
  return true;
}

bool macd_signal_steps(const double* x, std::size_t from, std::size_t to, std::size_t fast, std::size_t slow,
                       std::size_t signal, bool histogram, std::span<double> s, double* out) {
  if (fast == 0 || slow == 0 || signal == 0 || s.size() != 3) return false;
  const double af = StepRule::exponential_period(fast).a, as = StepRule::exponential_period(slow).a,
               ag = StepRule::exponential_period(signal).a;
  double ef = s[0], es = s[1], eg = s[2];
  for (std::size_t t = from; t < to; ++t) {
    ef = std::fma(af, x[t] - ef, ef);
    es = std::fma(as, x[t] - es, es);
    const double l = ef - es;
    eg = std::fma(ag, l - eg, eg);
    out[t - from] = histogram ? l - eg : eg;
  }
  if (std::isnan(ef) || std::isnan(es) || std::isnan(eg)) return false;
  s[0] = ef;
  s[1] = es;
  s[2] = eg;
  return true;
}

bool atr_steps(const double* h, const double* l, const double* c, std::size_t from, std::size_t to, std::size_t n,
               bool normalised, std::span<double> s, double* out) {
  // From 0 is refused because c + from - 1 reads the previous close; the state is the
  // un-normalised average for both forms.
  if (n == 0 || from == 0 || s.size() != 1) return false;
  const StepRule rule = StepRule::wilder(n);
  const double v = (normalised ? natr_run : atr_run)(out, h + from, l + from, c + from - 1, to - from, rule.a,
                                                      rule.b, s[0]);
  if (std::isnan(v)) return false;
  s[0] = v;
  return true;
}

bool sar_steps(const double* h, const double* l, std::size_t from, std::size_t to, double acceleration,
               double maximum, std::span<double> s, double* out) {
  // The state layout is the one sar_final_state writes; a stop or range that turns NaN refuses the
  // step.
  if (from < 2 || s.size() != 6) return false;
  const double step = std::min(acceleration, maximum);
  Sar st{s[0] != 0.0, s[1], s[2], s[3], s[4], s[5]};
  for (std::size_t t = from; t < to; ++t) out[t - from] = sar_step(st, h[t], l[t], step, maximum);
  const std::array<double, 6> next{st.is_long ? 1.0 : 0.0, st.af, st.ep, st.sar, st.ph, st.pl};
  if (any_nan_of(next.data(), next.size())) return false;
  std::copy(next.begin(), next.end(), s.begin());
  return true;
}

bool sarext_steps(const double* h, const double* l, std::size_t from, std::size_t to, double offset_on_reverse,
                  double long_initial, double long_step, double long_maximum, double short_initial,
                  double short_step, double short_maximum, std::span<double> s, double* out) {
  if (from < 2 || s.size() != 7) return false;
  const SarExtParams p(offset_on_reverse, long_initial, long_step, long_maximum, short_initial, short_step,
                       short_maximum);
  // The seven values are read in the order sarext_final_state writes them.
  SarExt st{s[0] != 0.0, s[1], s[2], s[3], s[4], s[5], s[6]};
  for (std::size_t t = from; t < to; ++t) out[t - from] = sarext_step(st, h[t], l[t], p);
  const std::array<double, 7> next{st.is_long ? 1.0 : 0.0, st.af_long, st.af_short, st.ep, st.sar, st.ph, st.pl};
  if (any_nan_of(next.data(), next.size())) return false;
  std::copy(next.begin(), next.end(), s.begin());
  return true;
}

}  // namespace kadmo::compute
