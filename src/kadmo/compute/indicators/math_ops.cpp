#include "kadmo/compute/indicators/math_ops.hpp"

#include <cmath>

#include "kadmo/compute/indicators/window_extreme.hpp"

namespace kadmo::compute {

namespace {

using detail::ExtremeTracker;

template <bool Max>
Series index_batch(In x, std::size_t n) {
  const std::size_t len = x.size();
  if (n == 0 || n > len) return nan_series(len);
  const double* p = x.data();
  return series_from(len, n - 1, [=, tr = ExtremeTracker<Max, false>{}, t = n - 1]() mutable {
    tr.step(p, t, n);
    const double v = std::isnan(tr.val) ? kNaN : static_cast<double>(tr.idx);
    ++t;
    return v;
  });
}

template <bool Max>
std::optional<State> index_final(In x, std::size_t n) {
  if (n == 0 || n - 1 >= x.size()) return std::nullopt;
  ExtremeTracker<Max, false> tr;
  for (std::size_t t = n - 1; t < x.size(); ++t) tr.step(x.data(), t, n);
  // A window without a present value has no extreme to continue from.
  if (std::isnan(tr.val)) return std::nullopt;
  return State{static_cast<double>(tr.idx), tr.val};
}

// The walk the resume and the step share: the saved (position, extreme) in
// st must lie in the window that ends at row from - 1 and hold that extreme
// (positions in the numbering of the current inputs, counted from origin);
// then the extreme is tracked over rows from..to-1 into out, and st becomes
// the state after them. False, st unchanged, for a state of other rows.
template <bool Max>
bool index_walk(const double* x, std::size_t from, std::size_t to, std::size_t n, std::uint64_t origin, double* st,
                double* out) {
  if (n == 0 || from == 0 || from < n - 1) return false;
  const double pos = st[0] - static_cast<double>(origin);
  if (!(pos >= 0.0) || pos > static_cast<double>(from - 1) || pos != std::floor(pos)) return false;
  const auto local = static_cast<std::size_t>(pos);
  if (local + n < from || !(x[local] == st[1])) return false;
  ExtremeTracker<Max, false> tr;
  tr.any = true;
  tr.idx = local;
  tr.val = st[1];
  const double off = static_cast<double>(origin);
  for (std::size_t t = from; t < to; ++t) {
    tr.step(x, t, n);
    out[t - from] = std::isnan(tr.val) ? kNaN : static_cast<double>(tr.idx) + off;
  }
  st[0] = static_cast<double>(tr.idx) + off;
  st[1] = tr.val;
  return true;
}

template <bool Max>
Resumed index_resume(In x, std::size_t n, std::size_t start, const State& state, std::uint64_t origin) {
  const std::size_t len = x.size();
  if (start > len || state.size() < 2) return std::nullopt;
  Series out = output_memory(len - start);
  double st[2] = {state[0], state[1]};
  if (!index_walk<Max>(x.data(), start, len, n, origin, st, out.data())) return std::nullopt;
  return std::pair{std::move(out), State{st[0], st[1]}};
}

// The resume in place; refused where it would decline or end without an
// extreme.
template <bool Max>
bool index_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::uint64_t origin,
                 std::span<double> s, double* out) {
  if (s.size() != 2) return false;
  double st[2] = {s[0], s[1]};
  if (!index_walk<Max>(x, from, to, n, origin, st, out) || std::isnan(st[1])) return false;
  s[0] = st[0];
  s[1] = st[1];
  return true;
}

}  // namespace

bool maxindex_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::uint64_t origin,
                    std::span<double> s, double* out) {
  return index_steps<true>(x, from, to, n, origin, s, out);
}
bool minindex_steps(const double* x, std::size_t from, std::size_t to, std::size_t n, std::uint64_t origin,
                    std::span<double> s, double* out) {
  return index_steps<false>(x, from, to, n, origin, s, out);
}

KADMO_HOT_GEN Series sum(In x, std::size_t n) {
  const std::size_t len = x.size();
  if (n == 0 || n > len) return nan_series(len);
  Series out = nan_prefixed(len, n - 1);
  double s = 0.0;
  for (std::size_t t = 0; t < len; ++t) {
    s += x[t];
    if (t >= n) s -= x[t - n];
    if (t + 1 >= n) out[t] = s;
  }
  if (!std::isnan(s)) return out;
  // A missing value entered the sum: count it only while it is in the window.
  s = 0.0;
  std::size_t missing = 0;
  for (std::size_t t = 0; t < len; ++t) {
    if (std::isnan(x[t])) ++missing;
    else s += x[t];
    if (t >= n) {
      if (std::isnan(x[t - n])) --missing;
      else s -= x[t - n];
    }
    if (t + 1 >= n) out[t] = missing ? kNaN : s;
  }
  return out;
}

KADMO_HOT_GEN Series maxindex(In x, std::size_t n) { return index_batch<true>(x, n); }
KADMO_HOT_GEN Series minindex(In x, std::size_t n) { return index_batch<false>(x, n); }

KADMO_HOT_GEN std::optional<State> maxindex_final_state(In x, std::size_t n) { return index_final<true>(x, n); }
KADMO_HOT_GEN std::optional<State> minindex_final_state(In x, std::size_t n) { return index_final<false>(x, n); }
KADMO_HOT_GEN
Resumed maxindex_resume(In x, std::size_t n, std::size_t start, const State& state, std::uint64_t origin) {
  return index_resume<true>(x, n, start, state, origin);
}
KADMO_HOT_GEN
Resumed minindex_resume(In x, std::size_t n, std::size_t start, const State& state, std::uint64_t origin) {
  return index_resume<false>(x, n, start, state, origin);
}

}  // namespace kadmo::compute
