#include "kadmo/time/cumulate.hpp"

#include <cctz/time_zone.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "kadmo/core/calendar.hpp"

namespace kadmo::time {

namespace {

using core::Column;
using core::DataFrame;
using core::KadmoError;

const core::DatetimeIndex* datetime_index(const DataFrame& f) {
  return std::get_if<core::DatetimeIndex>(&f.index().variant());
}

// Pending bars are raw input: nothing ever refreshes a cached column on them,
// so they carry no computed metadata.
DataFrame plain(DataFrame f) {
  std::vector<std::string> names;
  for (const auto& [name, _] : f.computed()) names.push_back(name);
  for (const auto& n : names) f.erase_computed(n);
  return f;
}

// UTC offsets of a sequence of instants, one zone lookup per stretch between
// two offset changes rather than one per instant.
class OffsetCursor {
 public:
  explicit OffsetCursor(const core::Tz& tz) : tz_(tz) {
    if (tz.kind() == core::Tz::Kind::Named) {
      const std::optional<std::string> path = core::find_zone_file(tz.name());
      named_ = path && cctz::load_time_zone(*path, &zone_);
    }
  }
  // Offset in seconds at instant t (ns), whose whole second is s.
  std::int64_t at(std::int64_t t, std::int64_t s) {
    if (!named_) return tz_.offset_at(t);
    if (s >= lo_ && s < hi_) return off_;
    const auto tp = cctz::time_point<cctz::seconds>(cctz::seconds(s));
    off_ = zone_.lookup(tp).offset;
    lo_ = s;
    hi_ = std::numeric_limits<std::int64_t>::max();
    cctz::time_zone::civil_transition tr;
    if (zone_.next_transition(tp, &tr)) {
      const std::int64_t next = zone_.lookup(tr.to).trans.time_since_epoch().count();
      if (next > s) hi_ = next;
      else hi_ = s + 1;  // no usable bound: look the next second up again
    }
    return off_;
  }

 private:
  core::Tz tz_;
  cctz::time_zone zone_;
  bool named_ = false;
  std::int64_t lo_ = 0, hi_ = 0, off_ = 0;
};

// Which rows start a new run of equal period keys. Every key is a function
// of the local wall clock L (seconds): periods up to a day tile the local day,
// so their keys change exactly where L / length changes; 3-day and week keys
// follow the local day number; months and years the civil date of that day.
std::vector<std::size_t> run_bounds(std::span<const std::int64_t> ns, TimeFrame tf, const core::Tz& tz) {
  using core::floor_div;
  OffsetCursor offsets(tz);
  const std::int64_t len = seconds(tf).value_or(0);
  const bool tiles_day = position(tf) <= position(TimeFrame::D1);
  std::int64_t last_day = std::numeric_limits<std::int64_t>::min(), last_calendar = 0;
  auto key = [&](std::int64_t t) -> std::int64_t {
    const std::int64_t s = floor_div(t, 1'000'000'000);
    const std::int64_t local = s + offsets.at(t, s);
    if (tiles_day) return floor_div(local, len);
    const std::int64_t day = floor_div(local, 86'400);
    if (tf == TimeFrame::D3) return floor_div(day, 3);
    if (tf == TimeFrame::W1) return floor_div(day + 3, 7);
    if (day != last_day) {
      const core::Ymd d = core::civil_from_days(day);
      last_day = day;
      last_calendar = tf == TimeFrame::M1 ? d.y * 12 + d.m : d.y;
    }
    return last_calendar;
  };
  std::vector<std::size_t> bounds{0};
  std::int64_t prev = key(ns[0]);
  for (std::size_t i = 1; i < ns.size(); ++i) {
    const std::int64_t k = key(ns[i]);
    if (k != prev) bounds.push_back(i);
    prev = k;
  }
  bounds.push_back(ns.size());
  return bounds;
}

// A stand-in with the same names, dtypes, aliases, computed entries and last
// row as `f`, for rehearsing a fold: every check a fold makes depends only on
// those, so a fold that succeeds on the stand-ins succeeds on the originals.
DataFrame stand_in(const DataFrame& f) {
  const std::size_t h = f.height();
  DataFrame s = f.slice(h == 0 ? 0 : h - 1, h);
  for (const auto& [name, m] : f.computed())
    if (!s.computed_meta(name)) s.set_computed(name, m.directive, m.lookback);
  return s;
}

// Whether assign_positions takes values of dtype `from` into a column of
// dtype `to`: numbers into numbers, anything else only into its own dtype.
bool assignable(core::DType to, core::DType from) {
  const auto numeric = [](core::DType d) { return d == core::DType::Float64 || d == core::DType::Int64; };
  return numeric(to) ? numeric(from) : to == from;
}

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// An instant as messages show it: wall clock of the zone, with the fraction
// of a second when there is one.
std::string instant_text(std::int64_t t, const core::Tz& zone) {
  if (t == kNaT) return "NaT";
  std::string s = core::format_ns_tz(t, zone);
  if (std::int64_t frac = t - core::floor_div(t, 1'000'000'000) * 1'000'000'000; frac != 0) {
    std::string digits = std::to_string(frac + 1'000'000'000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    s += "." + digits;
  }
  return s;
}

KadmoError unplaceable(std::int64_t t, TimeFrame tf, std::optional<std::int64_t> start, bool forming,
                       const core::Tz& zone) {
  std::string m = "cannot fold the bar at " + instant_text(t, zone) + " into the " + std::string(label(tf)) +
                  " frame: " + (t == kNaT ? "it has no timestamp" : "its period is already closed");
  if (start) m += std::string(" (the ") + (forming ? "forming" : "last") + " period began at " +
                  instant_text(*start, zone) + ")";
  return KadmoError::value(std::move(m));
}

// The pending bars in time order, one row per timestamp (the last version of
// each). Folds keep them so; a batch cumulation hands over its last run as it
// came, which may not be.
DataFrame ordered(const DataFrame& pending) {
  const auto& ts = datetime_index(pending)->ns;
  bool sorted = true;
  for (std::size_t i = 1; i < ts.size() && sorted; ++i) sorted = ts[i - 1] < ts[i];
  if (sorted) return pending;
  std::vector<std::size_t> order(ts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return ts[x] < ts[y]; });
  std::vector<std::size_t> keep;
  for (std::size_t i : order) {
    if (!keep.empty() && ts[keep.back()] == ts[i]) keep.back() = i;
    else keep.push_back(i);
  }
  return pending.take(keep);
}

// The first bar of a new period, laid out like the frame's own (not
// computed) columns, so that later bars of the period keep every column the
// frame aggregates even when this one lacks some.
core::Result<DataFrame> first_pending(const DataFrame& frame, const DataFrame& bar, const core::Tz& zone) {
  std::vector<std::string> names;
  std::vector<Column> cols;
  for (std::size_t j = 0; j < frame.width(); ++j) {
    if (frame.computed_meta(frame.names()[j])) continue;
    names.push_back(frame.names()[j]);
    cols.push_back(frame.column_at(j).slice(0, 0));
  }
  auto p = DataFrame::make(std::move(names), std::move(cols), core::Index::datetime({}, zone));
  if (!p) return p;
  if (auto ok = p->append(bar); !ok) return core::fail(ok.error());
  return p;
}

// `pending` (ordered) with `bar` at its place in time, replacing the bar of
// the same timestamp.
core::Result<DataFrame> with_bar(const DataFrame& pending, const DataFrame& bar, std::int64_t t) {
  const auto& ts = datetime_index(pending)->ns;
  const std::size_t hp = ts.size();
  const std::size_t i = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
  const std::size_t rest = i < hp && ts[i] == t ? i + 1 : i;
  DataFrame next = pending.slice(0, i);
  if (auto ok = next.append(bar); !ok) return core::fail(ok.error());
  if (rest < hp)
    if (auto ok = next.append(pending.slice(rest, hp)); !ok) return core::fail(ok.error());
  return next;
}

// Rewrites the frame's last row (cells and label) with the aggregate of its
// period. All or nothing.
core::Result<void> rewrite_last(DataFrame& frame, const DataFrame& agg) {
  std::vector<std::pair<std::size_t, std::size_t>> writes;  // frame column, aggregate column
  for (std::size_t j = 0; j < agg.width(); ++j) {
    auto pos = frame.column_pos(agg.names()[j]);
    if (!pos) continue;
    const core::DType to = frame.column_at(*pos).dtype(), from = agg.column_at(j).dtype();
    if (!assignable(to, from))
      return core::fail(KadmoError::dtype("cannot assign " + std::string(core::dtype_name(from)) + " values into a " +
                                          std::string(core::dtype_name(to)) + " column"));
    writes.emplace_back(*pos, j);
  }
  const std::size_t last = frame.height() - 1;
  const std::array<std::size_t, 1> at = {last};
  for (auto [pos, j] : writes)
    if (auto ok = frame.assign_positions(pos, at, agg.column_at(j)); !ok) return ok;
  const std::int64_t label = datetime_index(agg)->ns[0];
  if (const core::DatetimeIndex* fdt = datetime_index(frame); fdt && fdt->ns[last] != label) {
    // A bar earlier than the period's first one: the period is labelled by it.
    std::vector<std::int64_t> ns = fdt->ns;
    ns[last] = label;
    frame.set_index_value(core::Index::datetime(std::move(ns), fdt->tz));
  }
  return {};
}

// Keeps the smallest of the rows rewritten so far.
void note_rewrite(std::optional<std::size_t>* rewritten, std::size_t row) {
  if (rewritten && (!*rewritten || row < **rewritten)) *rewritten = row;
}

// The usual step of a live feed, without the copies of the general path: a
// bar of the forming period later than every pending one, where the pending
// bars' columns are float and so are the frame's columns of those names.
// The bar joins the pending bars in place and the period's aggregate goes
// straight into the last row: the same values, label and pending bars as the
// general path. Nothing when the case does not apply (nothing changed then).
// `add_bar(pending)` adds the bar to the pending bars: a Result<bool>, false
// (nothing added) when it cannot, and the fold then does not apply.
template <class AddBar>
std::optional<core::Result<void>> fold_in_order_with(DataFrame& frame, TfState& st, const AddBar& add_bar,
                                                     std::int64_t t, std::optional<std::size_t>* rewritten,
                                                     bool keep_computed) {
  DataFrame& pending = *st.pending;
  const auto& ts = datetime_index(pending)->ns;
  if (ts.empty() || t <= ts.back()) return std::nullopt;
  // Pending bars this path extended itself are in order already.
  TfState::LiveLookups& kept = st.live;
  const bool extended = keep_computed && kept.pending_layout == pending.layout_id() &&
                        kept.agg_rows == ts.size() && kept.agg_last == ts.back();
  if (!extended)
    for (std::size_t i = 1; i < ts.size(); ++i)
      if (ts[i - 1] >= ts[i]) return std::nullopt;
  const core::DatetimeIndex* fdt = datetime_index(frame);
  const std::size_t last = frame.height() - 1;
  if (!fdt || fdt->ns[last] != ts.front()) return std::nullopt;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The lookups by name, kept for the live fold (only: the checks differ).
  TfState::LiveLookups fresh;
  TfState::LiveLookups& lk = keep_computed ? st.live : fresh;
  if (!keep_computed || lk.frame_layout != frame.layout_id() || lk.pending_layout != pending.layout_id() ||
      lk.pos.size() != pending.width()) {
    std::vector<std::size_t> pos(pending.width(), kNone);
    std::vector<Agg> aggs(pending.width());
    for (std::size_t j = 0; j < pending.width(); ++j) {
      if (!pending.column_at(j).f64_values()) return std::nullopt;
      aggs[j] = st.aggs.of(pending.names()[j]);
      if (auto p = frame.column_pos(pending.names()[j])) {
        if (!frame.column_at(*p).f64_values()) return std::nullopt;
        if (keep_computed && frame.computed_meta(frame.names()[*p])) return std::nullopt;
        pos[j] = *p;
      }
    }
    lk = {frame.layout_id(), pending.layout_id(), std::move(pos), std::move(aggs), {}, 0, 0};
  }
  const std::vector<std::size_t>& pos = lk.pos;
  // The aggregates of the bars before this one, when kept for exactly them:
  // each reduction runs in row order, so the aggregate of that value and the
  // new bar's is the aggregate of all the bars.
  const bool running = keep_computed && lk.agg.size() == pending.width() && lk.agg_rows == pending.height() &&
                       lk.agg_last == ts.back();
  if (auto added = add_bar(pending); !added) return core::fail(added.error());
  else if (!*added) return std::nullopt;
  if (keep_computed) lk.agg.resize(pending.width());
  bool reset = false;
  for (std::size_t j = 0; j < pending.width(); ++j) {
    if (pos[j] == kNone && !keep_computed) continue;
    const auto& x = *pending.column_at(j).f64_values();
    const std::array<double, 2> two{running ? lk.agg[j] : 0.0, x.back()};
    const double v = running ? aggregate_f64(two, lk.aggs[j]) : aggregate_f64(x, lk.aggs[j]);
    if (keep_computed) lk.agg[j] = v;
    if (pos[j] == kNone) continue;
    frame.write_f64_tail(pos[j], last, std::span<const double>(&v, 1));
    if (keep_computed) continue;
    // A cell write, as the general path's assignment is: the first resets
    // every cached column, each drops the cached entry of what it wrote.
    if (!reset) frame.invalidate_computed_on_write_at(pos[j]);
    else frame.erase_computed(frame.names()[pos[j]]);
    reset = true;
  }
  if (keep_computed) {
    lk.agg_rows = pending.height();
    lk.agg_last = t;
  }
  note_rewrite(rewritten, last);
  return core::Result<void>{};
}

std::optional<core::Result<void>> fold_in_order(DataFrame& frame, TfState& st, const DataFrame& bar, std::int64_t t,
                                                std::optional<std::size_t>* rewritten, bool keep_computed = false) {
  const auto add = [&](DataFrame& pending) -> core::Result<bool> {
    if (auto ok = pending.append(bar); !ok) return core::fail(ok.error());
    return true;
  };
  return fold_in_order_with(frame, st, add, t, rewritten, keep_computed);
}

// Folds one bar (a one-row frame at instant t). All or nothing.
core::Result<void> fold_bar(DataFrame& frame, TfState& st, const DataFrame& bar, std::int64_t t,
                            const core::Tz& zone, std::optional<std::size_t>* rewritten) {
  const TimeFrame tf = st.time_frame;
  const core::DatetimeIndex* fdt = datetime_index(frame);
  const bool has_pending = st.pending && st.pending->height() > 0 && frame.height() > 0;
  // Where the forming (or, with no bars pending, the last) period began, and
  // the latest instant folded so far.
  std::optional<std::int64_t> start, latest;
  if (has_pending) {
    if (fdt) start = fdt->ns.back();
  } else if (fdt && frame.height() > 0) {
    start = latest = fdt->ns.back();
  }
  if (t == kNaT) return core::fail(unplaceable(t, tf, start, has_pending, zone));

  if (has_pending) {
    const auto& pts = datetime_index(*st.pending)->ns;
    if (unify_tz(tf, t, zone) == unify_tz(tf, pts.front(), zone))
      if (auto done = fold_in_order(frame, st, bar, t, rewritten)) return std::move(*done);
    DataFrame pending = ordered(*st.pending);
    const auto& ts = datetime_index(pending)->ns;
    latest = ts.back();
    if (unify_tz(tf, t, zone) == unify_tz(tf, ts.front(), zone)) {
      auto next = with_bar(pending, bar, t);
      if (!next) return core::fail(next.error());
      auto agg = aggregate_period(*next, st.aggs);
      if (!agg) return core::fail(agg.error());
      if (auto ok = rewrite_last(frame, *agg); !ok) return ok;
      note_rewrite(rewritten, frame.height() - 1);
      st.pending = std::move(*next);
      return {};
    }
  }
  if (latest && t <= *latest) return core::fail(unplaceable(t, tf, start, has_pending, zone));

  auto agg = aggregate_period(bar, st.aggs);
  if (!agg) return core::fail(agg.error());
  auto next = first_pending(frame, bar, zone);
  if (!next) return core::fail(next.error());
  if (auto ok = frame.append(*agg); !ok) return ok;
  st.pending = std::move(*next);
  return {};
}

core::Result<void> fold_rows(DataFrame& frame, TfState& st, const DataFrame& other,
                             std::optional<std::size_t>* rewritten) {
  const auto* dt = datetime_index(other);
  if (!dt) return core::fail(KadmoError::value("append to a time_frame DataFrame requires a DatetimeIndex"));
  // Periods are the frame's: a naive bar is a UTC instant like any other.
  const core::DatetimeIndex* fdt = datetime_index(frame);
  const core::Tz zone = fdt ? fdt->tz : dt->tz;
  for (std::size_t r = 0; r < other.height(); ++r) {
    // A single plain bar is folded as it is, not copied.
    std::optional<DataFrame> cut;
    if (other.height() != 1 || !other.computed().empty()) cut = plain(other.slice(r, r + 1));
    if (auto ok = fold_bar(frame, st, cut ? *cut : other, dt->ns[r], zone, rewritten); !ok) return ok;
  }
  return {};
}

}  // namespace

std::optional<core::Result<std::optional<std::size_t>>> fold_live(DataFrame& frame, TfState& st,
                                                                  const DataFrame& bar) {
  if (&bar == &frame || bar.height() != 1 || !bar.computed().empty() || frame.height() == 0) return std::nullopt;
  if (!st.pending || st.pending->height() == 0) return std::nullopt;
  const auto* dt = datetime_index(bar);
  const core::DatetimeIndex* fdt = datetime_index(frame);
  if (!dt || !fdt) return std::nullopt;
  const std::int64_t t = dt->ns[0];
  if (t == kNaT) return std::nullopt;
  // A bar not later than the last pending one takes the general path; the
  // paths below refuse one earlier than any pending bar as it does.
  const auto& pts = datetime_index(*st.pending)->ns;
  if (t <= pts.back()) return std::nullopt;
  std::optional<std::size_t> row;
  if (unify_tz(st.time_frame, t, fdt->tz) != unify_tz(st.time_frame, pts.front(), fdt->tz)) {
    // The next period: a row is appended, no cell of an existing one written.
    if (auto ok = fold_bar(frame, st, bar, t, fdt->tz, &row); !ok) return core::fail(ok.error());
    return core::Result<std::optional<std::size_t>>{row};
  }
  auto done = fold_in_order(frame, st, bar, t, &row, true);
  if (!done) return std::nullopt;
  if (!*done) return core::fail(done->error());
  return core::Result<std::optional<std::size_t>>{row};
}

std::optional<core::Result<std::optional<std::size_t>>> fold_live_values(DataFrame& frame, TfState& st,
                                                                         std::span<const double> values,
                                                                         std::int64_t t) {
  if (frame.height() == 0 || !st.pending || st.pending->height() == 0 || t == kNaT) return std::nullopt;
  const core::DatetimeIndex* fdt = datetime_index(frame);
  const auto* pdt = datetime_index(*st.pending);
  if (!fdt || !pdt || t <= pdt->ns.back()) return std::nullopt;
  if (unify_tz(st.time_frame, t, fdt->tz) != unify_tz(st.time_frame, pdt->ns.front(), fdt->tz)) return std::nullopt;
  const auto add = [&](DataFrame& pending) { return pending.append_f64_bar(values, t); };
  std::optional<std::size_t> row;
  auto done = fold_in_order_with(frame, st, add, t, &row, true);
  if (!done) return std::nullopt;
  if (!*done) return core::fail(done->error());
  return core::Result<std::optional<std::size_t>>{row};
}

core::Result<DataFrame> Cumulator::frame() const {
  if (!pending) {
    if (closed) return *closed;
    return core::fail(KadmoError::value("the data frame to be appended is empty"));
  }
  auto last = aggregate_period(*pending, aggs);
  if (!last || !closed) return last;
  // Positional, so duplicated column names keep their own values.
  std::vector<Column> cols;
  cols.reserve(closed->width());
  for (std::size_t j = 0; j < closed->width(); ++j) {
    Column c = closed->column_at(j);
    c.append_values(last->column_at(j));
    cols.push_back(std::move(c));
  }
  const auto& ci = std::get<core::DatetimeIndex>(closed->index().variant());
  std::vector<std::int64_t> labels = ci.ns;
  labels.push_back(std::get<core::DatetimeIndex>(last->index().variant()).ns[0]);
  return DataFrame::make(closed->names(), std::move(cols), core::Index::datetime(std::move(labels), ci.tz));
}

core::Result<Cumulator> cumulate(const DataFrame& frame, TimeFrame tf, AggSpec aggs) {
  if (frame.height() == 0) return core::fail(KadmoError::value("the data frame to be appended is empty"));
  const auto* dt = datetime_index(frame);
  if (!dt) return core::fail(KadmoError::value("cumulation target must have a DatetimeIndex"));
  const std::vector<std::size_t> bounds = run_bounds(dt->ns, tf, dt->tz);
  Cumulator c;
  c.aggs = std::move(aggs);
  if (bounds.size() > 2) {
    auto closed = aggregate_runs(frame, std::span(bounds).first(bounds.size() - 1), c.aggs);
    if (!closed) return core::fail(closed.error());
    c.closed = std::move(*closed);
  }
  c.pending = plain(frame.slice(bounds[bounds.size() - 2], frame.height()));
  return c;
}

core::Result<void> fold_append(DataFrame& frame, TfState& state, const DataFrame& other,
                               std::optional<std::size_t>* rewritten) {
  if (&other == &frame) {
    const DataFrame snapshot = other;
    return fold_append(frame, state, snapshot, rewritten);
  }
  // One bar folds all or nothing by itself. A batch is rehearsed on
  // stand-ins first so that a failure half-way through leaves nothing
  // changed; the real fold then cannot fail.
  if (other.height() > 1) {
    DataFrame frame_probe = stand_in(frame);
    // The pending bars are few and every one of them may be replaced.
    TfState state_probe{state.pending, state.aggs, state.time_frame};
    if (auto ok = fold_rows(frame_probe, state_probe, other, nullptr); !ok) return ok;
  }
  return fold_rows(frame, state, other, rewritten);
}

std::vector<DataFrame> pending_frames(const TfState& state) {
  if (!state.pending) return {};
  return {*state.pending};
}

core::Result<TfState> restore_tf_state(std::vector<DataFrame> pending, AggSpec aggs, TimeFrame tf,
                                       const DataFrame& frame) {
  if (!datetime_index(frame)) return core::fail(KadmoError::value("a time_frame frame needs a DatetimeIndex"));
  if (pending.size() > 1) return core::fail(KadmoError::value("more than one forming period"));
  TfState st{std::nullopt, std::move(aggs), tf};
  if (pending.empty()) return st;
  const auto* dt = datetime_index(pending[0]);
  if (!dt || dt->ns.empty()) return core::fail(KadmoError::value("the forming period needs dated bars"));
  if (frame.height() == 0) return core::fail(KadmoError::value("forming bars without a row to fold into"));
  const std::int64_t key = unify_tz(tf, dt->ns.front(), dt->tz);
  for (std::int64_t t : dt->ns)
    if (unify_tz(tf, t, dt->tz) != key) return core::fail(KadmoError::value("forming bars span two periods"));
  st.pending = std::move(pending[0]);
  return st;
}

}  // namespace kadmo::time
