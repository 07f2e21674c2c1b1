#include "kadmo/compute/indicators/bands.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace kadmo::compute {

namespace {
constexpr double kTiny = 1e-14;

// Rows of f(mean, sd) from the window moments: the walk fills a chunk of
// means and variances, then the roots are taken two rows per instruction
// (the root unit bounds the loop otherwise). A NaN variance (a window that
// met a non-finite value) sets bad.
template <class F>
KADMO_HOT_CHUNK detail::MomentWalk mean_sd_chunk(double* __restrict o, std::size_t k, detail::MomentWalk w, F f,
                                                 bool& bad) {
  alignas(64) double mb[kChunk], vb[kChunk];
  bool nan = false;
  for (std::size_t j = 0; j < k; ++j) {
    std::tie(mb[j], vb[j]) = w.next();
    nan |= vb[j] != vb[j];
  }
  bad |= nan;
  std::size_t j = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  using V2 = double __attribute__((vector_size(16)));
  for (; j + 2 <= k; j += 2) {
    V2 m, v;
    std::memcpy(&m, mb + j, sizeof m);
    std::memcpy(&v, vb + j, sizeof v);
    const V2 r = f(m, __builtin_ia32_sqrtpd(v));  // variances are >= 0
    std::memcpy(o + j, &r, sizeof r);
  }
#endif
  for (; j < k; ++j) o[j] = f(mb[j], std::sqrt(vb[j]));
  return w;
}

// f(mean, sd) of every window, with the values of rolling_mean_std: one
// walk over finite input, else the kernel's stretch by stretch.
template <class F>
Series mean_sd_combine(In x, std::size_t n, F f) {
  const std::size_t len = x.size();
  if (n == 0 || n > len) return nan_series(len);
  {
    ChunkedOut out(len, n - 1);
    detail::MomentWalk w(x.data(), 0, n);
    bool bad = false;
    for (std::size_t k; (k = out.next()) != 0 && !bad; out.commit(k)) w = mean_sd_chunk(out.buf, k, w, f, bad);
    if (!bad) return out.take();
  }
  auto [mean, sd] = rolling_mean_std(View(x), n);
  for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = f(mean[i], sd[i]);
  return std::move(mean);
}
}  // namespace

// The band functions take doubles or pairs of them (see mean_sd_rows).
Series boll_upper(In x, std::size_t n, double k) {
  return mean_sd_combine(x, n, [k](auto m, auto s) { return m + k * s; });
}
Series boll_lower(In x, std::size_t n, double k) {
  return mean_sd_combine(x, n, [k](auto m, auto s) { return m - k * s; });
}
Series bbw(In x, std::size_t n) {
  return mean_sd_combine(x, n, [](auto m, auto s) { return (4.0 * s) / m; });
}

Series accbands_raw(In high, In low, bool upper) {
  const std::size_t len = high.size();
  Series out = output_memory(len);
  for (std::size_t i = 0; i < len; ++i) {
    const double h = high[i], l = low[i], s = h + l;
    if (std::fabs(s) < kTiny)
      out[i] = upper ? h : l;
    else
      out[i] = upper ? h * (((h - l) * 4.0) / s + 1.0) : l * (((h - l) * -4.0) / s + 1.0);
  }
  return out;
}

Series accbands_upper(In high, In low, std::size_t n) { return sma(View(accbands_raw(high, low, true)), n); }
Series accbands_lower(In high, In low, std::size_t n) { return sma(View(accbands_raw(high, low, false)), n); }
Series accbands_middle(In close, std::size_t n) { return sma(View(close), n); }

Series hv(In x, std::size_t n, std::int64_t minutes_per_bar, std::int64_t periods_per_year) {
  const std::size_t len = x.size();
  Series out = nan_series(len);
  if (n < 2 || n > len) return out;
  Series r(len);
  r[0] = kNaN;
  for (std::size_t t = 1; t < len; ++t) {
    const double p = x[t - 1], c = x[t];
    r[t] = (p > 0.0 && c > 0.0) ? std::log(c / p) : kNaN;
  }
  const double scale =
      std::sqrt((static_cast<double>(periods_per_year) * 1440.0) / static_cast<double>(minutes_per_bar));
  const double sample = static_cast<double>(n) / static_cast<double>(n - 1);
  // The window moments of each stretch of finite returns (accurate and never
  // negative; see MomentWalk), made a sample variance. A window holding a
  // missing return is NaN; one holding an infinite return (a price of
  // infinity, or a tiny one after a huge one) and no missing one is infinite.
  bool nonfinite = false;
  std::size_t i = 0;
  while (i < len) {
    while (i < len && !std::isfinite(r[i])) ++i, nonfinite = true;
    const std::size_t a = i;
    while (i < len && std::isfinite(r[i])) ++i;
    if (i - a < n) continue;
    detail::MomentWalk w(r.data(), a, n);
    for (std::size_t t = a + n - 1; t < i; ++t) out[t] = std::sqrt(w.next().second * sample) * scale;
  }
  if (!nonfinite) return out;
  std::size_t missing = 0, infinite = 0;
  for (std::size_t t = 0; t < len; ++t) {
    missing += std::isnan(r[t]) ? 1 : 0;
    infinite += std::isinf(r[t]) ? 1 : 0;
    if (t >= n) {
      missing -= std::isnan(r[t - n]) ? 1 : 0;
      infinite -= std::isinf(r[t - n]) ? 1 : 0;
    }
    if (t + 1 >= n && missing == 0 && infinite != 0) out[t] = std::numeric_limits<double>::infinity();
  }
  return out;
}

}  // namespace kadmo::compute
