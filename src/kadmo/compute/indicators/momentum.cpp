#include "kadmo/compute/indicators/momentum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "kadmo/compute/indicators/trend.hpp"
#include "kadmo/compute/indicators/window_extreme.hpp"
#include "kadmo/compute/restart.hpp"

namespace kadmo::compute {

namespace {

using detail::ExtremeTracker;

// Running window sum that leaves missing values out and reports NaN while
// one is inside the window.
struct WinSum {
  double sum = 0.0;
  std::size_t missing = 0;
  void add(double v) {
    if (std::isnan(v)) ++missing;
    else sum += v;
  }
  void sub(double v) {
    if (std::isnan(v)) --missing;
    else sum -= v;
  }
  double get() const { return missing ? kNaN : sum; }
};

// ---- Aroon -----------------------------------------------------------------

// Windows of n + 1 rows (t - n .. t); ties go to the most recent row.
template <class Emit>
Series aroon_walk(std::size_t len, std::size_t n, const Emit& emit) {
  if (n == 0 || n >= len) return nan_series(len);
  Series out = nan_prefixed(len, n);
  for (std::size_t t = n; t < len; ++t) out[t] = emit(t);
  return out;
}

// Aroon up (High) or down: 100 at a fresh extreme, falling to 0 as it ages
// out of the window.
template <bool High>
Series aroon_line(In x, std::size_t n) {
  const double k = 100.0 / static_cast<double>(n);
  const double nn = static_cast<double>(n);
  ExtremeTracker<High, true> ext;
  return aroon_walk(x.size(), n, [&](std::size_t t) {
    ext.step(x.data(), t, n + 1);
    return k * (nn - static_cast<double>(t - ext.idx));
  });
}

// ---- rates of change ---------------------------------------------------------

template <class F>
Series lagged(In x, std::size_t n, const F& f) {
  const std::size_t len = x.size();
  if (n == 0 || n >= len) return nan_series(len);
  const double* p = x.data();
  return elementwise(len, n, [p, n, f](std::size_t t) { return f(p[t], p[t - n]); });
}

// A zero base gives 0, not an infinity. Every row is divided (by 1 where
// the base is 0, that result then dropped) with no branch around the
// division, so that the loop takes several rows per instruction: a division
// GCC must not speculate kept it scalar and bound by the divider.
// f takes four rows at once, or one: written with vector types, as GCC
// turned the plain selects back into a branch.
template <class F>
Series ratio(In x, std::size_t n, const F& f) {
  using V4 = double __attribute__((vector_size(32)));
  const std::size_t len = x.size();
  if (n == 0 || n >= len) return nan_series(len);
  const double* p = x.data();
  Series s = nan_prefixed(len, n);
  double* __restrict o = s.data();
  std::size_t t = n;
  for (; t + 4 <= len; t += 4) {
    V4 a, b;
    std::memcpy(&a, p + t, sizeof a);
    std::memcpy(&b, p + t - n, sizeof b);
    const auto zero = b == 0.0;
    const V4 one = {1.0, 1.0, 1.0, 1.0}, none = {0.0, 0.0, 0.0, 0.0};
    const V4 r = f(a, zero ? one : b);
    const V4 v = zero ? none : r;
    std::memcpy(o + t, &v, sizeof v);
  }
  for (; t < len; ++t) o[t] = p[t - n] == 0.0 ? 0.0 : f(p[t], p[t - n]);
  return s;
}

}  // namespace

// ---- Aroon -------------------------------------------------------------------

KADMO_HOT_GEN Series aroon_up(In high, std::size_t n) { return aroon_line<true>(high, n); }

KADMO_HOT_GEN Series aroon_down(In low, std::size_t n) { return aroon_line<false>(low, n); }

KADMO_HOT_GEN Series aroonosc(In high, In low, std::size_t n) {
  const double k = 100.0 / static_cast<double>(n);
  ExtremeTracker<true, true> hi;
  ExtremeTracker<false, true> lo;
  return aroon_walk(high.size(), n, [&](std::size_t t) {
    hi.step(high.data(), t, n + 1);
    lo.step(low.data(), t, n + 1);
    return k * (static_cast<double>(hi.idx) - static_cast<double>(lo.idx));
  });
}

// ---- balance of power --------------------------------------------------------

// Four rows at a time, the division taken on every row (by 1 where the
// range is too small, that result dropped), as for the rates of change.
KADMO_HOT_GEN Series bop(In open, In high, In low, In close) {
  using V4 = double __attribute__((vector_size(32)));
  const std::size_t len = close.size();
  const double *o = open.data(), *h = high.data(), *l = low.data(), *c = close.data();
  Series s = output_memory(len);
  double* __restrict out = s.data();
  std::size_t t = 0;
  for (; t + 4 <= len; t += 4) {
    V4 vo, vh, vl, vc;
    std::memcpy(&vo, o + t, sizeof vo);
    std::memcpy(&vh, h + t, sizeof vh);
    std::memcpy(&vl, l + t, sizeof vl);
    std::memcpy(&vc, c + t, sizeof vc);
    const V4 r = vh - vl;
    const auto tiny = r < 1e-14;
    const V4 one = {1.0, 1.0, 1.0, 1.0}, none = {0.0, 0.0, 0.0, 0.0};
    const V4 q = (vc - vo) / (tiny ? one : r);
    const V4 v = tiny ? none : q;
    std::memcpy(out + t, &v, sizeof v);
  }
  for (; t < len; ++t) {
    const double r = h[t] - l[t];
    out[t] = r < 1e-14 ? 0.0 : (c[t] - o[t]) / r;
  }
  return s;
}

// ---- commodity channel index -------------------------------------------------

KADMO_HOT_GEN Series cci(In high, In low, In close, std::size_t n) { return cci_from(high, low, close, n, 0); }

KADMO_HOT_GEN Series cci_from(In high, In low, In close, std::size_t n, std::size_t from) {
  const std::size_t len = close.size();
  if (n == 0 || n > len) return nan_series(len);
  std::vector<double> tp(len);
  for (std::size_t i = 0; i < len; ++i) tp[i] = ((high[i] + low[i]) + close[i]) / 3.0;
  // Rows outside the stretches' windows are made NaN as the walk passes
  // them, so that every row is written once.
  Series out = output_memory(len);
  std::size_t done = 0;
  const double nn = static_cast<double>(n);
  const std::size_t every = n < 32 ? 32 : n;
  const double* p = tp.data();
  // Each stretch of present values on its own (a window holding a missing
  // value is NaN). The window sum is kept of the values minus an anchor (the
  // newest value, taken afresh with the sum recomputed every few rows), so
  // that the mean is within a unit or two of the exact one wherever the
  // evaluation starts, instead of drifting with every value that passed.
  std::size_t i = 0;
  while (i < len) {
    while (i < len && std::isnan(p[i])) ++i;
    const std::size_t a = i;
    while (i < len && !std::isnan(p[i])) ++i;
    if (i - a < n) continue;
    std::fill(out.data() + done, out.data() + (a + n - 1), kNaN);
    done = i;
    double anchor = 0.0, s = 0.0;
    for (std::size_t t = a + n - 1, fresh = t; t < i; ++t) {
      if (t == fresh) {
        anchor = p[t];
        s = 0.0;
        for (std::size_t j = t + 1 - n; j < t; ++j) s += p[j] - anchor;
        fresh = t + every;
      } else {
        s += p[t] - anchor;
      }
      if (t < from) {
        out[t] = kNaN;
        s -= p[t + 1 - n] - anchor;
        continue;
      }
      const double mean = anchor + s / nn;
      // The deviation is summed afresh: it depends on the current mean.
      double dev = 0.0;
      for (std::size_t j = t + 1 - n; j <= t; ++j) dev += std::fabs(p[j] - mean);
      const double d = p[t] - mean;
      // Equal up to rounding (the window, or the value and the mean) is 0.
      const bool zero = flat_spread(std::fabs(d), mean) || flat_spread(dev / nn, mean);
      out[t] = zero ? 0.0 : d / ((dev / nn) * 0.015);
      s -= p[t + 1 - n] - anchor;
    }
  }
  std::fill(out.data() + done, out.data() + len, kNaN);
  return out;
}

// ---- intraday momentum index -------------------------------------------------

KADMO_HOT_GEN Series imi(In open, In close, std::size_t n) {
  const std::size_t len = close.size();
  if (n == 0 || n > len) return nan_series(len);
  Series out = nan_prefixed(len, n - 1);
  WinSum up, down;
  auto parts = [&](std::size_t i, double& u, double& d) {
    const double o = open[i], c = close[i];
    if (std::isnan(o) || std::isnan(c)) {
      u = d = kNaN;
    } else if (c > o) {
      u = c - o;
      d = 0.0;
    } else {
      u = 0.0;
      d = o - c;
    }
  };
  for (std::size_t t = 0; t < len; ++t) {
    double u, d;
    parts(t, u, d);
    up.add(u);
    down.add(d);
    if (t >= n) {
      parts(t - n, u, d);
      up.sub(u);
      down.sub(d);
    }
    if (t + 1 >= n) {
      const double a = up.get(), b = down.get();
      out[t] = (a / (a + b)) * 100.0;
    }
  }
  return out;
}

// ---- money flow index --------------------------------------------------------

KADMO_HOT_GEN Series mfi(In high, In low, In close, In volume, std::size_t n) {
  const std::size_t len = close.size();
  if (n == 0 || n >= len) return nan_series(len);
  Series out = nan_prefixed(len, n);
  // Ring of the last n rows' positive and negative flows.
  std::vector<double> pos(n, 0.0), neg(n, 0.0);
  WinSum ps, ns;
  double prev = ((high[0] + low[0]) + close[0]) / 3.0;
  std::size_t slot = 0;
  for (std::size_t t = 1; t < len; ++t) {
    const double tp = ((high[t] + low[t]) + close[t]) / 3.0;
    const double flow = tp * volume[t];
    double p = 0.0, q = 0.0;
    if (tp > prev) p = flow;
    else if (tp < prev) q = flow;
    prev = tp;
    ps.add(p);
    ns.add(q);
    if (t > n) {
      ps.sub(pos[slot]);
      ns.sub(neg[slot]);
    }
    pos[slot] = p;
    neg[slot] = q;
    if (++slot == n) slot = 0;
    if (t >= n) {
      const double a = ps.get(), b = ns.get();
      const double total = a + b;
      out[t] = total < 1.0 ? 0.0 : (a * 100.0) / total;
    }
  }
  return out;
}

// ---- momentum and rates of change --------------------------------------------

KADMO_HOT_GEN Series mom(In x, std::size_t n) {
  return lagged(x, n, [](double a, double b) { return a - b; });
}
KADMO_HOT_GEN Series roc(In x, std::size_t n) {
  return ratio(x, n, [](auto a, auto b) { return (a / b - 1.0) * 100.0; });
}
KADMO_HOT_GEN Series rocp(In x, std::size_t n) {
  return ratio(x, n, [](auto a, auto b) { return a / b - 1.0; });
}
KADMO_HOT_GEN Series rocr(In x, std::size_t n) {
  return ratio(x, n, [](auto a, auto b) { return a / b; });
}
KADMO_HOT_GEN Series rocr100(In x, std::size_t n) {
  return ratio(x, n, [](auto a, auto b) { return (a / b) * 100.0; });
}

// ---- TRIX --------------------------------------------------------------------

namespace {
// Rows of TRIX over k inputs from the three stages before them; batch and
// resume share it.
KADMO_HOT_CHUNK std::array<double, 3> trix_run(double* __restrict o, const double* __restrict p, std::size_t k,
                                              double a, std::array<double, 3> e) {
  double e1 = e[0], e2 = e[1], e3 = e[2];
  for (std::size_t j = 0; j < k; ++j) {
    const double prev = e3;
    e1 = std::fma(a, p[j] - e1, e1);
    e2 = std::fma(a, e1 - e2, e2);
    e3 = std::fma(a, e2 - e3, e3);
    o[j] = (e3 / prev - 1.0) * 100.0;
  }
  return {e1, e2, e3};
}
}  // namespace

// The three stages are seeded exactly as tema_final_state seeds them, so its
// state continues this series bit for bit.
static KADMO_HOT_GEN Series raw_trix(In x, std::size_t n) {
  const std::size_t len = x.size();
  if (n == 0 || n - 1 >= len || 3 * (n - 1) >= len) return nan_series(len);
  const std::size_t f = first_present(View(x));
  if (len - f < 3 * n - 2) return nan_series(len);
  const StepRule rule = StepRule::exponential_period(n);
  SeededStage s1{n}, s2{n}, s3{n};
  std::size_t i = f;
  for (; i < len && !s3.seeded(); ++i) {
    const double v1 = s1.push(x[i], rule);
    if (!s1.seeded()) continue;
    const double v2 = s2.push(v1, rule);
    if (!s2.seeded()) continue;
    s3.push(v2, rule);
  }
  if (!s3.seeded()) return nan_series(len);
  ChunkedOut out(len, i);
  std::array<double, 3> e{s1.value, s2.value, s3.value};
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) e = trix_run(out.buf, x.data() + out.row, k, rule.a, e);
  return out.take();
}

static KADMO_HOT_GEN Resumed raw_trix_resume(In x, std::size_t n, std::size_t start, const State& state) {
  if (n == 0 || start > x.size() || state.size() < 3) return std::nullopt;
  const double a = StepRule::exponential_period(n).a;
  std::array<double, 3> e{state[0], state[1], state[2]};
  ChunkedOut out(x.size() - start, 0);
  for (std::size_t k; (k = out.next()) != 0; out.commit(k)) e = trix_run(out.buf, x.data() + start + out.row, k, a, e);
  return std::pair{out.take(), State{e[0], e[1], e[2]}};
}

// After a missing value TRIX starts again as if the series began on the next
// row (see restart.hpp); its state is tema_final_state's, which does the same.
namespace {
using restart::XGap;
constexpr restart::Rule trix_rule(std::size_t n) { return {trix_lookback(n) + 1, true, true}; }
}  // namespace

Series trix(In x, std::size_t n) {
  return restart::batch(x.size(), trix_rule(n), XGap{x.data()},
                        [&](std::size_t lo, std::size_t hi) { return raw_trix(x.subspan(lo, hi - lo), n); });
}

Resumed trix_resume(In x, std::size_t n, std::size_t start, const State& state) {
  return restart::resume(
      x.size(), start, trix_rule(n), XGap{x.data()},
      [&](std::size_t hi) { return raw_trix_resume(x.first(hi), n, start, state); },
      [&](std::size_t lo) { return trix(x.subspan(lo), n); },
      [&](std::size_t lo) { return tema_final_state(x.subspan(lo), n); });
}

// ---- Williams' %R ------------------------------------------------------------

// A range flat up to rounding counts as no range: 0.
inline double willr_value(double hh, double ll, double c) {
  const double range = hh - ll;
  if (flat_spread(range, std::max(std::fabs(hh), std::fabs(ll)))) return 0.0;
  return (-100.0 / range) * (hh - c);
}

// HH and LL are the values of the window's extremes, which do not depend on
// which of equal rows holds them: the rolling kernels give them directly.
KADMO_HOT Series willr(In high, In low, In close, std::size_t n) {
  const std::size_t len = close.size();
  if (n == 0 || n > len) return nan_series(len);
  Series hh = rolling_max(View(high), n);
  const double* c = close.data();
  auto join = [&](std::size_t row, const double* ll, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t t = row + j;
      hh[t] = willr_value(hh[t], ll[j], c[t]);
    }
  };
  if (rolling_min_each(View(low), n, join)) return hh;
  hh = rolling_max(View(high), n);  // a missing value stopped the join part way
  const Series ll = rolling_min(View(low), n);
  for (std::size_t t = n - 1; t < len; ++t) {
    hh[t] = willr_value(hh[t], ll[t], c[t]);
  }
  return hh;
}

// ---- ultimate oscillator -----------------------------------------------------

KADMO_HOT_GEN Series ultosc(In high, In low, In close, std::size_t p1, std::size_t p2, std::size_t p3) {
  const std::size_t len = close.size();
  const std::size_t pmax = std::max({p1, p2, p3});
  if (p1 == 0 || p2 == 0 || p3 == 0 || pmax >= len) return nan_series(len);
  Series out = nan_prefixed(len, pmax);
  {
    // Check-free pass; the ring pass below runs only when a missing value
    // reached a sum. The per-row terms of the last pmax rows are kept in a
    // ring of a power-of-two size (no full-length temporaries).
    std::size_t cap = 1;
    while (cap <= pmax) cap <<= 1;
    const std::size_t mask = cap - 1;
    std::vector<double> bpv(cap), trv(cap);
    double sb1 = 0, sb2 = 0, sb3 = 0, st1 = 0, st2 = 0, st3 = 0;
    auto r = [](double b, double t) { return std::fabs(t) >= 1e-14 ? b / t : 0.0; };
    for (std::size_t t = 1; t < len; ++t) {
      const double pc = close[t - 1];
      const double bp = close[t] - nan_min(low[t], pc);
      const double tr = nan_max(nan_max(high[t] - low[t], std::fabs(high[t] - pc)), std::fabs(low[t] - pc));
      bpv[t & mask] = bp;
      trv[t & mask] = tr;
      sb1 += bp;
      st1 += tr;
      sb2 += bp;
      st2 += tr;
      sb3 += bp;
      st3 += tr;
      if (t > p1) sb1 -= bpv[(t - p1) & mask], st1 -= trv[(t - p1) & mask];
      if (t > p2) sb2 -= bpv[(t - p2) & mask], st2 -= trv[(t - p2) & mask];
      if (t > p3) sb3 -= bpv[(t - p3) & mask], st3 -= trv[(t - p3) & mask];
      if (t >= pmax) out[t] = ((r(sb3, st3) + (r(sb1, st1) * 4.0 + r(sb2, st2) * 2.0)) / 7.0) * 100.0;
    }
    if (!std::isnan(sb1 + sb2 + sb3 + st1 + st2 + st3)) return out;
    std::fill(out.begin(), out.end(), kNaN);
  }
  // Per-row buying pressure and true range, one ring of pmax rows.
  std::vector<double> bp(pmax, 0.0), tr(pmax, 0.0);
  WinSum b1, b2, b3, t1, t2, t3;
  const std::size_t w[3] = {p1, p2, p3};
  WinSum* bs[3] = {&b1, &b2, &b3};
  WinSum* ts[3] = {&t1, &t2, &t3};
  auto ratio_or_0 = [](const WinSum& b, const WinSum& t) {
    const double tv = t.get();
    return std::fabs(tv) >= 1e-14 ? b.get() / tv : (std::isnan(tv) ? kNaN : 0.0);
  };
  for (std::size_t t = 1; t < len; ++t) {
    const double pc = close[t - 1];
    const double b = close[t] - nan_min(low[t], pc);
    const double r = nan_max(nan_max(high[t] - low[t], std::fabs(high[t] - pc)), std::fabs(low[t] - pc));
    const std::size_t slot = t % pmax;
    for (int k = 0; k < 3; ++k) {
      bs[k]->add(b);
      ts[k]->add(r);
      // Row t - w leaves a window of w rows (rows 1.. carry terms).
      if (t > w[k]) {
        const std::size_t old = (t - w[k]) % pmax;
        bs[k]->sub(bp[old]);
        ts[k]->sub(tr[old]);
      }
    }
    bp[slot] = b;
    tr[slot] = r;
    if (t >= pmax) {
      const double s = ratio_or_0(b3, t3) + (ratio_or_0(b1, t1) * 4.0 + ratio_or_0(b2, t2) * 2.0);
      out[t] = (s / 7.0) * 100.0;
    }
  }
  return out;
}

bool trix_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::span<double> s, double* out) {
  if (n == 0 || s.size() != 3) return false;
  const double a = StepRule::exponential_period(n).a;
  const std::array<double, 3> e = trix_run(out, x + from, to - from, a, {s[0], s[1], s[2]});
  if (std::isnan(e[0]) || std::isnan(e[1]) || std::isnan(e[2])) return false;
  std::copy(e.begin(), e.end(), s.begin());
  return true;
}

}  // namespace kadmo::compute
