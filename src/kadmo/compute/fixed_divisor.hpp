#pragma once

// Division by a divisor fixed in advance, correctly rounded, as one product
// and one fused multiply-add: the division's latency (13-15 cycles) leaves
// loop-carried chains such as RSI's averages.
//
// With zh = RN(1/d) and zl = RN(1/d - zh), the value x*zh + RN(x*zl) differs
// from Q = x/d by at most |Q| * 2^-105 (under 2^-52 ulp(Q)), and the fma
// rounds it once. Write x = X*2^a (X < 2^53 an integer), d = D*2^t with D
// odd, and a midpoint between two doubles m = M*2^e with M odd. For D >= 3,
// m*d near x forces e + t < a, so x - m*d is an odd multiple of 2^(e+t),
// never zero, and Q lies at least 2^e / D >= ulp(Q) / (4D) from any
// midpoint. For D below 2^48 that is more than the error, so the fma rounds
// to the same double as the division. D = 1 (d a power of two) has zl = 0
// and an exact product. The bounds assume Q and x*zh normal: dividends
// outside [2^-900, 2^1000] (zero, infinities and NaN included) take the
// division, as do divisors outside [1, 2^46] or with an odd part of 2^46 or
// more (the weighted form's limit, below), and every divisor on a processor
// without fused multiply-add.
//
// FixedWeightedQuotient divides x = RN(t + RN(k*v)) by d for a weight k
// fixed too, t and k*v not negative (as a Wilder-style average's terms are):
// the low part RN(x*zl) is replaced by RN(t*zl + RN(RN(k*zl)*v)), which no
// longer waits for x. With no cancellation its error stays under
// 2^-51.6 |x*zl|, so the quotient misses Q by under 2^-50 ulp(Q); divisors
// up to 2^46 keep a margin of four.

#include <bit>
#include <cmath>
#include <cstdint>

namespace kadmo::compute {

class FixedDivisor {
 public:
  explicit FixedDivisor(double d) : d_(d) {
    if (!(d >= 1.0 && d <= 0x1p46) || !fma_available()) return;
    const std::uint64_t significand = (std::bit_cast<std::uint64_t>(d) & ((std::uint64_t{1} << 52) - 1)) |
                                      (std::uint64_t{1} << 52);
    if ((significand >> std::countr_zero(significand)) >= (std::uint64_t{1} << 46)) return;
    zh_ = 1.0 / d;
    const double rho = std::fma(-d, zh_, 1.0);  // exact: 1 - d*zh has at most 52 bits here
    zl_ = rho / d;
    fast_ = true;
  }

  double divisor() const { return d_; }
  bool fast() const { return fast_; }  // false: every quotient is the division

  double operator()(double x) const {
    if (fast_ && in_range(x)) [[likely]]
      return std::fma(x, zh_, x * zl_);
    return x / d_;
  }

 private:
  friend class FixedWeightedQuotient;

  // Biased exponent of x in [1023 - 900, 1023 + 1000]: one unsigned compare.
  static bool in_range(double x) {
    const std::uint64_t e = (std::bit_cast<std::uint64_t>(x) >> 52) & 0x7FF;
    return e - (1023 - 900) <= 1900;
  }

  static bool fma_available() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("fma");
    return has;
#elif defined(__FMA__) || defined(__aarch64__)
    return true;
#else
    return false;
#endif
  }

  double d_, zh_ = 0.0, zl_ = 0.0;
  bool fast_ = false;
};

// RN(RN(t + RN(k*v)) / d), the three roundings of the plain formula, for t
// and k*v not negative; anything else takes the plain formula.
class FixedWeightedQuotient {
 public:
  FixedWeightedQuotient(double k, double d) : div_(d), k_(k), kzl_(k * div_.zl_) {
    if (!(k == 0.0 || (k >= 1.0 && k <= 0x1p46))) div_.fast_ = false;
  }

  double operator()(double t, double v) const {
    const double a = k_ * v;
    const double x = t + a;
    const bool plus = ((std::bit_cast<std::uint64_t>(t) | std::bit_cast<std::uint64_t>(a)) >> 63) == 0;
    if (div_.fast_ && plus && FixedDivisor::in_range(x)) [[likely]]
      return std::fma(x, div_.zh_, std::fma(t, div_.zl_, kzl_ * v));
    return x / div_.d_;
  }

  bool fast() const { return div_.fast_; }

 private:
  FixedDivisor div_;
  double k_, kzl_;
};

}  // namespace kadmo::compute
