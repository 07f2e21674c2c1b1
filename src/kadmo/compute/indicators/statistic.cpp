#include "kadmo/compute/indicators/statistic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kadmo::compute {

namespace {

constexpr double kTiny = 1e-14;
constexpr double kDegrees = 57.29577951308232;

// Calls run(a, b) for every maximal stretch a..b-1 of rows where present(i).
template <class Present, class Run>
[[gnu::always_inline]] inline void for_each_run(std::size_t len, Present present, Run run) {
  std::size_t i = 0;
  while (i < len) {
    while (i < len && !present(i)) ++i;
    const std::size_t a = i;
    while (i < len && present(i)) ++i;
    if (i > a) run(a, i);
  }
}

template <class Run>
[[gnu::always_inline]] inline void runs1(In x, Run run) {
  const double* p = x.data();
  for_each_run(x.size(), [p](std::size_t i) { return !std::isnan(p[i]); }, run);
}
template <class Run>
[[gnu::always_inline]] inline void runs2(In x, In y, Run run) {
  const double *p = x.data(), *q = y.data();
  for_each_run(x.size(), [p, q](std::size_t i) { return !std::isnan(p[i]) && !std::isnan(q[i]); }, run);
}

// The least-squares walk over one stretch x[a..b): emit(t, slope, intercept)
// at every row t whose window lies inside the stretch. The sums are taken of
// the values minus an anchor (the slope does not depend on it), so that they
// stay of the order of the window's spread instead of cancelling the level of
// prices; the anchor is the newest value, taken afresh and the sums
// recomputed every few rows, which also bounds their drift.
template <class Emit>
[[gnu::always_inline]] inline void linreg_walk(const double* x, std::size_t a, std::size_t b, std::size_t n,
                                               Emit emit) {
  if (b - a < n) return;
  const double nn = static_cast<double>(n);
  const double sum_x = nn * (nn - 1.0) * 0.5;
  // Exact in integers; 128 bits keep n^3 from overflowing for any n that fits
  // in memory.
  const unsigned __int128 nu = n;
  const double sum_x_sqr = static_cast<double>(nu * (nu - 1) * (2 * nu - 1) / 6);
  const double divisor = sum_x * sum_x - nn * sum_x_sqr;
  const std::size_t every = n < 32 ? 128 : 4 * n;
  double anchor = 0.0, sum_y = 0.0, sum_xy = 0.0;
  std::size_t t = a + n - 1, fresh = t;
  for (;;) {
    if (t == fresh) {
      // Abscissa counted back from the newest value: oldest n-1, newest 0.
      anchor = x[t];
      sum_y = sum_xy = 0.0;
      for (std::size_t i = n; i-- != 0;) {
        const double v = x[t - i] - anchor;
        sum_y += v;
        sum_xy += static_cast<double>(i) * v;
      }
      fresh = t + every;
    }
    const double slope = (sum_xy * nn - sum_x * sum_y) / divisor;
    emit(t, slope, anchor + (sum_y - sum_x * slope) / nn);
    if (++t >= b) break;
    const double leaving = x[t - n] - anchor, entering = x[t] - anchor;
    sum_xy = sum_xy + (sum_y - leaving * nn);
    sum_y = sum_y + (entering - leaving);
  }
}

template <class F>
KADMO_HOT Series linreg_out(In x, std::size_t n, F f) {
  if (n == 0 || n > x.size()) return nan_series(x.size());
  // Rows outside the stretches' windows are made NaN as the walk passes
  // them, so that every row is written once.
  Series out = output_memory(x.size());
  double* o = out.data();
  const double* p = x.data();
  const double nn = static_cast<double>(n);
  std::size_t done = 0;
  runs1(x, [&](std::size_t a, std::size_t b) {
    if (b - a < n) return;
    std::fill(o + done, o + (a + n - 1), kNaN);
    done = b;
    linreg_walk(p, a, b, n, [&](std::size_t t, double slope, double icpt) { o[t] = f(nn, slope, icpt); });
  });
  std::fill(o + done, o + x.size(), kNaN);
  return out;
}

}  // namespace

std::pair<Series, Series> linreg_fit(In x, std::size_t n) {
  std::pair<Series, Series> res{nan_series(x.size()), nan_series(x.size())};
  if (n == 0 || n > x.size()) return res;
  double *so = res.first.data(), *io = res.second.data();
  const double* p = x.data();
  runs1(x, [&](std::size_t a, std::size_t b) {
    linreg_walk(p, a, b, n, [&](std::size_t t, double slope, double icpt) {
      so[t] = slope;
      io[t] = icpt;
    });
  });
  return res;
}

Series linearreg(In x, std::size_t n) {
  return linreg_out(x, n, [](double nn, double m, double b) { return (nn - 1.0) * m + b; });
}
Series linearreg_slope(In x, std::size_t n) {
  return linreg_out(x, n, [](double, double m, double) { return m; });
}
Series linearreg_intercept(In x, std::size_t n) {
  return linreg_out(x, n, [](double, double, double b) { return b; });
}
Series linearreg_angle(In x, std::size_t n) {
  return linreg_out(x, n, [](double, double m, double) { return std::atan(m) * kDegrees; });
}
Series tsf(In x, std::size_t n) {
  return linreg_out(x, n, [](double nn, double m, double b) { return nn * m + b; });
}

namespace {
// The variances of one stretch p[a..b) of present values, rows a+n-1..b-1,
// through f, in row order.
template <class F>
[[gnu::always_inline]] inline void var_stretch(const double* p, std::size_t a, std::size_t b, std::size_t n,
                                               double* o, F f) {
  detail::MomentWalk mw(p, a, n);
  for (std::size_t t = a + n - 1; t < b; ++t) o[t] = f(mw.next().second);
}

template <class F>
KADMO_HOT Series var_out(In x, std::size_t n, F f) {
  const std::size_t len = x.size();
  if (n == 0 || n > len) return nan_series(len);
  const double* p = x.data();
  if (!any_nan(p, len)) {
    // One stretch: written once, without a NaN fill first.
    return series_from(len, n - 1, [mw = detail::MomentWalk(p, 0, n), f]() mutable { return f(mw.next().second); });
  }
  Series out = nan_series(len);
  runs1(x, [&](std::size_t a, std::size_t b) {
    if (b - a >= n) var_stretch(p, a, b, n, out.data(), f);
  });
  return out;
}
}  // namespace

Series rolling_var(In x, std::size_t n) {
  return var_out(x, n, [](double v) { return v; });
}
namespace {
// Square roots in a loop of their own, away from the running sums'
// dependency chain. The root unit is what bounds it: two lanes per
// instruction halve its work (the lanes that are not positive are then
// replaced, exactly as the scalar rule below does).
inline double scaled_root(double v, double k) { return v > 0.0 ? k * std::sqrt(v) : (v != v ? v : 0.0); }
KADMO_HOT void scaled_roots(double* o, std::size_t len, double k) {
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  using V2 = double __attribute__((vector_size(16)));
  using M2 = long long __attribute__((vector_size(16)));
  for (; i + 2 <= len; i += 2) {
    V2 v;
    std::memcpy(&v, o + i, sizeof v);
    const M2 pos = v > 0.0, nan = v != v;
    const V2 r = k * __builtin_ia32_sqrtpd(v);
    // positive: the root; NaN: the value; anything else: +0.0
    const M2 bits = (std::bit_cast<M2>(r) & pos) | (std::bit_cast<M2>(v) & nan);
    std::memcpy(o + i, &bits, sizeof bits);
  }
#endif
  for (; i < len; ++i) o[i] = scaled_root(o[i], k);
}
}  // namespace

Series stddev(In x, std::size_t n, double k) {
  Series out = rolling_var(x, n);
  scaled_roots(out.data(), out.size(), k);
  return out;
}

KADMO_HOT Series beta(In x, In y, std::size_t n) {
  const std::size_t len = x.size();
  Series out = nan_series(len);
  if (n == 0 || len < n + 1) return out;
  double* o = out.data();
  const double *px = x.data(), *py = y.data();
  const double nn = static_cast<double>(n);
  auto ret = [](double prev, double cur) { return std::fabs(prev) < kTiny ? 0.0 : (cur - prev) / prev; };
  runs2(x, y, [&](std::size_t a, std::size_t b) {
    if (b - a < n + 1) return;
    // Returns are of the order of their spread, so the sums need no anchor;
    // recomputing them every few rows keeps their drift from building up.
    const std::size_t every = n < 64 ? 64 : n;
    double sxx = 0.0, sx = 0.0, sxy = 0.0, sy = 0.0;
    for (std::size_t t = a + n, fresh = t; t < b; ++t) {
      if (t == fresh) {
        sxx = sx = sxy = sy = 0.0;
        for (std::size_t i = t + 1 - n; i < t; ++i) {
          const double rx = ret(px[i - 1], px[i]), ry = ret(py[i - 1], py[i]);
          sxx += rx * rx;
          sx += rx;
          sxy += rx * ry;
          sy += ry;
        }
        fresh = t + every;
      }
      double rx = ret(px[t - 1], px[t]), ry = ret(py[t - 1], py[t]);
      sxx += rx * rx;
      sx += rx;
      sxy += rx * ry;
      sy += ry;
      const double den = nn * sxx - sx * sx;
      o[t] = std::fabs(den) < kTiny ? 0.0 : (nn * sxy - sx * sy) / den;
      // The return of row t-n+1 leaves the window.
      const std::size_t j = t + 1 - n;
      rx = ret(px[j - 1], px[j]);
      ry = ret(py[j - 1], py[j]);
      sxx -= rx * rx;
      sx -= rx;
      sxy -= rx * ry;
      sy -= ry;
    }
  });
  return out;
}

namespace {
// The correlation walks x and y as the two lanes of one vector: a step of
// both series' sums is one instruction instead of two.
using V2 = double __attribute__((vector_size(16)));
using M2 = long long __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
inline bool all_lanes(M2 m) { return __builtin_ia32_movmskpd(reinterpret_cast<V2>(m)) == 3; }
inline bool any_lane(M2 m) { return __builtin_ia32_movmskpd(reinterpret_cast<V2>(m)) != 0; }
inline V2 lane_sqrt(V2 v) { return __builtin_ia32_sqrtpd(v); }
// {a0 * a1, b0 * b1}: the x times y products of two pairs.
inline V2 cross_products(V2 a, V2 b) { return __builtin_shuffle(a, b, M2{0, 2}) * __builtin_shuffle(a, b, M2{1, 3}); }
// Into [-1, 1]; NaN stays (min and max give their second operand when unordered).
inline V2 to_unit(V2 v) { return __builtin_ia32_maxpd(V2{-1.0, -1.0}, __builtin_ia32_minpd(V2{1.0, 1.0}, v)); }
#else
inline bool all_lanes(M2 m) { return m[0] && m[1]; }
inline bool any_lane(M2 m) { return m[0] || m[1]; }
inline V2 lane_sqrt(V2 v) { return V2{std::sqrt(v[0]), std::sqrt(v[1])}; }
inline V2 cross_products(V2 a, V2 b) { return V2{a[0], b[0]} * V2{a[1], b[1]}; }
inline double to_unit(double r) { return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r); }
inline V2 to_unit(V2 v) { return V2{to_unit(v[0]), to_unit(v[1])}; }
#endif

[[gnu::always_inline]] inline V2 pair_at(const double* px, const double* py, std::size_t i) {
  return V2{px[i], py[i]};
}

[[gnu::always_inline]] inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sums of the rows t-n+1..t, of the values minus the anchors: {sx, sy},
// {sx2, sy2} and sxy.
struct CorrelSums {
  V2 s, q;
  double sxy;
};
[[gnu::always_inline]] inline CorrelSums correl_sums(const double* px, const double* py, std::size_t t, std::size_t n,
                                                     V2 anchor) {
  // Two rows at a time, each series in a vector of its own: long windows
  // recompute often enough for this to count.
  const V2 ax = {anchor[0], anchor[0]}, ay = {anchor[1], anchor[1]};
  V2 sx = {}, sy = {}, qx = {}, qy = {}, xy = {};
  std::size_t i = t + 1 - n;
  for (; i < t; i += 2) {
    const V2 u = load2(px + i) - ax, v = load2(py + i) - ay;
    sx += u;
    sy += v;
    qx += u * u;
    qy += v * v;
    xy += u * v;
  }
  CorrelSums c{V2{sx[0] + sx[1], sy[0] + sy[1]}, V2{qx[0] + qx[1], qy[0] + qy[1]}, xy[0] + xy[1]};
  if (i == t) {
    const V2 u = pair_at(px, py, t) - anchor;
    c.s += u;
    c.q += u * u;
    c.sxy += u[0] * u[1];
  }
  return c;
}

// r = num / sqrt(prod), 0 where prod < kTiny (a series flat over the window
// does not correlate: its spread is then rounding residue, far under the
// threshold), and never past +-1 by a rounding.
inline V2 correl_rows(V2 num, V2 prod) {
  const M2 flat = prod < V2{kTiny, kTiny};
  return reinterpret_cast<V2>(reinterpret_cast<M2>(to_unit(num / lane_sqrt(prod))) & ~flat);
}

// The correlation divides by the product of two spreads, so it keeps the
// tighter residue bound of the window moments' first version.
inline constexpr double kCorrelResidue = 1024.0;
// A spread under 2^-46 of the residue may be a flat window's rounding.
inline constexpr double kCorrelFlat = 0x1p46;

// The correlations of one stretch px/py[a..b), rows a+n-1..b-1, from sums of
// the values minus anchors (the newest pair), recomputed from the window when
// the rounding residue of a sum of squares nears that series' spread, as the
// window moments do. A recomputation starts from a residue of its own, n
// times the new sum of squares, which on long windows is near the bound
// already: it is taken only once the residue is twice that (long windows
// then recompute about once per n rows instead of on every row); until then
// the test rests for n/32 rows, watching only for a spread that may be a
// flat window's rounding (which must come out exactly 0) or NaN.
KADMO_HOT_CHUNK void correl_stretch(const double* px, const double* py, std::size_t a, std::size_t b, std::size_t n,
                                    double* o) {
  const double nn = static_cast<double>(n), f = 1.0 / nn;
  if (n == 2 || n == 3) {
    // Windows this short cost less to sum afresh than to keep: their spread
    // is small against the drift from an anchor, so kept sums would be
    // recomputed on many rows. The newest pair is the anchor and adds 0 (an
    // infinite one still makes the window NaN, through the differences).
    auto fresh = [&](std::size_t t) __attribute__((always_inline)) {
      const V2 newest = pair_at(px, py, t);
      CorrelSums c{{0.0, 0.0}, {0.0, 0.0}, 0.0};
      for (std::size_t i = t + 1 - n; i < t; ++i) {
        const V2 u = pair_at(px, py, i) - newest;
        c.s += u;
        c.q += u * u;
        c.sxy += u[0] * u[1];
      }
      const V2 v = c.q - f * (c.s * c.s);
      return std::pair{c.sxy - f * (c.s[0] * c.s[1]), v[0] * v[1]};
    };
    std::size_t t = a + n - 1;
    for (; t + 1 < b; t += 2) {
      const auto [n0, p0] = fresh(t);
      const auto [n1, p1] = fresh(t + 1);
      const V2 r = correl_rows(V2{n0, n1}, V2{p0, p1});
      std::memcpy(o + t, &r, sizeof r);
    }
    if (t < b) {
      const auto [n0, p0] = fresh(t);
      o[t] = correl_rows(V2{n0, n0}, V2{p0, p0})[0];
    }
    return;
  }
  const std::size_t pause = std::max<std::size_t>(1, n / 32);
  std::size_t t = a + n - 1, hold = 0;
  V2 anchor = pair_at(px, py, t);
  CorrelSums c = correl_sums(px, py, t, n, anchor);
  V2 residue = c.q * nn;
  double bound = kCorrelResidue;
  // The variances of row t (its sums are in c).
  auto row = [&]() __attribute__((always_inline)) {
    V2 v = c.q - f * (c.s * c.s);
    residue += c.q;
    if (!all_lanes(v * bound >= residue) || t == hold) [[unlikely]] {
      bound = kCorrelResidue;
      const M2 over = !(v * kCorrelResidue >= residue);
      if (any_lane(over)) {
        // Mean minus the newest value: the new sum of squares is v + n d^2.
        const V2 d = c.s * f - (pair_at(px, py, t) - anchor);
        const V2 fresh = nn * (v + nn * (d * d));
        if (any_lane(over & !(fresh * 2.0 > residue))) {
          anchor = pair_at(px, py, t);
          c = correl_sums(px, py, t, n, anchor);
          residue = c.q * nn;
          v = c.q - f * (c.s * c.s);
        } else {
          bound = kCorrelFlat;
          hold = t + pause;
        }
      }
    }
    return v;
  };
  auto advance = [&]() __attribute__((always_inline)) {
    ++t;
    const V2 out = pair_at(px, py, t - n) - anchor, in = pair_at(px, py, t) - anchor;
    c.q = (c.q - out * out) + in * in;
    c.s = (c.s - out) + in;
    const V2 xy = cross_products(in, out);
    c.sxy = xy[0] + (c.sxy - xy[1]);
  };
  // Rows in pairs: the numerators, the variance products, the roots and the
  // divisions of two rows take one instruction each.
  for (;;) {
    const V2 v0 = row(), s0 = c.s;
    const double xy0 = c.sxy;
    if (t + 1 >= b) {
      o[t] = correl_rows(V2{xy0, xy0} - f * cross_products(s0, s0), cross_products(v0, v0))[0];
      return;
    }
    advance();
    const V2 v1 = row();
    const V2 r = correl_rows(V2{xy0, c.sxy} - f * cross_products(s0, c.s), cross_products(v0, v1));
    std::memcpy(o + t - 1, &r, sizeof r);
    if (t + 1 >= b) return;
    advance();
  }
}
}  // namespace

KADMO_HOT Series correl(In x, In y, std::size_t n) {
  const std::size_t len = x.size();
  Series out = nan_series(len);
  if (n == 0 || n - 1 >= len) return out;
  double* o = out.data();
  const double *px = x.data(), *py = y.data();
  runs2(x, y, [=](std::size_t a, std::size_t b) {
    if (b - a >= n) correl_stretch(px, py, a, b, n, o);
  });
  return out;
}

}  // namespace kadmo::compute
