#include "kadmo/compute/indicators/oscillators.hpp"

#include "kadmo/compute/fixed_divisor.hpp"
#include "kadmo/compute/restart.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace kadmo::compute {

namespace {

// ---- RSI: separate roundings, no fused updates ------------------------------

inline double rsi_value(double gain, double loss) {
  return std::fabs(loss) < 1e-10 ? 100.0 : 100.0 - 100.0 / (gain / loss + 1.0);
}

// a where take, else b, through a bit mask: GCC turns the plain conditional
// into a branch, and the sign of a change is a coin flip (a mispredicted
// branch per row cost more than the divisions on the chain).
inline double select_bits(bool take, double a, double b) {
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(take);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

// The division by n is the fixed divisor's: the same bits, a shorter chain.
inline void rsi_update(double& gain, double& loss, double d, const FixedWeightedQuotient& avg) {
  const bool up = d > 0.0;
  const double tg = select_bits(up, d, 0.0);
  const double tl = select_bits(up, 0.0, -d);  // NaN for a missing change
  gain = avg(tg, gain);  // (tg + (n - 1) * gain) / n
  loss = avg(tl, loss);
}

// Averages of the first n changes of y.
inline void rsi_seed(const double* y, std::size_t n, double& g, double& l) {
  for (std::size_t t = 1; t <= n; ++t) {
    const double d = y[t] - y[t - 1];
    if (d > 0.0)
      g += d;
    else
      l -= d;
  }
  const double nn = static_cast<double>(n);
  g /= nn;
  l /= nn;
}

// RSI starts at the first present value, so an input with a NaN warm-up (the
// output of another indicator) still gets values. Returns false when the
// series is too short after that value.
KADMO_HOT bool rsi_run(In x, std::size_t n, double& gain, double& loss) {
  const std::size_t f = first_present(View(x));
  const std::size_t m = x.size() - f;
  if (n == 0 || n >= m) return false;
  const double* y = x.data() + f;
  const FixedWeightedQuotient avg(static_cast<double>(n - 1), static_cast<double>(n));
  double g = 0.0, l = 0.0;
  rsi_seed(y, n, g, l);
  for (std::size_t t = n + 1; t < m; ++t) rsi_update(g, l, y[t] - y[t - 1], avg);
  gain = g;
  loss = l;
  return true;
}

// ---- CMO: Wilder averages of the up and down moves ------------------------

inline void cmo_terms(double d, double& up, double& down) {
  if (std::isnan(d)) {
    up = down = kNaN;
    return;
  }
  up = d > 0.0 ? d : 0.0;
  down = -d > 0.0 ? -d : 0.0;
}

inline double cmo_value(double up, double down) {
  const double s = up + down;
  if (s < 1e-14) return 0.0;
  return ((up - down) * 100.0) / s;
}

// One machine for batch and state: a missing change before the seed is
// skipped, after it the averages turn NaN (the batch rule), so the resumed
// tail always equals the batch column.
struct CmoRun {
  SeededStage up, down;
  StepRule rule;
  explicit CmoRun(std::size_t n) : up{n}, down{n}, rule(StepRule::wilder(n)) {}
  double push(double d) {
    double u, w;
    cmo_terms(d, u, w);
    const double au = up.push(u, rule);
    const double ad = down.push(w, rule);
    if (!up.seeded() || !down.seeded() || std::isnan(au) || std::isnan(ad)) return kNaN;
    return cmo_value(au, ad);
  }
};

// ---- KDJ ---------------------------------------------------------------

struct KdjWeights {
  double k0, k1, d0, d1;
  KdjWeights(std::size_t m1, std::size_t m2) {
    k1 = 1.0 / static_cast<double>(m1);
    k0 = 1.0 - k1;
    d1 = 1.0 / static_cast<double>(m2);
    d0 = 1.0 - d1;
  }
};

inline double rsv_value(double hh, double ll, double c) {
  const double range = hh - ll;
  if (!(std::fabs(range) > 1e-10)) return 0.0;
  return ((c - ll) / range) * 100.0;
}

// K (and D when with_d) over m raw values rv, the chosen line written to o,
// which may be rv itself; returns (K, D) after the last. Batch, state and
// resume share it; in a function of its own so that K and D stay in
// registers.
KADMO_HOT_CHUNK std::array<double, 2> kdj_steps(double* o, const double* rv, std::size_t m, KdjWeights w, int line,
                                               bool with_d, std::array<double, 2> kd) {
  double k = kd[0], d = kd[1];
  for (std::size_t j = 0; j < m; ++j) {
    k = w.k0 * k + w.k1 * rv[j];
    if (with_d) d = w.d0 * d + w.d1 * k;
    o[j] = line == 0 ? k : line == 1 ? d : 3.0 * k - 2.0 * d;
  }
  return {k, d};
}

Series raw_kdj_line(In high, In low, In close, double initial, std::size_t n, std::size_t m1, std::size_t m2,
                int line) {
  Series out = rsv(high, low, close, n);
  kdj_steps(out.data(), out.data(), out.size(), KdjWeights(m1, m2), line, line != 0, {initial, initial});
  return out;
}

Series channel_mid(View hi, View lo, std::size_t n) {
  Series a = rolling_max(hi, n);
  // The minima join the maxima chunk by chunk: no second full-length array.
  auto join = [&a](std::size_t row, const double* v, std::size_t k) {
    double* o = a.data() + row;
    for (std::size_t j = 0; j < k; ++j) o[j] = (o[j] + v[j]) * 0.5;
  };
  if (rolling_min_each(lo, n, join)) return a;
  a = rolling_max(hi, n);  // a missing value stopped the join part way
  const Series b = rolling_min(lo, n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = (a[i] + b[i]) * 0.5;
  return a;
}

}  // namespace

// ---- RSI -------------------------------------------------------------------

static KADMO_HOT_GEN Series raw_rsi(In x, std::size_t n) {
  const std::size_t f = first_present(View(x));
  const std::size_t m = x.size() - f;
  if (n == 0 || n >= m) return nan_series(x.size());
  const double* y = x.data() + f;
  const FixedWeightedQuotient avg(static_cast<double>(n - 1), static_cast<double>(n));
  double g = 0.0, l = 0.0;
  rsi_seed(y, n, g, l);
  Series out = nan_prefixed(x.size(), f + n);
  double* o = out.data() + f;
  o[n] = rsi_value(g, l);
  for (std::size_t t = n + 1; t < m; ++t) {
    rsi_update(g, l, y[t] - y[t - 1], avg);
    o[t] = rsi_value(g, l);
  }
  return out;
}

static KADMO_HOT_GEN std::optional<State> raw_rsi_final_state(In x, std::size_t n) {
  double g, l;
  if (!rsi_run(x, n, g, l)) return std::nullopt;
  return State{g, l};
}

// Rows of p[0..k) (p[-1] is the row before) from the averages before them;
// returns the averages after. Out of line so that they stay in registers.
static KADMO_HOT_CHUNK std::array<double, 2> rsi_rows(double* __restrict o, const double* __restrict p, std::size_t k,
                                                      FixedWeightedQuotient avg, std::array<double, 2> gl) {
  double g = gl[0], l = gl[1];
  for (std::size_t j = 0; j < k; ++j) {
    rsi_update(g, l, p[j] - p[static_cast<std::ptrdiff_t>(j) - 1], avg);
    o[j] = rsi_value(g, l);
  }
  return {g, l};
}

static KADMO_HOT_GEN Resumed raw_rsi_resume(In x, std::size_t n, std::size_t start, const State& state) {
  if (n == 0 || start == 0 || start > x.size() || state.size() < 2) return std::nullopt;
  Series out = output_memory(x.size() - start);
  const FixedWeightedQuotient avg(static_cast<double>(n - 1), static_cast<double>(n));
  const auto [g, l] = rsi_rows(out.data(), x.data() + start, x.size() - start, avg, {state[0], state[1]});
  return std::pair{std::move(out), State{g, l}};
}

// ---- CMO -------------------------------------------------------------------

static KADMO_HOT_GEN Series raw_cmo(In x, std::size_t n) {
  if (n == 0) return nan_series(x.size());
  Series out = nan_prefixed(x.size(), 1);
  CmoRun r(n);
  for (std::size_t t = 1; t < x.size(); ++t) out[t] = r.push(x[t] - x[t - 1]);
  return out;
}

static KADMO_HOT_GEN std::optional<State> raw_cmo_final_state(In x, std::size_t n) {
  if (n == 0 || n >= x.size()) return std::nullopt;
  CmoRun r(n);
  for (std::size_t t = 1; t < x.size(); ++t) r.push(x[t] - x[t - 1]);
  if (!r.up.seeded()) return std::nullopt;
  return State{r.up.value, r.down.value};
}

// CmoRun::push past the seed over rows of p[0..k) (p[-1] is the row
// before); returns the averages after. Out of line so that they stay in
// registers.
static KADMO_HOT_CHUNK std::array<double, 2> cmo_rows(double* __restrict o, const double* __restrict p, std::size_t k,
                                                      StepRule rule, std::array<double, 2> ud) {
  double up = ud[0], down = ud[1];
  for (std::size_t j = 0; j < k; ++j) {
    double u, w;
    cmo_terms(p[j] - p[static_cast<std::ptrdiff_t>(j) - 1], u, w);
    up = rule.step(up, u);
    down = rule.step(down, w);
    o[j] = std::isnan(up) || std::isnan(down) ? kNaN : cmo_value(up, down);
  }
  return {up, down};
}

static KADMO_HOT_GEN Resumed raw_cmo_resume(In x, std::size_t n, std::size_t start, const State& state) {
  if (n == 0 || start == 0 || start > x.size() || state.size() < 2) return std::nullopt;
  Series out = output_memory(x.size() - start);
  const auto [up, down] =
      cmo_rows(out.data(), x.data() + start, x.size() - start, StepRule::wilder(n), {state[0], state[1]});
  return std::pair{std::move(out), State{up, down}};
}

// ---- raw stochastic and KDJ ---------------------------------------------------

Series rsv(In high, In low, In close, std::size_t n) {
  Series hh = rolling_max(View(high), n);
  if (n >= 1 && n <= hh.size()) {
    auto join = [&](std::size_t row, const double* v, std::size_t k) {
      double* o = hh.data() + row;
      for (std::size_t j = 0; j < k; ++j) o[j] = rsv_value(o[j], v[j], close[row + j]);
    };
    if (rolling_min_each(View(low), n, join)) {
      // Warm-up rows: both extremes NaN.
      for (std::size_t i = 0; i + 1 < n; ++i) hh[i] = rsv_value(kNaN, kNaN, close[i]);
      return hh;
    }
    hh = rolling_max(View(high), n);  // a missing value stopped the join part way
  }
  const Series ll = rolling_min(View(low), n);
  for (std::size_t i = 0; i < hh.size(); ++i) hh[i] = rsv_value(hh[i], ll[i], close[i]);
  return hh;
}
Series kdj_rsv(In high, In low, In close, std::size_t n) { return rsv(high, low, close, n); }


static KADMO_HOT_GEN std::optional<State> raw_kdj_final_state(In high, In low, In close, double initial,
                                                              std::size_t n, std::size_t m1, std::size_t m2,
                                                              bool with_d) {
  if (high.empty()) return std::nullopt;
  Series r = rsv(high, low, close, n);
  const auto [k, d] = kdj_steps(r.data(), r.data(), r.size(), KdjWeights(m1, m2), 0, true, {initial, initial});
  return with_d ? State{k, d} : State{k};
}

static KADMO_HOT_GEN Resumed raw_kdj_resume(In high, In low, In close, std::size_t n, std::size_t m1,
                                            std::size_t m2, int line, std::size_t start, const State& state) {
  const std::size_t len = high.size();
  if (n == 0 || start > len || state.empty()) return std::nullopt;
  if (line != 0 && state.size() < 2) return std::nullopt;
  const bool keep_d = state.size() >= 2;
  // Only the windows of the new rows are needed; rows before the first full
  // window keep the batch's raw value 0 by starting from row 0.
  const std::size_t from = start + 1 >= n ? start + 1 - n : 0;
  const Series r = rsv(high.subspan(from), low.subspan(from), close.subspan(from), n);
  Series out = Series::uninit(len - start);
  const auto [k, d] = kdj_steps(out.data(), r.data() + (start - from), len - start, KdjWeights(m1, m2), line, keep_d,
                                {state[0], keep_d ? state[1] : kNaN});
  return std::pair{std::move(out), keep_d ? State{k, d} : State{k}};
}

// ---- channel lines -------------------------------------------------------

Series hhv(In x, std::size_t n) {
  if (n == 10 && x.size() > 9) {
    Series out = nan_series(x.size());
    if (scan_max(View(x), n, out.data())) return out;
  }
  return rolling_max(View(x), n);
}

Series midpoint(In x, std::size_t n) { return channel_mid(View(x), View(x), n); }
Series midprice(In high, In low, std::size_t n) { return channel_mid(View(high), View(low), n); }
Series donchian(In high, In low, std::size_t n) { return midprice(high, low, n); }

// ---- across missing inputs -----------------------------------------------------
//
// RSI, CMO and KDJ start again after a gap (see restart.hpp): a row whose
// value (for KDJ, whose close) is missing. RSI and CMO then take their first
// change between the two rows after the gap; KDJ starts again from its
// initial value, with the raw stochastic of windows that reach back no
// further than the row after the gap. TA-Lib parts here: its RSI runs on
// through a missing value without a warm-up (its first values after the gap
// are 0), where this one gives the RSI of the series after the gap.

namespace {

using restart::XGap;

// KDJ's raw stochastic is 0 rather than NaN where a missing close meets a
// flat window, so a gap is not always visible in K: its rule scans every row.
constexpr restart::Rule kKdjRule{1, false, false};
using RsiForms = restart::OnePeriod<raw_rsi, raw_rsi_final_state, raw_rsi_resume, rsi_lookback>;
using CmoForms = restart::OnePeriod<raw_cmo, raw_cmo_final_state, raw_cmo_resume, cmo_lookback>;

}  // namespace

Series rsi(In x, std::size_t n) { return RsiForms::batch(x, n); }
std::optional<State> rsi_final_state(In x, std::size_t n) { return RsiForms::final_state(x, n); }
Resumed rsi_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return RsiForms::resume(x, n, start, state);
}

Series cmo(In x, std::size_t n) { return CmoForms::batch(x, n); }
std::optional<State> cmo_final_state(In x, std::size_t n) { return CmoForms::final_state(x, n); }
Resumed cmo_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return CmoForms::resume(x, n, start, state);
}

namespace {
Series kdj_line(In high, In low, In close, double initial, std::size_t n, std::size_t m1, std::size_t m2,
                int line) {
  if (!any_nan(close)) return raw_kdj_line(high, low, close, initial, n, m1, m2, line);
  return restart::split(close.size(), XGap{close.data()}, [&](std::size_t lo, std::size_t hi) {
    const std::size_t k = hi - lo;
    return raw_kdj_line(high.subspan(lo, k), low.subspan(lo, k), close.subspan(lo, k), initial, n, m1, m2, line);
  });
}
}  // namespace

Series kdj_k(In high, In low, In close, double initial, std::size_t n, std::size_t m1) {
  return kdj_line(high, low, close, initial, n, m1, 1, 0);
}
Series kdj_d(In high, In low, In close, double initial, std::size_t n, std::size_t m1, std::size_t m2) {
  return kdj_line(high, low, close, initial, n, m1, m2, 1);
}
Series kdj_j(In high, In low, In close, double initial, std::size_t n, std::size_t m1, std::size_t m2) {
  return kdj_line(high, low, close, initial, n, m1, m2, 2);
}

std::optional<State> kdj_final_state(In high, In low, In close, double initial, std::size_t n, std::size_t m1,
                                     std::size_t m2, bool with_d) {
  return restart::final_state(close.size(), kKdjRule, XGap{close.data()}, [&](std::size_t lo) {
    return raw_kdj_final_state(high.subspan(lo), low.subspan(lo), close.subspan(lo), initial, n, m1, m2, with_d);
  });
}

Resumed kdj_resume(In high, In low, In close, double initial, std::size_t n, std::size_t m1, std::size_t m2,
                   int line, std::size_t start, const State& state) {
  const std::size_t len = close.size();
  if (n == 0 || start > len) return std::nullopt;
  const XGap gap{close.data()};
  // The windows of the first new rows reach back n - 1 rows; a gap there
  // cuts them short, as it did in the batch.
  const std::size_t back = start + 1 >= n ? start + 1 - n : 0;
  const std::size_t s0 = restart::after_last_gap(gap, back, start);
  auto raw = [&](std::size_t hi) {
    const std::size_t k = hi - s0;
    return raw_kdj_resume(high.subspan(s0, k), low.subspan(s0, k), close.subspan(s0, k), n, m1, m2, line,
                          start - s0, state);
  };
  auto whole = [&](std::size_t lo) {
    return kdj_line(high.subspan(lo), low.subspan(lo), close.subspan(lo), initial, n, m1, m2, line);
  };
  auto fin = [&](std::size_t lo) {
    return kdj_final_state(high.subspan(lo), low.subspan(lo), close.subspan(lo), initial, n, m1, m2, line != 0);
  };
  return restart::resume(len, start, kKdjRule, gap, raw, whole, fin);
}

// ---- steps -------------------------------------------------------------------

KADMO_HOT bool rsi_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  if (n == 0 || from == 0 || s.size() != 2) return false;
  const FixedWeightedQuotient avg(static_cast<double>(n - 1), static_cast<double>(n));
  double g = s[0], l = s[1];
  for (std::size_t t = from; t < to; ++t) {
    rsi_update(g, l, x[t] - x[t - 1], avg);
    out[t - from] = rsi_value(g, l);
  }
  if (std::isnan(g) || std::isnan(l)) return false;
  s[0] = g;
  s[1] = l;
  return true;
}

bool cmo_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  if (n == 0 || from == 0 || s.size() != 2) return false;
  CmoRun r(n);
  r.up.count = r.down.count = n;
  r.up.value = s[0];
  r.down.value = s[1];
  for (std::size_t t = from; t < to; ++t) out[t - from] = r.push(x[t] - x[t - 1]);
  if (std::isnan(r.up.value) || std::isnan(r.down.value)) return false;
  s[0] = r.up.value;
  s[1] = r.down.value;
  return true;
}

bool kdj_steps(const double* high, const double* low, const double* close, std::size_t from, std::size_t to,
               std::size_t n, std::size_t m1, std::size_t m2, int line, std::span<double> s, double* out) {
  if (n == 0 || from + 1 < n || s.empty() || s.size() > 2 || (line != 0 && s.size() < 2)) return false;
  const bool keep_d = s.size() == 2;
  const KdjWeights w(m1, m2);
  double k = s[0], d = keep_d ? s[1] : kNaN;
  for (std::size_t t = from; t < to; ++t) {
    const std::size_t lo = t + 1 - n;
    double hh = high[lo], ll = low[lo];
    for (std::size_t i = lo; i <= t; ++i) {
      if (std::isnan(high[i]) || std::isnan(low[i]) || std::isnan(close[i])) return false;
      hh = high[i] > hh ? high[i] : hh;
      ll = low[i] < ll ? low[i] : ll;
    }
    // Which of two equal zeros a window keeps depends on how the batch
    // walks it: left to the general path.
    if (hh == 0.0 || ll == 0.0) return false;
    const double rv = rsv_value(hh, ll, close[t]);
    k = w.k0 * k + w.k1 * rv;
    if (keep_d) d = w.d0 * d + w.d1 * k;
    out[t - from] = line == 0 ? k : line == 1 ? d : 3.0 * k - 2.0 * d;
  }
  if (std::isnan(k) || (keep_d && std::isnan(d))) return false;
  s[0] = k;
  if (keep_d) s[1] = d;
  return true;
}

}  // namespace kadmo::compute
