#pragma once
// Recursive indicators across a missing input.
//
// A recursion carries its value from row to row, so one missing input would
// leave every later row NaN. Instead such a row is a gap: the indicator is
// NaN there and starts again on the next row as if the series began there,
// so its next value stands its lookback after the gap. Which rows are gaps
// is each indicator's own rule, a test on that row's inputs alone (`Gap`,
// row -> bool); between two gaps the indicator is its plain ("raw")
// computation over just those rows. The batch, final-state and resume forms
// below all follow that one definition, so they agree bit for bit.
//
// The raw computations stay the fast path. A gap after the warm-up leaves
// the raw recursion NaN from there to the end (a NaN never leaves a
// recursion), which its last value shows for free; the warm-up itself,
// where some raw forms skip a missing value, is checked by a short scan.
// Only then is the input split at its gaps.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "kadmo/compute/kernels.hpp"

namespace kadmo::compute::restart {

struct Rule {
  // Rows from the first present one that a raw form may take before its
  // first value (the lookback + 1): a gap there is found by scanning.
  std::size_t warm;
  // The raw form given leading gaps yields what it yields on the rows after
  // them, so it takes the whole input without a copy.
  bool lead_ok = true;
  // A gap after the warm-up makes the raw result's last value (or a state
  // slot) NaN. Without it every row is scanned for gaps.
  bool sticky = true;
};

// First gap in [from, to), or to.
template <class Gap>
inline std::size_t next_gap(const Gap& gap, std::size_t from, std::size_t to) {
  while (from < to && !gap(from)) ++from;
  return from;
}
// First row of [from, to) that is not a gap, or to.
template <class Gap>
inline std::size_t next_row(const Gap& gap, std::size_t from, std::size_t to) {
  while (from < to && gap(from)) ++from;
  return from;
}
// The row after the last gap in [from, to), or from when there is none.
template <class Gap>
inline std::size_t after_last_gap(const Gap& gap, std::size_t from, std::size_t to) {
  for (std::size_t t = to; t > from; --t)
    if (gap(t - 1)) return t;
  return from;
}

inline bool any_nan_state(const State& s) {
  for (double v : s)
    if (std::isnan(v)) return true;
  return false;
}

// f(lo, hi) for every stretch of rows between gaps.
template <class Gap, class F>
void for_stretches(std::size_t len, const Gap& gap, const F& f) {
  for (std::size_t lo = next_row(gap, 0, len); lo < len;) {
    const std::size_t hi = next_gap(gap, lo, len);
    f(lo, hi);
    lo = next_row(gap, hi, len);
  }
}

// Writes `part` (rows lo..) into out.
inline void put(Series& out, std::size_t lo, const Series& part) {
  std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(lo));
}

// raw(lo, hi): the raw series over rows lo..hi-1, hi - lo values.
template <class Gap, class Raw>
Series split(std::size_t len, const Gap& gap, const Raw& raw) {
  Series out = nan_series(len);
  for_stretches(len, gap, [&](std::size_t lo, std::size_t hi) { put(out, lo, raw(lo, hi)); });
  return out;
}

// Whether the raw form over the whole input (from its first row that is not
// a gap) can stand: no gap in the warm-up, and no gap at all for a rule
// without the sticky property. f receives that first row.
template <class Gap>
bool clean_start(std::size_t len, const Rule& r, const Gap& gap, std::size_t& f) {
  f = next_row(gap, 0, len);
  const std::size_t w = len - f < r.warm ? len : f + r.warm;
  if (next_gap(gap, f, w) != w) return false;
  return r.sticky || next_gap(gap, w, len) == len;
}

// Batch: raw(lo, hi) as for split.
template <class Gap, class Raw>
Series batch(std::size_t len, const Rule& r, const Gap& gap, const Raw& raw) {
  std::size_t f;
  if (clean_start(len, r, gap, f)) {
    if (f == len) return nan_series(len);
    Series out;
    if (f == 0 || r.lead_ok) {
      out = raw(0, len);
    } else {
      out = nan_series(len);
      put(out, f, raw(f, len));
    }
    if (!r.sticky || !std::isnan(out.back())) return out;
    // NaN at the end: a gap, or a NaN the recursion made itself (infinities
    // meeting), which stays as it is.
    const std::size_t w = len - f < r.warm ? len : f + r.warm;
    if (next_gap(gap, w, len) == len) return out;
  }
  return split(len, gap, raw);
}

// Final state: fin(lo) is the raw final state over rows lo..len-1, which
// holds no gap; none when that is too short for the warm-up.
template <class Gap, class Fin>
std::optional<State> final_state(std::size_t len, const Rule& r, const Gap& gap, const Fin& fin) {
  std::size_t f;
  if (clean_start(len, r, gap, f)) {
    if (f == len) return std::nullopt;
    auto st = fin(f == 0 || r.lead_ok ? 0 : f);
    if (!st || !r.sticky || !any_nan_state(*st)) return st;
  }
  const std::size_t lo = after_last_gap(gap, f, len);
  if (lo >= len) return std::nullopt;
  return fin(lo);
}

// Resume of rows start..len-1 from the state after row start-1, which the
// final state or a resume made, so row start-1 is no gap and the stretch
// it ends has finished its warm-up.
//   raw(hi): the raw resume over rows start..hi-1 (inputs cut at hi);
//   whole(lo): this indicator's batch over rows lo..len-1, gaps and all;
//   fin(lo): its final state over rows lo..len-1, gaps and all.
// A gap among the new rows starts the indicator again after it; while the
// rows after the last gap are still in the warm-up there is no state, and
// the resume declines (the caller evaluates in full).
template <class Gap, class RawResume, class Whole, class Fin>
Resumed resume(std::size_t len, std::size_t start, const Rule& r, const Gap& gap, const RawResume& raw,
               const Whole& whole, const Fin& fin) {
  if (start > len) return std::nullopt;
  if (r.sticky) {
    Resumed res = raw(len);
    if (!res || !any_nan_state(res->second)) return res;
  }
  const std::size_t g = next_gap(gap, start, len);
  if (g == len) return raw(len);
  auto st = fin(g + 1);
  if (!st) return std::nullopt;
  Series out(len - start, kNaN);
  if (g > start) {
    Resumed head = raw(g);
    if (!head) return std::nullopt;
    std::copy(head->first.begin(), head->first.end(), out.begin());
  }
  put(out, g + 1 - start, whole(g + 1));
  return std::pair{std::move(out), std::move(*st)};
}

// ---- one input series, a gap wherever it is missing ---------------------------

struct XGap {
  const double* p;
  bool operator()(std::size_t t) const { return std::isnan(p[t]); }
};

inline std::span<const double> cut(std::span<const double> x, std::size_t lo, std::size_t hi) {
  return x.subspan(lo, hi - lo);
}

// Rows a warm-up may take: the lookback and the first value.
inline Rule warm(std::size_t lookback, bool lead_ok = true) { return {lookback + 1, lead_ok, true}; }

// The batch, final state and resume around the raw forms of an indicator of
// x whose rows before its first value are `lb`.
template <class B>
Series x_batch(std::span<const double> x, std::size_t lb, const B& b) {
  return batch(x.size(), warm(lb), XGap{x.data()}, [&](std::size_t lo, std::size_t hi) { return b(cut(x, lo, hi)); });
}
template <class F>
std::optional<State> x_final(std::span<const double> x, std::size_t lb, const F& f) {
  return final_state(x.size(), warm(lb), XGap{x.data()}, [&](std::size_t lo) { return f(x.subspan(lo)); });
}
template <class R, class B, class F>
Resumed x_resume(std::span<const double> x, std::size_t lb, std::size_t start, const R& r, const B& b, const F& f) {
  return resume(
      x.size(), start, warm(lb), XGap{x.data()}, [&](std::size_t hi) { return r(x.first(hi)); },
      [&](std::size_t lo) { return b(x.subspan(lo)); }, [&](std::size_t lo) { return f(x.subspan(lo)); });
}

// The three forms of an indicator of one series and one period n, from its
// raw ones; Lb(n) is its lookback.
template <auto RawB, auto RawF, auto RawR, std::size_t (*Lb)(std::size_t)>
struct OnePeriod {
  static Series batch(std::span<const double> x, std::size_t n) {
    return x_batch(x, Lb(n), [&](std::span<const double> y) { return RawB(y, n); });
  }
  static std::optional<State> final_state(std::span<const double> x, std::size_t n) {
    return x_final(x, Lb(n), [&](std::span<const double> y) { return RawF(y, n); });
  }
  static Resumed resume(std::span<const double> x, std::size_t n, std::size_t start, const State& state) {
    return x_resume(
        x, Lb(n), start, [&](std::span<const double> y) { return RawR(y, n, start, state); },
        [&](std::span<const double> y) { return batch(y, n); },
        [&](std::span<const double> y) { return final_state(y, n); });
  }
};

}  // namespace kadmo::compute::restart
