#pragma once
// Shared rolling and smoothing loops of the indicator library, and the small
// numeric helpers every indicator uses. Nothing here fails: what cannot be
// computed is NaN.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kadmo/compute/series.hpp"
#include "kadmo/core/buffer.hpp"
#include "kadmo/core/memory.hpp"

// Hot loops get an FMA-enabled clone chosen at load time. The arithmetic is
// the same (std::fma is exact in both clones); only the call overhead goes.
// Kernels that build their output with series_from also inline everything
// they call (KADMO_HOT_GEN): GCC keeps the generator's state in registers
// only then; otherwise it stays on the stack and every step pays a store
// and a reload.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define KADMO_HOT __attribute__((target_clones("fma", "default")))
#define KADMO_HOT_GEN __attribute__((target_clones("fma", "default"), flatten))
#define KADMO_HOT_CHUNK __attribute__((target_clones("fma", "default"), noinline))
#else
#define KADMO_HOT
#define KADMO_HOT_GEN
#define KADMO_HOT_CHUNK
#endif

namespace kadmo::compute {

using State = std::vector<double>;
// Values of rows start..len-1 and the state after the last row.
using Resumed = std::optional<std::pair<Series, State>>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Read-only view of a float series with a stride (a column of a 2-D array or
// a reversed view reaches the kernels without a copy).
struct View {
  const double* ptr = nullptr;
  std::size_t len = 0;
  std::ptrdiff_t stride = 1;

  View() = default;
  View(std::span<const double> s) : ptr(s.data()), len(s.size()), stride(1) {}
  View(const std::vector<double>& v) : ptr(v.data()), len(v.size()), stride(1) {}
  View(const core::Buffer<double>& v) : ptr(v.data()), len(v.size()), stride(1) {}
  View(const double* p, std::size_t n, std::ptrdiff_t st = 1) : ptr(p), len(n), stride(st) {}

  double operator[](std::size_t i) const { return ptr[static_cast<std::ptrdiff_t>(i) * stride]; }
  std::size_t size() const { return len; }
  bool contiguous() const { return stride == 1 || len <= 1; }
};

// Two-value maximum and minimum that ignore a NaN operand (NaN only when
// both are). One select each, so that loops over them vectorise: a NaN b
// fails the compare and a is kept; a NaN a is replaced.
inline double nan_max(double a, double b) { return (b > a || a != a) ? b : a; }
inline double nan_min(double a, double b) { return (b < a || a != a) ? b : a; }

// ---- output memory ---------------------------------------------------------------
//
// A caller that already holds the memory a result is bound for (a column
// being filled piece by piece) lends it for one call with OutputInto; the
// first output of exactly that many values is then written there instead of
// into memory of its own, which the caller would copy over. Whatever output
// takes it, the caller compares the result's data() with its memory and
// copies only when they differ, so an output of the same size that is not
// the result (a kernel's scratch) costs nothing but that copy.
namespace detail {
struct OutputSlot {
  double* p = nullptr;
  std::size_t n = 0;
};
inline OutputSlot& output_slot() {
  thread_local OutputSlot slot;
  return slot;
}
}  // namespace detail

class OutputInto {
 public:
  OutputInto(double* p, std::size_t n) : p_(p) { detail::output_slot() = {p, n}; }
  ~OutputInto() { detail::output_slot() = {}; }
  OutputInto(const OutputInto&) = delete;
  OutputInto& operator=(const OutputInto&) = delete;
  // Whether s holds its values in the lent memory.
  bool holds(const Series& s) const { return s.data() == p_; }

 private:
  double* p_;
};

// Memory for an output of n values, left unwritten: the lent memory when it
// is of n values and still free, else owned memory (huge-page advised when
// large: first-touch faults otherwise cost as much as the indicator
// arithmetic on long series).
// A loop-carried kernel takes it before it loads its state: x86-64 keeps no
// floating-point register across a call, so a state loaded first is
// spilled around the allocation, and GCC then keeps it in that stack slot
// through the whole loop (a store and a reload on every step).
inline Series output_memory(std::size_t n) {
  detail::OutputSlot& slot = detail::output_slot();
  if (slot.p != nullptr && slot.n == n) {
    double* p = slot.p;
    slot = {};
    return Series::lend(p, n);
  }
  return Series::uninit(n);
}

inline Series nan_series(std::size_t len) {
  Series s = output_memory(len);
  std::fill_n(s.data(), len, kNaN);
  return s;
}

// len values of which rows 0..start-1 are NaN and the rest are left for the
// caller to write.
inline Series nan_prefixed(std::size_t len, std::size_t start) {
  Series s = output_memory(len);
  std::fill_n(s.data(), start < len ? start : len, kNaN);
  return s;
}

namespace detail {
// Running sum s and sum of squares q of the window of n rows ending at i:
// p[i] enters, p[i - n] leaves. The bands and rolling_mean_std share it so
// that their values agree bit for bit.
[[gnu::always_inline]] inline void slide_sums(const double* p, std::size_t i, std::size_t n, double& s, double& q) {
  const double v = p[i];
  s += v;
  q += v * v;
  if (i >= n) {
    const double w = p[i - n];
    s -= w;
    q -= w * w;
  }
}

// Population deviation of a window of nn values from its running sums; a
// variance that cancellation left at or below zero is 0.
[[gnu::always_inline]] inline double sd_from_sums(double s, double q, double nn) {
  const double var = (q - s * s / nn) / nn;
  return var > 0.0 ? std::sqrt(var) : 0.0;
}
}  // namespace detail

// ---- equal up to rounding ------------------------------------------------------
//
// The zero tests on computed values (a flat window of a variance, a mean
// deviation, a stochastic range) share one rule: values whose spread is
// within kFlatRel of their magnitude (64 units in the last place) are equal
// up to rounding. Exact tests flip on the last digit of values that arrive
// by different roundings (a running mean one unit off, an RSI that
// alternates between two neighbours), and with them the sign or the
// fallback of the indicator; 64 units are far above such noise and far
// below any real spread of prices.
inline constexpr double kFlatRel = 0x1p-46;

// Spread (a range, a deviation) against the magnitude of the values. False
// when either is NaN.
[[gnu::always_inline]] inline bool flat_spread(double spread, double magnitude) {
  return spread <= kFlatRel * std::fabs(magnitude);
}
// The same rule on a variance and the window's mean.
[[gnu::always_inline]] inline bool flat_variance(double var, double mean) {
  const double m = kFlatRel * mean;
  return var <= m * m;
}

// ---- window moments ------------------------------------------------------------
//
// Running sums of raw values lose to cancellation what the variance needs
// (sum x^2 - (sum x)^2 / n of prices near 180 cancels eight digits) and carry
// the rounding of every value that ever passed through the window, so that
// the variance drifts over long series and can turn negative. The sums here
// are taken of the values minus an anchor, one of the window's own values,
// so that they stay of the order of the spread. Each update rounds by at
// most a unit of the sum of squares, so the sum of those sums since the
// anchor (and n times the sum computed at the anchor) bounds the residue; when that bound reaches 1/kResidue of the
// window's spread, the anchor is taken afresh (the newest value) and the sums
// recomputed from the window. The variance is then accurate to about
// 2^-52 * kResidue relative to itself (far better where the roundings
// cancel, as they mostly do), exactly 0 on a window of equal values, and
// never negative: a variance flat against the mean is 0.
namespace detail {

struct ShiftedSums {
  double s, q;
};
// Sums of p[i] - anchor for i in [from, to).
inline ShiftedSums shifted_sums(const double* p, std::size_t from, std::size_t to, double anchor) {
  double s = 0.0, q = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double d = p[i] - anchor;
    s += d;
    q += d * d;
  }
  return {s, q};
}

inline constexpr double kResidue = 4096.0;

// Mean and population variance of each window of a run of values p[a..),
// in row order from the window ending at row a + n - 1. Values may be
// infinite: a window holding one is NaN (its sums are recomputed until it
// has left).
struct MomentWalk {
  const double* p;
  std::size_t n, t;
  double nn, inv_n, anchor = 0.0, s = 0.0, q = 0.0, residue = 0.0, flat_hint = 0.0;
  bool started = false;

  MomentWalk(const double* p_, std::size_t a, std::size_t n_)
      : p(p_), n(n_), t(a + n_ - 1), nn(static_cast<double>(n_)), inv_n(1.0 / nn) {}

  // A flat window's mean is within a hair of any of its values, the anchor
  // among them: (2 kFlatRel anchor)^2 bounds every flat variance (and is
  // infinite for an infinite anchor, sending the exact test its NaN).
  static double hint(double a) {
    const double m = 2.0 * kFlatRel * a;
    return m * m;
  }

  // The residue a recomputation anchored on a value d from the anchor
  // would start from.
  [[gnu::always_inline]] double recompute_start(double nvar, double d) const {
    const double e = s * inv_n - d;
    return nn * (nvar + nn * (e * e));
  }

  // Mean and variance of the window ending at the current row; moves on.
  [[gnu::always_inline]] std::pair<double, double> next() {
    if (!started) [[unlikely]] {
      started = true;
      anchor = p[t];
      flat_hint = hint(anchor);
      const ShiftedSums f = shifted_sums(p, t + 1 - n, t, anchor);
      s = f.s;
      q = f.q;
      residue = q * nn;
    }
    const double d = p[t] - anchor;
    s += d;
    q += d * d;
    residue += q;
    double nvar = q - s * s * inv_n;
    // A recomputation starts from a residue of its own, n times the new sum
    // of squares (the spread plus n times the newest value's distance from
    // the mean, squared); on windows of a few thousand rows that alone
    // passes the bound, and recomputing on every row made them quadratic.
    // So only when that at least halves the residue, which is about once
    // per n rows there (and always after an infinity or a NaN).
    if (!(nvar * kResidue >= residue) && !(recompute_start(nvar, p[t] - anchor) * 2.0 > residue)) [[unlikely]] {
      anchor = p[t];
      flat_hint = hint(anchor);
      const ShiftedSums f = shifted_sums(p, t + 1 - n, t + 1, anchor);
      s = f.s;
      q = f.q;
      residue = q * nn;
      nvar = q - s * s * inv_n;
    }
    const double mean = anchor + s * inv_n;
    double var = nvar * inv_n;
    // The mean is within the window's range of the anchor, so a variance
    // above flat_hint is never flat (and the exact test stays rare).
    if (var <= flat_hint) [[unlikely]]
      if (flat_variance(var, mean)) var = 0.0;
    const double o = p[t + 1 - n] - anchor;
    s -= o;
    q -= o * o;
    ++t;
    return {mean, var};
  }
};
}  // namespace detail

namespace detail {
// A copy of v whose values are loaded afresh from memory. The generator of
// series_from is built before its output is allocated; x86-64 keeps no
// floating-point register across a call, so its state is spilled there, and
// GCC then keeps the spilled slot for the whole loop: a store and a reload
// on the dependency chain of every step. A copy read back after the calls
// is a new set of values that stays in registers.
template <class T>
[[gnu::always_inline]] inline T fresh_copy(const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  alignas(T) unsigned char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  asm volatile("" : : "r"(raw) : "memory");
  return *std::launder(reinterpret_cast<T*>(raw));
}
}  // namespace detail

// A series of len values written in one pass: NaN on rows 0..start-1, then
// one call of next() per row, in row order, straight into the output (next
// is copied; keep its state in init-captures of a mutable lambda).
template <class Next>
[[gnu::always_inline]] inline Series series_from(std::size_t len, std::size_t start, const Next& next) {
  Series s = nan_prefixed(len, start);
  if (start < len) {
    double* __restrict o = s.data();
    Next gen = detail::fresh_copy(next);
    for (std::size_t i = start; i < len; ++i) o[i] = gen();
  }
  return s;
}

// Rows per chunk of a loop-carried kernel: its state goes back to memory
// once per chunk.
inline constexpr std::size_t kChunk = 1024;

// An output of len values written in one pass: NaN on rows 0..start-1, then
// chunks of values written in place and committed; buf is the output at the
// first row not yet committed.
// The loop that fills a chunk belongs in its own KADMO_HOT_CHUNK function
// taking and returning its state by value: inline in the caller, GCC keeps
// any double that lives across commit() in memory, putting a store and a
// reload on the dependency chain of every step.
//   for (std::size_t k; (k = out.next()) != 0; out.commit(k)) st = run(out.buf, ..., k, st);
struct ChunkedOut {
  Series s;
  std::size_t row, len;
  double* buf;
  std::size_t fill = 0;  // values written by put() and not yet committed

  ChunkedOut(std::size_t n, std::size_t start)
      : s(nan_prefixed(n, start)), row(start < n ? start : n), len(n), buf(s.data() + row) {}

  std::size_t next() const { return len - row < kChunk ? len - row : kChunk; }
  void commit(std::size_t k) {
    row += k;
    buf += k;
  }
  // One value at a time, for the few rows of a warm-up; flush() before
  // going back to next()/commit().
  void put(double v) { buf[fill++] = v; }
  void flush() {
    commit(fill);
    fill = 0;
  }
  // The committed rows.
  Series take() {
    if (row != len) s.resize(row);
    return std::move(s);
  }
  // All len rows; those from row on are the caller's to write.
  Series take_all() { return std::move(s); }
};

// out[t] = f(t) for rows start..len-1, NaN before: a value that depends on
// its own row alone. The loop has no carried state, so the compiler
// vectorises it when f allows.
template <class F>
[[gnu::always_inline]] inline Series elementwise(std::size_t len, std::size_t start, const F& f) {
  Series s = nan_prefixed(len, start);
  double* __restrict o = s.data();
  for (std::size_t t = start; t < len; ++t) o[t] = f(t);
  return s;
}

// Whether any of len values is NaN, Lanes values per vector, four vectors per
// step, without an early exit inside a block (written with vector types:
// GCC left the plain loop scalar); the scan stops after the block holding a
// NaN.
namespace detail {
template <std::size_t Lanes>
struct Lanes64;
template <>
struct Lanes64<2> {
  using V = double __attribute__((vector_size(16)));
  using M = long long __attribute__((vector_size(16)));
};
template <>
struct Lanes64<4> {
  using V = double __attribute__((vector_size(32)));
  using M = long long __attribute__((vector_size(32)));
};
}  // namespace detail
template <std::size_t Lanes>
[[gnu::always_inline]] inline bool any_nan_lanes(const double* p, std::size_t len) {
  using V = typename detail::Lanes64<Lanes>::V;
  using M = typename detail::Lanes64<Lanes>::M;
  constexpr std::size_t block = 1024, step = 4 * Lanes;
  const std::size_t whole = len & ~(step - 1);
  std::size_t i = 0;
  while (i < whole) {
    const std::size_t e = whole - i < block ? whole : i + block;
    M n0 = {}, n1 = {}, n2 = {}, n3 = {};
    for (; i < e; i += step) {
      V v0, v1, v2, v3;
      std::memcpy(&v0, p + i, sizeof v0);
      std::memcpy(&v1, p + i + Lanes, sizeof v1);
      std::memcpy(&v2, p + i + 2 * Lanes, sizeof v2);
      std::memcpy(&v3, p + i + 3 * Lanes, sizeof v3);
      n0 |= v0 != v0;
      n1 |= v1 != v1;
      n2 |= v2 != v2;
      n3 |= v3 != v3;
    }
    const M n = (n0 | n1) | (n2 | n3);
    long long any = 0;
    for (std::size_t k = 0; k < Lanes; ++k) any |= n[k];
    if (any != 0) return true;
  }
  for (; i < len; ++i)
    if (p[i] != p[i]) return true;
  return false;
}
inline bool any_nan(const double* p, std::size_t len) { return any_nan_lanes<2>(p, len); }
inline bool any_nan(std::span<const double> s) { return any_nan(s.data(), s.size()); }
// The same answer four values per instruction where the machine has them
// (out of line, chosen once per process): for columns checked in full.
bool any_nan_wide(std::span<const double> s);

// Index of the first non-NaN value, len when there is none.
std::size_t first_present(View x);

// Recursion rules of the seeded smoothers.
struct StepRule {
  enum class Kind { Exponential, Wilder } kind;
  double a;  // exponential: alpha; Wilder: weight of the previous value
  double b;  // Wilder: weight of the new value; unused for exponential

  static StepRule exponential(double alpha) { return {Kind::Exponential, alpha, 0.0}; }
  static StepRule exponential_period(std::size_t n) { return exponential(2.0 / (static_cast<double>(n) + 1.0)); }
  static StepRule wilder(std::size_t n) {
    const double nn = static_cast<double>(n);
    return {Kind::Wilder, (nn - 1.0) / nn, 1.0 / nn};
  }
  double step(double prev, double x) const {
    return kind == Kind::Exponential ? std::fma(a, x - prev, prev) : std::fma(a, prev, b * x);
  }
};

// Steps of a seeded smoother over k inputs read with stride st from p,
// written to o; returns the last value. The batch and the resume share it.
double seeded_run(double* __restrict o, const double* __restrict p, std::ptrdiff_t st, std::size_t k, StepRule rule,
                  double e);

// Simple moving average; a value only where the whole window is present.
// When final_sum is given it receives the running sum of the check-free loop
// after the last row (NaN when the missing-aware loop had to run).
Series sma(View x, std::size_t n, double* final_sum = nullptr);

// Mean of the first n present values, then the step rule on every later row.
Series sma_seeded(View x, std::size_t n, StepRule rule);

// Largest / smallest present value of the n-row window.
Series rolling_max(View x, std::size_t n);
Series rolling_min(View x, std::size_t n);

// The block method of rolling_max/rolling_min without an output of its own:
// the values from row n - 1 on go to sink(ctx, row, values, k) chunk by chunk
// in row order. False when the block method does not apply (n = 0, n > len,
// a strided view, or a missing value, met possibly after some chunks were
// handed on): the caller then drops what it received and takes the general
// path. Lets an indicator built on two extremes keep one full-length array.
using ExtremeSink = void (*)(void* ctx, std::size_t row, const double* values, std::size_t k);
bool rolling_max_chunks(View x, std::size_t n, ExtremeSink sink, void* ctx);
bool rolling_min_chunks(View x, std::size_t n, ExtremeSink sink, void* ctx);
// f(row, values, k) for each chunk.
template <class F>
void extreme_sink(void* c, std::size_t row, const double* v, std::size_t k) {
  (*static_cast<F*>(c))(row, v, k);
}
template <class F>
bool rolling_max_each(View x, std::size_t n, F& f) {
  return rolling_max_chunks(x, n, extreme_sink<F>, &f);
}
template <class F>
bool rolling_min_each(View x, std::size_t n, F& f) {
  return rolling_min_chunks(x, n, extreme_sink<F>, &f);
}

// Window mean and population standard deviation.
std::pair<Series, Series> rolling_mean_std(View x, std::size_t n);

// Final values of three chained exponential averages (alpha 2/(n+1)).
std::optional<std::array<double, 3>> ema_cascade_final(View x, std::size_t n);

// Single-scan window extremes for short windows on complete input: tracks the
// index of the extreme and rescans only when it leaves the window. Returns
// false (out untouched beyond what it wrote) at the first NaN.
bool scan_max(View x, std::size_t n, double* out);
bool scan_min(View x, std::size_t n, double* out);

// Seeded-recursion state machine shared by the batch, final-state and resume
// forms, so all three perform the same operations.
struct SeededStage {
  std::size_t n = 0;
  std::size_t count = 0;
  double sum = 0.0;
  double value = kNaN;

  bool seeded() const { return count >= n; }
  // Feeds one input; returns the stage value after it (NaN before the seed).
  double push(double x, const StepRule& rule) {
    if (count >= n) {
      value = rule.step(value, x);
      return value;
    }
    if (!std::isnan(x)) {
      sum += x;
      if (++count == n) value = sum / static_cast<double>(n);
    }
    return count >= n ? value : kNaN;
  }
};

}  // namespace kadmo::compute
