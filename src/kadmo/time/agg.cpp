/*
 * Reduces each column of a datetime-indexed frame to one row per period. aggregate_runs checks the
 * index, the period bounds and each column's aggregator against its dtype, then scans once for
 * repeated timestamps. It describes the periods with a Runs value and chooses a reduction per
 * column: float columns skip NaN through F64Acc, first and last of other dtypes take whole rows,
 * and int or datetime columns fold max, min or sum. aggregate_period is the single-period case,
 * and aggregate_f64 shares F64Acc so one column's result matches the frame path.
 */
#include "kadmo/time/agg.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kadmo::time {

namespace {

using core::Column;
using core::DataFrame;
using core::DType;
using core::KadmoError;

// The order must match the Agg enum: agg_name indexes this array by the enum value and parse_agg
// casts the found index back to Agg.
constexpr std::array<std::string_view, 5> kNames = {"first", "max", "min", "last", "sum"};

// Rows that count inside a period: a row directly followed by one with the
// same timestamp is a superseded version of that bar.
struct Runs {
  std::span<const std::int64_t> ts;
  std::span<const std::size_t> bounds;
  bool dups;

  std::size_t count() const { return bounds.size() - 1; }
  // Row i counts when there are no duplicates, when it ends its period, or when the next timestamp
  // differs; with timestamps 5,5,6 in one period, row 0 is skipped and rows 1 and 2 count.
  bool counts(std::size_t i, std::size_t end) const { return !dups || i + 1 == end || ts[i] != ts[i + 1]; }
  std::size_t first(std::size_t r) const {
    // The loop stops at the latest at the period's final row, which always counts, so a non-empty
    // period always has a first counted row.
    std::size_t i = bounds[r];
    while (!counts(i, bounds[r + 1])) ++i;
    return i;
  }
};

template <class T, class Op>
std::vector<T> reduce(std::span<const T> x, const Runs& runs, T init, Op op) {
  std::vector<T> out(runs.count());
  for (std::size_t r = 0; r < runs.count(); ++r) {
    const std::size_t a = runs.bounds[r], b = runs.bounds[r + 1];
    T acc = init;
    // With no duplicates every row counts, so the per-row check is skipped.
    if (!runs.dups) {
      for (std::size_t i = a; i < b; ++i) acc = op(acc, x[i]);
    } else {
      for (std::size_t i = a; i < b; ++i)
        if (runs.counts(i, b)) acc = op(acc, x[i]);
    }
    out[r] = acc;
  }
  return out;
}

// A missing value (NaN) is no value: every float aggregation reads the
// present values only, in time order, and a period with none stays NaN.
struct F64Acc {
  double acc = core::kNaN;
  bool have = false;
  // Takes one present value; true when no later value can change the result.
  bool add(double v, Agg a) {
    // The first present value starts every aggregation, and for first it is already final.
    if (!have) {
      acc = a == Agg::sum ? -0.0 + v : v;
      have = true;
      return a == Agg::first;
    }
    switch (a) {
      case Agg::first: return true;
      case Agg::max: acc = v > acc ? v : acc; break;
      case Agg::min: acc = v < acc ? v : acc; break;
      case Agg::last: acc = v; break;
      case Agg::sum: acc += v; break;
    }
    return false;
  }
};

Column reduce_f64(std::span<const double> x, Agg a, const Runs& runs) {
  std::vector<double> out(runs.count());
  for (std::size_t r = 0; r < runs.count(); ++r) {
    const std::size_t b = runs.bounds[r + 1];
    F64Acc acc;
    for (std::size_t i = runs.bounds[r]; i < b; ++i) {
      const double v = x[i];
      // Missing and superseded rows are both passed over, so a period of only NaN keeps the NaN
      // start value.
      if (std::isnan(v) || !runs.counts(i, b)) continue;
      if (acc.add(v, a)) break;
    }
    out[r] = acc.acc;
  }
  return Column::f64(std::move(out));
}

std::vector<std::int64_t> reduce_i64(std::span<const std::int64_t> x, Agg a, const Runs& runs) {
  // lo and hi are the identities of max and min; every non-empty period has at least one counted
  // row, so they never survive into the output.
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  switch (a) {
    case Agg::max: return reduce(x, runs, lo, [](std::int64_t m, std::int64_t v) { return v > m ? v : m; });
    case Agg::min: return reduce(x, runs, hi, [](std::int64_t m, std::int64_t v) { return v < m ? v : m; });
    // Only sum reaches here, because aggregate_runs handles first and last by taking rows; int64
    // max plus 1 wraps to int64 min.
    default:
      // Wrapping sum: unsigned arithmetic has no overflow.
      return reduce(x, runs, std::int64_t{0}, [](std::int64_t s, std::int64_t v) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(s) + static_cast<std::uint64_t>(v));
      });
  }
}

core::Result<void> check_aggs(const DataFrame& f, const AggSpec& aggs) {
  for (std::size_t j = 0; j < f.width(); ++j) {
    const Agg a = aggs.of(f.names()[j]);
    const DType d = f.column_at(j).dtype();
    // Bool and Object columns allow only first and last, which copy rows without comparing or
    // adding.
    if ((d == DType::Bool || d == DType::Object) && (a == Agg::max || a == Agg::min || a == Agg::sum))
      return core::fail(KadmoError::dtype("cannot " + std::string(agg_name(a)) + " a " +
                                          std::string(core::dtype_name(d)) + " column"));
  }
  return {};
}

}  // namespace

double aggregate_f64(std::span<const double> x, Agg a) {
  F64Acc acc;
  for (const double v : x)
    if (!std::isnan(v) && acc.add(v, a)) break;
  return acc.acc;
}

std::string_view agg_name(Agg a) { return kNames[static_cast<std::size_t>(a)]; }

core::Result<Agg> parse_agg(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Agg>(i);
  return core::fail(KadmoError::value("unknown aggregator '" + std::string(name) + "'"));
}

AggSpec AggSpec::defaults() {
  AggSpec s;
  s.set("open", Agg::first);
  s.set("high", Agg::max);
  s.set("low", Agg::min);
  s.set("close", Agg::last);
  s.set("volume", Agg::sum);
  return s;
}

core::Result<DataFrame> aggregate_runs(const DataFrame& frame, std::span<const std::size_t> bounds,
                                       const AggSpec& aggs) {
  const auto* dt = std::get_if<core::DatetimeIndex>(&frame.index().variant());
  if (!dt) return core::fail(KadmoError::value("cumulation period must have a DatetimeIndex"));
  // The bounds need not start at 0, but they must end within the frame; the next loop requires
  // them to rise strictly, so no period is empty.
  if (bounds.size() < 2 || bounds.back() > frame.height())
    return core::fail(KadmoError::value("cumulation period is empty"));
  for (std::size_t r = 0; r + 1 < bounds.size(); ++r)
    if (bounds[r] >= bounds[r + 1]) return core::fail(KadmoError::value("cumulation period is empty"));
  if (auto ok = check_aggs(frame, aggs); !ok) return core::fail(ok.error());

  const std::span<const std::int64_t> ts(dt->ns);
  bool dups = false;
  // A repeated timestamp that straddles two periods also sets dups; this is harmless, because
  // counts never compares across a period's end.
  for (std::size_t i = bounds.front(); i + 1 < bounds.back() && !dups; ++i) dups = ts[i] == ts[i + 1];
  const Runs runs{ts, bounds, dups};
  const std::size_t n = runs.count();

  std::vector<std::size_t> firsts(n), lasts(n);
  std::vector<std::int64_t> labels(n);
  for (std::size_t r = 0; r < n; ++r) {
    firsts[r] = runs.first(r);
    // The final row of a period always counts, so last is its end minus one whatever the
    // duplicates are.
    lasts[r] = bounds[r + 1] - 1;
    labels[r] = ts[firsts[r]];
  }

  std::vector<Column> cols;
  cols.reserve(frame.width());
  for (std::size_t j = 0; j < frame.width(); ++j) {
    const Column& c = frame.column_at(j);
    const Agg a = aggs.of(frame.names()[j]);
    // Float columns take this path even for first and last, so those skip NaN, unlike take on the
    // other dtypes.
    if (const auto* f = c.f64_values()) cols.push_back(reduce_f64(*f, a, runs));
    else if (a == Agg::first) cols.push_back(c.take(firsts));
    else if (a == Agg::last) cols.push_back(c.take(lasts));
    else if (const auto* i = c.i64_values()) cols.push_back(Column::i64(reduce_i64(*i, a, runs)));
    else cols.push_back(Column::datetime(reduce_i64(*c.datetime_values(), a, runs)));  // bool/str refused above
  }
  return DataFrame::make(frame.names(), std::move(cols), core::Index::datetime(std::move(labels), dt->tz));
}

core::Result<DataFrame> aggregate_period(const DataFrame& period, const AggSpec& aggs) {
  // With no rows the bounds are {0, 0}, and the strict-rise check rejects them as an empty period.
  const std::array<std::size_t, 2> bounds = {0, period.height()};
  return aggregate_runs(period, bounds, aggs);
}

}  // namespace kadmo::time
