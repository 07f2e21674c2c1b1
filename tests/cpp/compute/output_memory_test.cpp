// Outputs are written straight into the memory that becomes the column: a
// caller may lend that memory for one call, and every row of an output is
// written (none is left as the memory held it before).

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "kadmo/compute/indicators/bands.hpp"
#include "kadmo/compute/indicators/candles/mod.hpp"
#include "kadmo/compute/indicators/directional.hpp"
#include "kadmo/compute/indicators/math_ops.hpp"
#include "kadmo/compute/indicators/momentum.hpp"
#include "kadmo/compute/indicators/oscillators.hpp"
#include "kadmo/compute/indicators/statistic.hpp"
#include "kadmo/compute/indicators/stochastic.hpp"
#include "kadmo/compute/indicators/transform.hpp"
#include "kadmo/compute/indicators/trend.hpp"
#include "kadmo/compute/indicators/volume.hpp"
#include "test_support.hpp"

namespace kadmo::compute {
namespace {

using namespace testing;

TEST(OutputMemory, LentMemoryTakesTheFirstOutputOfItsSizeOnce) {
  std::vector<double> mem(5, 0.0);
  {
    const OutputInto into(mem.data(), mem.size());
    const Series other = output_memory(4);
    const Series first = nan_series(5);
    const Series second = nan_series(5);
    EXPECT_FALSE(into.holds(other));
    EXPECT_TRUE(into.holds(first));
    EXPECT_FALSE(into.holds(second));
  }
  for (double v : mem) EXPECT_TRUE(std::isnan(v));
  // Out of its scope the memory is lent no more.
  const Series after = nan_series(5);
  EXPECT_NE(after.data(), mem.data());
}

TEST(OutputMemory, ASeriesNeverWritesBorrowedMemory) {
  const std::vector<double> src{1.0, 2.0, 3.0};
  Series s(core::Buffer<double>::borrow(src.data(), src.size(), nullptr));
  s[0] = 9.0;
  s.data()[1] = 8.0;
  EXPECT_EQ(src, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(s.to_vector(), (std::vector<double>{9.0, 8.0, 3.0}));
}

// Each indicator run twice, the second time into lent memory filled with a
// value no indicator produces: the results agree bit for bit, and where the
// result is the lent memory no row kept that value. Over clean bars the
// result is the lent memory; the gapped bars (a missing warm-up, gaps, a
// stretch shorter than the periods and a missing tail) take paths that may
// assemble the result elsewhere, but a walk over stretches that writes in
// place must still write the rows between them.
void every_row_written(bool gaps) {
  Bars b = random_bars(3000, 17, gaps ? 4 : 0);
  std::vector<double> open(b.size()), volume(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    open[i] = i == 0 ? b.close[0] : b.close[i - 1];
    volume[i] = 1000.0 + static_cast<double>((i * 37) % 101);
  }
  if (gaps) {
    for (std::size_t i : {std::size_t{700}, std::size_t{1500}, std::size_t{1506}, std::size_t{2999}})
      b.high[i] = b.low[i] = b.close[i] = open[i] = volume[i] = NaN;
    for (std::size_t i = 2200; i < 2260; ++i) b.close[i] = NaN;
  }
  const In o(open), h(b.high), l(b.low), c(b.close), v(volume);
  const std::pair<const char*, std::function<Series()>> cases[] = {
      {"sma", [&] { return sma(View(c), 14); }},
      {"ema", [&] { return ema(c, 14); }},
      {"wma", [&] { return wma(c, 14); }},
      {"tema", [&] { return tema(c, 5); }},
      {"trima", [&] { return trima(c, 14); }},
      {"kama", [&] { return kama(c, 10); }},
      {"macd_signal", [&] { return macd_signal(c, 12, 26, 9); }},
      {"rsi", [&] { return rsi(c, 14); }},
      {"cmo", [&] { return cmo(c, 14); }},
      {"linearreg", [&] { return linearreg(c, 14); }},
      {"linearreg_slope", [&] { return linearreg_slope(c, 14); }},
      {"tsf", [&] { return tsf(c, 14); }},
      {"stddev", [&] { return stddev(c, 5, 1.0); }},
      {"correl", [&] { return correl(c, o, 30); }},
      {"boll_upper", [&] { return boll_upper(c, 20, 2.0); }},
      {"cci", [&] { return cci(h, l, c, 14); }},
      {"mfi", [&] { return mfi(h, l, c, v, 14); }},
      {"imi", [&] { return imi(o, c, 14); }},
      {"ultosc", [&] { return ultosc(h, l, c, 7, 14, 28); }},
      {"aroon_up", [&] { return aroon_up(h, 14); }},
      {"willr", [&] { return willr(h, l, c, 14); }},
      {"mom", [&] { return mom(c, 10); }},
      {"bop", [&] { return bop(o, h, l, c); }},
      {"sum", [&] { return sum(c, 30); }},
      {"rolling_max", [&] { return rolling_max(View(c), 30); }},
      {"plus_dm", [&] { return plus_dm(h, l, 14); }},
      {"plus_di", [&] { return plus_di(h, l, c, 14); }},
      {"dx", [&] { return dx(h, l, c, 14); }},
      {"adx", [&] { return adx(h, l, c, 14); }},
      {"adxr", [&] { return adxr(h, l, c, 14); }},
      {"tr", [&] { return tr(h, l, c); }},
      {"atr", [&] { return atr(h, l, c, 14); }},
      {"natr", [&] { return natr(h, l, c, 14); }},
      {"sarext", [&] { return sarext(h, l, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2); }},
      {"ad", [&] { return ad(h, l, c, v); }},
      {"obv", [&] { return obv(c, v); }},
      {"medprice", [&] { return medprice(h, l); }},
      {"stoch_fastk", [&] { return stoch_fastk(h, l, c, 5); }},
      {"dojistar", [&] { return candle_pattern("dojistar")->fn(o, h, l, c, 0.0); }},
      {"hikkake", [&] { return candle_pattern("hikkake")->fn(o, h, l, c, 0.0); }},
  };
  constexpr double kSentinel = 1.25e300;
  for (const auto& [name, run] : cases) {
    const Series plain = run();
    std::vector<double> mem(b.size(), kSentinel);
    Series lent;
    bool held;
    {
      const OutputInto into(mem.data(), mem.size());
      lent = run();
      held = into.holds(lent);
    }
    EXPECT_TRUE(held || gaps) << name;
    EXPECT_TRUE(bitwise_equal(lent, plain)) << name << (gaps ? " with gaps" : "");
    if (!held) continue;
    for (std::size_t i = 0; i < mem.size(); ++i)
      if (mem[i] == kSentinel) ADD_FAILURE() << name << ": row " << i << " never written";
  }
}

TEST(OutputMemory, EveryRowIsWrittenOnce) {
  every_row_written(false);
  every_row_written(true);
}

}  // namespace
}  // namespace kadmo::compute
