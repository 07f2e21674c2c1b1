// The fixed divisor against the hardware division, bit for bit: random
// doubles of every exponent and class, and dividends whose quotient lies next
// to a midpoint between two doubles, where a rounding slip would show.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kadmo/compute/fixed_divisor.hpp"

namespace kadmo::compute {
namespace {

std::vector<double> divisors() {
  std::vector<double> d;
  for (int i = 1; i <= 300; ++i) d.push_back(i);
  for (double v : {1000.0, 1001.0, 4097.0, 65535.0, 0x1p20 + 1, 0x1p40 * 3, 0x1p45 + 1, 0x1p46 - 1, 0x1p46,
                   // refused: the quotients come from the division
                   0x1p46 + 2, 0x1p47 + 3, 1e300, 0.5, 1.5, 3.7, 1e-3, -14.0, 0.0,
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    d.push_back(v);
  return d;
}

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(FixedDivisor, TakesTheFastPathForPeriods) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no fused multiply-add here";
  for (double d : {1.0, 2.0, 3.0, 14.0, 20.0, 200.0, 0x1p46 - 1}) EXPECT_TRUE(FixedDivisor(d).fast()) << d;
  for (double d : {0.5, 3.7, 0x1p47 + 3, -14.0, 0.0}) EXPECT_FALSE(FixedDivisor(d).fast()) << d;
}

TEST(FixedDivisor, EqualsTheDivisionOnDoublesOfEveryKind) {
  std::mt19937_64 rng(7);
  std::vector<double> xs;
  for (int i = 0; i < 20000; ++i) xs.push_back(std::bit_cast<double>(rng()));  // every exponent, NaN, subnormal
  for (double v : {0.0, -0.0, 1.0, -1.0, 0x1p-900, -0x1p-900, 0x1p-901, 0x1p1000, 0x1p1001, 0x1.fffffffffffffp1000,
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::min()})
    xs.push_back(v);
  for (double d : divisors()) {
    const FixedDivisor div(d);
    for (double x : xs) {
      const double want = x / d, got = div(x);
      ASSERT_TRUE(same(want, got) || (std::isnan(want) && std::isnan(got)))
          << std::hexfloat << x << " / " << d << ": " << got << " against " << want;
    }
  }
}

TEST(FixedDivisor, EqualsTheDivisionNextToMidpoints) {
  // x = RN(m * d) for a midpoint m of two doubles puts x / d within a hair
  // of m; the neighbours of x go to either side.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> exponent(-800, 800);
  std::size_t checked = 0;
  for (double d : divisors()) {
    if (!std::isfinite(d) || d <= 0) continue;
    const FixedDivisor div(d);
    for (int i = 0; i < 3000; ++i) {
      const double q = std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52), exponent(rng));
      const double half = std::ldexp(std::nextafter(q, INFINITY) - q, -1);
      const double x0 = std::fma(q, d, half * d);  // RN(q*d + half*d) = RN(m*d)
      for (double x : {x0, std::nextafter(x0, 0.0), std::nextafter(x0, INFINITY), -x0}) {
        const double want = x / d, got = div(x);
        ASSERT_TRUE(same(want, got)) << std::hexfloat << x << " / " << d << ": " << got << " against " << want;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 3'000'000u);
}

// The plain formula, each operation rounded in turn.
double weighted(double t, double k, double v, double d) {
  const double a = k * v;
  return (t + a) / d;
}

TEST(FixedWeightedQuotient, EqualsThePlainFormula) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> exponent(-700, 700), spread(-60, 60);
  const auto unit = [&] { return 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52); };
  std::size_t fast = 0, checked = 0;
  for (double d : divisors()) {
    if (!std::isfinite(d) || d <= 0) continue;
    // The weight of an average of d values, and a few others.
    for (double k : {d - 1, 0.0, 1.0, 3.0, d, 0x1p46, 1e-300, 0.5}) {
      if (k < 0) continue;
      const FixedWeightedQuotient q(k, d);
      fast += q.fast();
      for (int i = 0; i < 400; ++i) {
        const int e = exponent(rng);
        const double v = std::ldexp(unit(), e), t0 = std::ldexp(unit(), e + spread(rng));
        // A dividend next to m*d for a midpoint m of two doubles: t then
        // takes what the weighted term leaves of it.
        const double m = std::ldexp(unit(), e), half = std::ldexp(std::nextafter(m, INFINITY) - m, -1);
        const double x0 = std::fma(m, d, half * d);
        const double a = k * v;
        for (double t : {t0, 0.0, x0 - a, std::nextafter(x0 - a, 0.0), std::nextafter(x0 - a, INFINITY), -t0}) {
          const double want = weighted(t, k, v, d), got = q(t, v);
          ASSERT_TRUE(same(want, got) || (std::isnan(want) && std::isnan(got)))
              << std::hexfloat << "(" << t << " + " << k << " * " << v << ") / " << d << ": " << got << " against "
              << want;
          ++checked;
        }
      }
      const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
      for (double t : {0.0, -0.0, inf, nan, 0x1p-1000, 1e308})
        for (double v : {0.0, -0.0, inf, nan, 0x1p-1000, 1e308, 1.0}) {
          const double want = weighted(t, k, v, d), got = q(t, v);
          ASSERT_TRUE(same(want, got) || (std::isnan(want) && std::isnan(got)))
              << std::hexfloat << "(" << t << " + " << k << " * " << v << ") / " << d;
        }
    }
  }
  EXPECT_GT(checked, 5'000'000u);
  if (__builtin_cpu_supports("fma")) {
    EXPECT_GT(fast, 1000u);  // the fast path was what ran
  }
}

}  // namespace
}  // namespace kadmo::compute
