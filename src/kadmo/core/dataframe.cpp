/*
 * Implements the data frame: a list of named, copy-on-write Columns of one common height, an Index
 * behind a shared pointer, an optional alias map and metadata for computed columns. Lookups by
 * name go through resolve and the positions_ map, and derived frames (take, slice, select,
 * set_index) share or copy those pieces instead of copying values. Appends try two fast paths that
 * grow unshared storage in place, then a general path that checks everything before it writes
 * anything. layout_id_ gets a fresh value from rebuild_positions, set_column, set_computed,
 * erase_computed and set_alias. Writes to values reset computed metadata so that stale results are
 * recomputed.
 */
#include "kadmo/core/dataframe.hpp"

#include "kadmo/core/memory.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kadmo::core {

// Checks the shape before building anything: the name and column counts must match, every column
// must have the first column's length, and a given index must have that length too. Example: two
// columns of length 3 and no index give a frame of height 3 over Index::range(3).
Result<DataFrame> DataFrame::make(std::vector<std::string> names, std::vector<Column> columns,
                                  std::optional<Index> index) {
  if (names.size() != columns.size())
    return fail(KadmoError::shape(std::to_string(names.size()) + " names but " + std::to_string(columns.size()) +
                                  " columns"));
  // With no columns the height is 0, so a non-empty index given alongside fails the check below.
  const std::size_t h = columns.empty() ? 0 : columns[0].len();
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].len() != h)
      return fail(KadmoError::shape("column \"" + names[i] + "\" has length " + std::to_string(columns[i].len()) +
                                    " but frame height is " + std::to_string(h)));
  if (index && index->len() != h)
    return fail(KadmoError::shape("index length " + std::to_string(index->len()) + " != frame height " +
                                  std::to_string(h)));
  DataFrame df;
  df.names_ = std::move(names);
  df.columns_ = std::move(columns);
  df.height_ = h;
  // Kept behind a shared pointer so that select and without_column can share the index; in-place
  // growth later checks use_count before touching it.
  df.index_ = std::make_shared<Index>(index ? std::move(*index) : Index::range(h));
  df.rebuild_positions();
  return df;
}

// One counter for all frames, starting at 1; relaxed order is enough because only distinct values
// are needed, not ordering against other memory.
std::uint64_t DataFrame::next_layout_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// When names_ repeats a name, the later position overwrites the earlier one, so lookups find the
// last column of that name.
void DataFrame::rebuild_positions() {
  layout_id_ = next_layout_id();
  positions_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) positions_[names_[i]] = i;
}

// Resolves a single level: an alias whose target is itself an alias is not followed further. The
// returned view points into the alias map's string.
std::string_view DataFrame::resolve(std::string_view name) const {
  if (aliases_->empty()) return name;
  auto it = aliases_->find(name);
  return it == aliases_->end() ? name : std::string_view(it->second);
}

std::optional<std::size_t> DataFrame::column_pos(std::string_view name) const {
  auto it = positions_.find(resolve(name));
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

// The returned Column shares its storage with the frame; a writer copies it through get_mut before
// changing it.
Result<Column> DataFrame::column(std::string_view name) const {
  if (auto p = column_pos(name)) return columns_[*p];
  return fail(KadmoError::column_not_found(std::string(name)));
}

// The pointer is valid only until columns_ next changes.
const Column* DataFrame::column_ptr(std::string_view name) const {
  auto p = column_pos(name);
  return p ? &columns_[*p] : nullptr;
}

// Looked up by the exact name; aliases are not resolved here.
const ComputedMeta* DataFrame::computed_meta(std::string_view name) const {
  auto it = computed_.find(name);
  return it == computed_.end() ? nullptr : &it->second;
}

ComputedMeta* DataFrame::computed_meta_mut(std::string_view name) {
  auto it = computed_.find(name);
  return it == computed_.end() ? nullptr : &it->second;
}

// A name without metadata leaves layout_id_ unchanged.
void DataFrame::erase_computed(std::string_view name) {
  if (auto it = computed_.find(name); it != computed_.end()) {
    computed_.erase(it);
    layout_id_ = next_layout_id();
  }
}

// A computed column is stale when its metadata covers fewer rows than the frame now has, as after
// an append.
bool DataFrame::has_stale_computed() const {
  for (const auto& [_, m] : computed_)
    if (m.rows < height_) return true;
  return false;
}

// Names and positions are copied as they are, while computed metadata is not carried into the
// result and layout_id_ is left as the default frame sets it.
DataFrame DataFrame::take(std::span<const std::size_t> positions) const {
  DataFrame out;
  out.names_ = names_;
  out.positions_ = positions_;
  out.columns_.reserve(columns_.size());
  for (const auto& c : columns_) out.columns_.push_back(c.take(positions));
  out.index_ = std::make_shared<Index>(index_->take(positions));
  out.aliases_ = aliases_;
  out.index_name_ = index_name_;
  out.height_ = positions.size();
  return out;
}

// Any nonzero byte selects its row: mask {1, 0, 2} keeps rows 0 and 2.
Result<DataFrame> DataFrame::filter_mask(std::span<const std::uint8_t> mask) const {
  if (mask.size() != height_)
    return fail(KadmoError::shape("boolean mask length " + std::to_string(mask.size()) + " != frame height " +
                                  std::to_string(height_)));
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) pos.push_back(i);
  return take(pos);
}

DataFrame DataFrame::slice(std::size_t start, std::size_t end) const {
  start = std::min<std::size_t>(start, height_);
  end = std::max(start, std::min<std::size_t>(end, height_));
  const std::uint64_t h = end - start;
  DataFrame out;
  out.names_ = names_;
  out.positions_ = positions_;
  out.columns_.reserve(columns_.size());
  for (const auto& c : columns_) out.columns_.push_back(c.slice(start, end));
  out.index_ = std::make_shared<Index>(index_->slice(start, end));
  out.aliases_ = aliases_;
  out.index_name_ = index_name_;
  out.height_ = h;
  // Computed metadata survives only when the slice is at least as long as its lookback. Example:
  // rows 100, slice 30..80: h = 50, rows = min(50, 70) = 50, origin grows by 30, and since 80 <
  // 100 the saved state, which describes row 100, is dropped.
  for (const auto& [name, m] : computed_) {
    if (h < m.lookback) continue;
    ComputedMeta k = m;
    k.rows = std::min<std::uint64_t>(h, m.rows > start ? m.rows - start : 0);
    k.origin = m.origin + start;
    if (end < m.rows) k.state.reset();
    out.computed_.emplace(name, std::move(k));
  }
  return out;
}

// Each requested name, an alias included, becomes the column's name in the result; the column
// shares storage with this frame. Computed metadata is not carried over.
Result<DataFrame> DataFrame::select(std::span<const std::string> names) const {
  DataFrame out;
  for (const auto& n : names) {
    auto p = column_pos(n);
    if (!p) return fail(KadmoError::column_not_found(n));
    out.names_.push_back(n);
    out.columns_.push_back(columns_[*p]);
  }
  out.rebuild_positions();
  out.index_ = index_;
  out.aliases_ = aliases_;
  out.index_name_ = index_name_;
  out.height_ = height_;
  return out;
}

// Every cast reads the frame's original column, so when a name appears twice in the mapping only
// the last cast is kept. An unknown name or a failing cast returns before anything is built.
Result<DataFrame> DataFrame::astype(std::span<const std::pair<std::string, DType>> mapping) const {
  std::vector<Column> cols = columns_;
  for (const auto& [name, dt] : mapping) {
    auto p = column_pos(name);
    if (!p) return fail(KadmoError::column_not_found(name));
    auto c = columns_[*p].cast(dt);
    if (!c) return fail(c.error());
    cols[*p] = std::move(*c);
  }
  return rebuilt(std::move(cols));
}

// Goes through make, so the columns are checked again against the names and the copied index;
// aliases and the index name are carried, computed metadata is not.
Result<DataFrame> DataFrame::rebuilt(std::vector<Column> columns) const {
  auto df = make(names_, std::move(columns), *index_);
  if (!df) return df;
  df->aliases_ = aliases_;
  df->index_name_ = index_name_;
  return df;
}

// Only int64, string and datetime columns can become an index; a datetime column gets a UTC index.
// The chosen column is removed from the result.
Result<DataFrame> DataFrame::set_index(std::string_view name) const {
  auto p = column_pos(name);
  if (!p) return fail(KadmoError::column_not_found(std::string(name)));
  const Column& c = columns_[*p];
  Index idx;
  if (auto* v = c.i64_values()) idx = Index::integer(v->to_vector());
  else if (auto* s = c.str_values()) idx = Index::strings(*s);
  else if (auto* d = c.datetime_values()) idx = Index::datetime(d->to_vector(), Tz::utc());
  else
    return fail(KadmoError::dtype("cannot use a " + std::string(dtype_name(c.dtype())) +
                                  " column as an index (only datetime / int64 / string)"));
  DataFrame out;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i == *p) continue;
    out.names_.push_back(names_[i]);
    out.columns_.push_back(columns_[i]);
  }
  out.rebuild_positions();
  out.index_ = std::make_shared<Index>(std::move(idx));
  out.aliases_ = aliases_;
  // The column's own name, also when an alias selected it.
  out.index_name_ = names_[*p];
  out.height_ = height_;
  return out;
}

// The instants stay the same and only the zone changes; columns are shared with this frame.
Result<DataFrame> DataFrame::tz_convert(const Tz& zone) const {
  auto* d = std::get_if<DatetimeIndex>(&index_->variant());
  if (!d) return fail(KadmoError::dtype("tz_convert requires a DatetimeIndex"));
  DataFrame out = *this;
  out.index_ = std::make_shared<Index>(Index::datetime(d->ns, zone));
  return out;
}

// out must hold height × width doubles; value (r, j) goes to out[r * w + j]. Example: w = 3, block
// starting at r0 = 512, column j = 1 starts at out + 1537 and steps by 3. String columns read as
// NaN, bools as 0 or 1, datetimes as their nanosecond counts.
void DataFrame::to_row_major_f64(double* out) const {
  const std::size_t w = columns_.size();
  // Rows in blocks so each output cache line is written while it is hot.
  constexpr std::size_t kBlock = 512;
  for (std::size_t r0 = 0; r0 < height_; r0 += kBlock) {
    const std::size_t r1 = std::min<std::size_t>(height_, r0 + kBlock);
    for (std::size_t j = 0; j < w; ++j) {
      std::visit(
          [&](const auto& s) {
            using T = typename std::decay_t<decltype(s)>::value_type;
            const auto& v = *s.data;
            double* o = out + r0 * w + j;
            for (std::size_t i = r0; i < r1; ++i, o += w) {
              if constexpr (std::is_same_v<T, std::string>) *o = kNaN;
              else *o = static_cast<double>(v[i]);
            }
          },
          columns_[j].variant());
    }
  }
}

std::vector<double> DataFrame::to_row_major_f64() const {
  std::vector<double> out(height_ * columns_.size());
  to_row_major_f64(out.data());
  return out;
}

// A pos past the last column removes nothing; the index is shared, not copied.
DataFrame DataFrame::without_column(std::size_t pos) const {
  DataFrame out;
  out.names_.reserve(names_.size());
  out.columns_.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i == pos) continue;
    out.names_.push_back(names_[i]);
    out.columns_.push_back(columns_[i]);
  }
  out.rebuild_positions();
  out.index_ = index_;
  out.aliases_ = aliases_;
  out.index_name_ = index_name_;
  out.height_ = height_;
  return out;
}

// A frame without columns takes its height from the new column and resets the index to a range
// (and drops the index name) when the old index has another length; otherwise the lengths must
// agree.
Result<void> DataFrame::set_column(std::string_view name, Column column) {
  if (columns_.empty()) {
    height_ = column.len();
    if (index_->len() != height_) {
      index_ = std::make_shared<Index>(Index::range(height_));
      index_name_.clear();
    }
  } else if (column.len() != height_) {
    return fail(KadmoError::shape("new column \"" + std::string(name) + "\" has length " +
                                  std::to_string(column.len()) + " but frame height is " + std::to_string(height_)));
  }
  layout_id_ = next_layout_id();
  // The name goes through aliases, so setting an alias replaces its target column.
  if (auto p = column_pos(name)) {
    columns_[*p] = std::move(column);
  } else {
    positions_[std::string(name)] = names_.size();
    names_.emplace_back(name);
    columns_.push_back(std::move(column));
  }
  return {};
}

namespace {

std::string_view kind_name(Index::Kind k) {
  switch (k) {
    case Index::Kind::Range: return "range";
    case Index::Kind::Integer: return "integer";
    case Index::Kind::Datetime: return "datetime";
    case Index::Kind::String: return "string";
  }
  return "?";
}

// Range and integer labels are both integers; any other pair of different
// kinds would turn instants or names into meaningless numbers.
bool kinds_combine(Index::Kind a, Index::Kind b) {
  // Range and integer indexes may mix; any other mixed pair is refused.
  auto integral = [](Index::Kind k) { return k == Index::Kind::Range || k == Index::Kind::Integer; };
  return a == b || (integral(a) && integral(b));
}

// Strings join strings and two ranges give one longer range; two datetime lists are joined under
// the first index's zone. Every other allowed pair is turned into int64 labels and concatenated.
Result<Index> appended_index(const Index& a, const Index& b) {
  if (!kinds_combine(a.kind(), b.kind()))
    return fail(KadmoError::dtype("cannot append rows with a " + std::string(kind_name(b.kind())) +
                                  " index to a frame with a " + std::string(kind_name(a.kind())) + " index"));
  if (a.kind() == Index::Kind::String) {
    auto out = std::get<StringIndex>(a.variant()).labels;
    const auto& l = std::get<StringIndex>(b.variant()).labels;
    out.insert(out.end(), l.begin(), l.end());
    return Index::strings(std::move(out));
  }
  if (a.kind() == b.kind()) {
    if (a.kind() == Index::Kind::Range) return Index::range(a.len() + b.len());
    if (a.kind() == Index::Kind::Datetime) {
      const auto& da = std::get<DatetimeIndex>(a.variant());
      auto out = da.ns;
      const auto& l = std::get<DatetimeIndex>(b.variant()).ns;
      out.insert(out.end(), l.begin(), l.end());
      return Index::datetime(std::move(out), da.tz);
    }
  }
  auto out = a.to_i64_labels();
  auto l = b.to_i64_labels();
  out.insert(out.end(), l.begin(), l.end());
  return Index::integer(std::move(out));
}

// Grows the index in place when it is unshared and the kinds allow it, so an
// append of one bar stays O(1) amortised.
bool append_index_in_place(Index& a, const Index& b) {
  // The caller must hold a unshared. Returns false for mismatched kinds and when both indexes hold
  // the same list, as when a frame meets itself, where inserting a vector into itself is not
  // allowed.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Index::Kind::Range: std::get<RangeIndex>(a.variant()).n += b.len(); return true;
    case Index::Kind::Integer: {
      auto& v = std::get<IntIndex>(a.variant()).labels;
      const auto& l = std::get<IntIndex>(b.variant()).labels;
      if (&v == &l) return false;
      v.insert(v.end(), l.begin(), l.end());
      return true;
    }
    case Index::Kind::Datetime: {
      auto& v = std::get<DatetimeIndex>(a.variant()).ns;
      const auto& l = std::get<DatetimeIndex>(b.variant()).ns;
      if (&v == &l) return false;
      v.insert(v.end(), l.begin(), l.end());
      return true;
    }
    case Index::Kind::String: {
      auto& v = std::get<StringIndex>(a.variant()).labels;
      const auto& l = std::get<StringIndex>(b.variant()).labels;
      if (&v == &l) return false;
      v.insert(v.end(), l.begin(), l.end());
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The instant as text in the zone, with its fraction when it has one, so
// two instants within one second still read differently.
std::string instant_text(std::int64_t ns, const Tz& tz) {
  // The remainder is made non-negative first: ns = -1 gives 999999999. Example: frac 1000 is
  // padded to "000001000" and trimmed to "000001"; frac 500000000 becomes ".5".
  std::string t = format_ns_tz(ns, tz);
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) frac += 1'000'000'000;
  if (frac == 0) return t;
  std::string digits = std::to_string(frac);
  digits.insert(0, 9 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return t + "." + digits;
}

std::string order_error(std::int64_t t, std::int64_t prev, const Tz& tz) {
  return "cannot append a bar at " + instant_text(t, tz) + ": it is earlier than " + instant_text(prev, tz) +
         ", the label before it, and the frame's index is in ascending time order (append bars in time order)";
}

// One value appended to an unshared float list; a shared one (a snapshot
// holds it) takes the copying path of the column.
inline void push_f64(Column& c, double x) {
  // The column must hold float64; std::get throws for any other alternative.
  auto& d = std::get<FloatData>(c.variant_mut()).data;
  if (d.use_count() != 1) {
    c.append_values(Column::f64({x}));
    return;
  }
  if (d->size() == d->capacity()) {
    // Room for as many rows again (half as many for a large list), in
    // huge pages when large, so that a feed neither copies its history
    // often nor faults page by page.
    const std::size_t n = d->size();
    // For n = 1000 the request is room_for(2000); for n = 100000 it is room_for(100000); below 64
    // rows it is room_for(64).
    d->reserve(room_for(n < 64 ? 64 : n < (std::size_t{1} << 16) ? 2 * n : n));
  }
  d->push_back(x);
}

}  // namespace

// The live bar: rows whose columns are the frame's first ones, in its order
// and of its dtypes, over an index of the same kind, while every other column
// of the frame is float or a cached bool column. The same result as the
// general path below, without its plan or any lookup by name; false (nothing
// changed) for anything else.
bool DataFrame::append_in_order(const DataFrame& other) {
  // Refuses rows wider than the frame, empty rows and rows with aliases, which the positional
  // match below could not read.
  const std::size_t ow = other.columns_.size(), w = columns_.size();
  if (ow > w || other.height_ == 0 || !other.aliases_->empty()) return false;
  const Index& oi = *other.index_;
  // A shared index belongs to a snapshot too, and an index shared with other would be grown while
  // being read, so both go to the general path.
  if (index_->kind() != oi.kind() || index_.use_count() > 1 || index_ == other.index_) return false;
  // Float columns are told apart without asking for the dtype.
  for (std::size_t i = 0; i < ow; ++i) {
    const bool both_f64 = columns_[i].f64_values() && other.columns_[i].f64_values();
    if ((!both_f64 && columns_[i].dtype() != other.columns_[i].dtype()) || names_[i] != other.names_[i]) return false;
  }
  // Every column missing from the rows must take a missing value: float takes NaN, and a bool
  // column only when it is computed.
  for (std::size_t i = ow; i < w; ++i) {
    if (columns_[i].f64_values()) continue;
    if (!(columns_[i].dtype() == DType::Bool && computed_.contains(names_[i]))) return false;
  }
  const std::size_t add = other.height_;
  const std::size_t old_len = index_->len();
  // Taken before the index grows, so note_appended can update the order hint from the old length.
  const std::int8_t was_ascending = index_->ascending_hint();
  // One row: floats are pushed directly instead of building a column for each value.
  if (add == 1) {
    for (std::size_t i = 0; i < ow; ++i) {
      const auto* x = other.columns_[i].f64_values();
      if (x) push_f64(columns_[i], (*x)[0]);
      else columns_[i].append_values(other.columns_[i]);
    }
    for (std::size_t i = ow; i < w; ++i) {
      if (columns_[i].f64_values()) push_f64(columns_[i], kNaN);
      else (void)columns_[i].append_missing(1);
    }
  } else {
    for (std::size_t i = 0; i < ow; ++i) columns_[i].append_values(other.columns_[i]);
    for (std::size_t i = ow; i < w; ++i) (void)columns_[i].append_missing(add);
  }
  // The checks above guarantee equal kinds and two distinct Index objects, so this always grows in
  // place here.
  append_index_in_place(*index_, oi);
  index_->note_appended(old_len, was_ascending);
  height_ += add;
  return true;
}

// Returns false, changing nothing, whenever the fast path does not apply; it fails only for a
// datetime label earlier than the last. Range indexes take no label, integer and datetime indexes
// need one, string indexes are never handled.
Result<bool> DataFrame::append_f64_bar(std::span<const double> values, std::optional<std::int64_t> label) {
  const std::size_t ow = values.size(), w = columns_.size();
  if (ow == 0 || ow > w || index_.use_count() > 1) return false;
  const Index::Kind kind = index_->kind();
  const bool wants_label = kind == Index::Kind::Datetime || kind == Index::Kind::Integer;
  if (kind == Index::Kind::String || wants_label != label.has_value()) return false;
  for (std::size_t i = 0; i < ow; ++i)
    if (!columns_[i].f64_values()) return false;
  for (std::size_t i = ow; i < w; ++i) {
    if (columns_[i].f64_values()) continue;
    if (!(columns_[i].dtype() == DType::Bool && computed_.contains(names_[i]))) return false;
  }
  if (kind == Index::Kind::Datetime) {
    const auto& d = std::get<DatetimeIndex>(index_->variant());
    // Checked only while the index is ascending; a label equal to the last one is accepted.
    // Integer labels are not checked.
    if (!d.ns.empty() && *label < d.ns.back() && index_->ascending())
      return fail(KadmoError::value(order_error(*label, d.ns.back(), d.tz)));
  }
  const std::size_t old_len = index_->len();
  const std::int8_t was_ascending = index_->ascending_hint();
  for (std::size_t i = 0; i < ow; ++i) push_f64(columns_[i], values[i]);
  for (std::size_t i = ow; i < w; ++i) {
    if (columns_[i].f64_values()) push_f64(columns_[i], kNaN);
    else (void)columns_[i].append_missing(1);
  }
  switch (kind) {
    case Index::Kind::Range: ++std::get<RangeIndex>(index_->variant()).n; break;
    case Index::Kind::Integer: std::get<IntIndex>(index_->variant()).labels.push_back(*label); break;
    case Index::Kind::Datetime: std::get<DatetimeIndex>(index_->variant()).ns.push_back(*label); break;
    case Index::Kind::String: break;
  }
  index_->note_appended(old_len, was_ascending);
  ++height_;
  return true;
}

// Appending a frame to itself appends a copy, which shares storage copy-on-write, so the rows
// being read never change while they are written.
Result<void> DataFrame::append(const DataFrame& other_in) {
  if (&other_in == this) {
    DataFrame snapshot = *this;
    return append(snapshot);
  }
  const DataFrame& other = other_in;
  // A frame with no columns and no rows (DataFrame({})) takes the rows as
  // they come: columns, names and index, storage shared copy-on-write.
  if (columns_.empty() && height_ == 0) {
    names_ = other.names_;
    columns_ = other.columns_;
    positions_ = other.positions_;
    index_ = std::make_shared<Index>(*other.index_);
    height_ = other.height_;
    return {};
  }
  // The fast path returns false without changing anything, so the general path then starts from
  // the same frame.
  if (append_in_order(other)) return {};
  // Validate everything first so a failure leaves the frame untouched.
  enum class Plan : std::uint8_t { Values, PadFloat, PadBool, IntToFloat };
  std::vector<Plan> plan(columns_.size());
  std::vector<const Column*> sources(columns_.size(), nullptr);
  std::vector<std::uint8_t> used(other.columns_.size(), 0);
  // Once every column of other matched by position, no lookups follow. Example: frame a, b, c, d
  // and rows a, b: both match positionally, in_order is 2, and c and d are padded without a
  // lookup.
  std::size_t in_order = 0;  // columns of `other` matched by position
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& mine = columns_[i];
    // A bar usually lists its columns in the frame's order: try that first;
    // once all of its columns matched so, no other name can be among them.
    const Column* theirs = nullptr;
    if (i < other.names_.size() && other.names_[i] == names_[i] && other.aliases_->empty()) {
      theirs = &other.columns_[i];
      ++in_order;
    } else if (in_order < other.names_.size()) {
      theirs = other.column_ptr(names_[i]);
    }
    if (theirs) {
      if (theirs->dtype() != mine.dtype())
        return fail(KadmoError::dtype("cannot append a " + std::string(dtype_name(theirs->dtype())) +
                                      " column onto a " + std::string(dtype_name(mine.dtype())) + " column"));
      plan[i] = Plan::Values;
      sources[i] = theirs;
      // The pointer difference gives the index of the matched column of other, marked so that
      // unmatched columns can be reported below.
      used[static_cast<std::size_t>(theirs - other.columns_.data())] = 1;
      continue;
    }
    const DType d = mine.dtype();
    // Float columns pad with NaN; bool columns only when computed; a plain int64 column becomes
    // float64 with NaN; string, datetime, plain bool and computed int64 columns refuse.
    const bool computed = d != DType::Float64 && computed_.contains(names_[i]);
    if (d == DType::Float64) plan[i] = Plan::PadFloat;
    else if (d == DType::Bool && computed) plan[i] = Plan::PadBool;
    else if (d == DType::Int64 && !computed) plan[i] = Plan::IntToFloat;
    else
      return fail(KadmoError::dtype("cannot append: column \"" + names_[i] + "\" (" + std::string(dtype_name(d)) +
                                    ") is missing from the appended frame and has no missing-value representation"));
  }
  // A column the frame does not have would be lost without a word.
  for (std::size_t j = 0; j < used.size(); ++j)
    if (!used[j])
      return fail(KadmoError::value("cannot append: column \"" + other.names_[j] +
                                    "\" is not a column of the frame (add it first, e.g. df[\"" + other.names_[j] +
                                    "\"] = value)"));
  const std::size_t add = other.height_;
  const std::size_t old_len = index_->len();
  const std::int8_t was_ascending = index_->ascending_hint();
  const bool same_kind = index_->kind() == other.index_->kind();
  std::optional<Index> new_index;
  // An empty frame with another index kind adopts a copy of the rows' index. A different kind, a
  // shared index or the same index object needs a new index, and appended_index can still fail
  // here, before any column changes.
  if (height_ == 0 && !same_kind) {
    // No labels yet: the frame takes the kind of the rows' index.
    new_index = *other.index_;
  } else if (add == 0) {
    // Nothing to label: the index stays as it is, whatever the other kind.
  } else if (!same_kind || index_.use_count() > 1 || index_ == other.index_) {
    auto idx = appended_index(*index_, *other.index_);
    if (!idx) return fail(idx.error());
    new_index = std::move(*idx);
  }
  // From here on nothing fails, so the frame is never left half appended.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    switch (plan[i]) {
      case Plan::Values: c.append_values(*sources[i]); break;
      case Plan::PadFloat:
      case Plan::PadBool: (void)c.append_missing(add); break;
      case Plan::IntToFloat: {
        // The whole column is rebuilt as float64; int64 values above 2^53 in magnitude lose
        // exactness.
        std::vector<double> f = c.to_f64_vec();
        f.insert(f.end(), add, kNaN);
        c = Column::f64(std::move(f));
        break;
      }
    }
  }
  if (new_index) index_ = std::make_shared<Index>(std::move(*new_index));
  else if (add > 0) append_index_in_place(*index_, *other.index_);
  if (add > 0) index_->note_appended(old_len, was_ascending);
  height_ += add;
  return {};
}


// Only checks two non-empty datetime indexes while the frame's index is ascending. Each row must
// be no earlier than the one before: frame last 100, rows {100, 99} fail at 99 against 100,
// reported in the frame's zone.
Result<void> check_append_order(const DataFrame& frame, const DataFrame& rows) {
  const auto* d = std::get_if<DatetimeIndex>(&frame.index().variant());
  const auto* r = std::get_if<DatetimeIndex>(&rows.index().variant());
  if (!d || !r || d->ns.empty() || r->ns.empty()) return {};
  if (!frame.index().ascending()) return {};
  std::int64_t prev = d->ns.back();
  for (std::int64_t t : r->ns) {
    if (t < prev) return fail(KadmoError::value(order_error(t, prev, d->tz)));
    prev = t;
  }
  return {};
}

// Every check runs before the first write. A single value is written to all positions: positions
// {2, 5, 7} with one value all get it.
Result<void> DataFrame::assign_positions(std::size_t col, std::span<const std::size_t> positions,
                                         const Column& values) {
  if (col >= columns_.size())
    return fail(KadmoError::shape("column position " + std::to_string(col) + " is out of range (width " +
                                  std::to_string(columns_.size()) + ")"));
  const std::size_t nv = values.len();
  if (nv != 1 && nv != positions.size())
    return fail(KadmoError::shape("cannot assign " + std::to_string(nv) + " values to " +
                                  std::to_string(positions.size()) + " selected rows"));
  for (auto p : positions)
    if (p >= height_)
      return fail(KadmoError::shape("row position " + std::to_string(p) + " is out of range (height " +
                                    std::to_string(height_) + ")"));
  Column& c = columns_[col];
  const DType cd = c.dtype(), vd = values.dtype();
  auto value_at = [&](std::size_t k) { return nv == 1 ? 0 : k; };
  auto mismatch = [&] {
    return fail(KadmoError::dtype("cannot assign " + std::string(dtype_name(vd)) + " values into a " +
                                  std::string(dtype_name(cd)) + " column"));
  };
  // A float column accepts float or int64 values, turned into doubles.
  if (cd == DType::Float64) {
    if (vd != DType::Float64 && vd != DType::Int64) return mismatch();
    auto src = values.to_f64_vec();
    auto* dst = c.f64_mut();
    for (std::size_t k = 0; k < positions.size(); ++k) (*dst)[positions[k]] = src[value_at(k)];
  } else if (cd == DType::Int64 && vd == DType::Float64) {
    const auto& src = *values.f64_values();
    // Whole numbers inside the int64 range stay int; anything else (fractions,
    // NaN, values an int64 cannot hold) turns the column into float64.
    bool whole = std::all_of(src.begin(), src.end(), [](double x) {
      // The upper bound excludes 2^63 because int64 cannot hold it. Example: values {3.0, 4.5}
      // fail the test at 4.5, so the column becomes float64 and then takes both values.
      return std::isfinite(x) && std::trunc(x) == x && x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    });
    if (whole) {
      auto* dst = c.i64_mut();
      for (std::size_t k = 0; k < positions.size(); ++k)
        (*dst)[positions[k]] = saturating_f64_to_i64(src[value_at(k)]);
    } else {
      auto f = c.to_f64_vec();
      for (std::size_t k = 0; k < positions.size(); ++k) f[positions[k]] = src[value_at(k)];
      c = Column::f64(std::move(f));
    }
  } else if (cd != vd) {
    // Other dtypes must match exactly: bool values into an int64 column fail.
    return mismatch();
  } else {
    std::visit(
        [&](auto& s) {
          using S = std::decay_t<decltype(s)>;
          const auto& src = *std::get<S>(values.variant()).data;
          auto copy_src = src;  // values may alias the destination storage
          if (s.data.use_count() > 1) s.data = std::make_shared<typename S::values_type>(*s.data);
          for (std::size_t k = 0; k < positions.size(); ++k) (*s.data)[positions[k]] = copy_src[value_at(k)];
        },
        c.variant_mut());
  }
  // Also clears the results and state of every other computed column.
  invalidate_computed_on_write_at(col);
  return {};
}

void DataFrame::set_computed(const std::string& name, std::string directive, std::uint64_t lookback) {
  // The metadata starts as covering all current rows, with no saved state and origin 0.
  computed_[name] = ComputedMeta{std::move(directive), std::nullopt, lookback, height_, 0, nullptr};
  layout_id_ = next_layout_id();
}

// An unknown name is ignored.
void DataFrame::set_computed_state(const std::string& name, std::optional<std::vector<double>> state) {
  if (auto* m = computed_meta_mut(name)) m->state = std::move(state);
}

Result<void> DataFrame::update_computed_tail(std::string_view name, std::size_t start, const Column& values) {
  // Looked up in positions_ directly, so an alias does not reach the column here.
  auto it = positions_.find(name);
  if (it == positions_.end()) return fail(KadmoError::column_not_found(std::string(name)));
  Column& c = columns_[it->second];
  if (c.dtype() != values.dtype() || (values.dtype() != DType::Float64 && values.dtype() != DType::Bool))
    return fail(KadmoError::dtype("computed tail dtype " + std::string(dtype_name(values.dtype())) +
                                  " does not match column \"" + std::string(name) + "\" dtype " +
                                  std::string(dtype_name(c.dtype()))));
  // Values that would fall past the end are dropped: with n = 10, start 8 and five values, only
  // rows 8 and 9 are written.
  const std::size_t n = c.len();
  if (auto* src = values.f64_values()) {
    auto* dst = c.f64_mut();
    for (std::size_t i = 0; i < src->size() && start + i < n; ++i) (*dst)[start + i] = (*src)[i];
  } else {
    const auto& s = *values.bool_values();
    auto* dst = c.bool_mut();
    for (std::size_t i = 0; i < s.size() && start + i < n; ++i) (*dst)[start + i] = s[i];
  }
  // Marks the column as computed up to the current height; other computed columns are left as they
  // are.
  if (auto* m = computed_meta_mut(name)) m->rows = height_;
  return {};
}

void DataFrame::invalidate_computed_on_write_at(std::size_t col) {
  // Removes the written column's own metadata, then resets the rest so that each is computed again
  // from the start.
  if (col < names_.size()) erase_computed(names_[col]);
  for (auto& [_, m] : computed_) {
    m.rows = 0;
    m.state.reset();
    m.prepared.reset();
  }
}

// Returns false for a position past the end or a column that is not float64; values past the end
// are dropped and computed metadata is not touched.
bool DataFrame::write_f64_tail(std::size_t pos, std::size_t start, std::span<const double> values) {
  if (pos >= columns_.size() || !columns_[pos].f64_values()) return false;
  auto* dst = columns_[pos].f64_mut();
  const std::size_t n = dst->size();
  for (std::size_t i = 0; i < values.size() && start + i < n; ++i) (*dst)[start + i] = values[i];
  return true;
}

// Asks for the last value of each float column with write intent, ahead of a pushed value landing
// near it.
void DataFrame::prefetch_tails() const {
  for (const Column& c : columns_)
    if (const auto* v = c.f64_values(); v && !v->empty()) __builtin_prefetch(v->data() + v->size() - 1, 1);
}

// Stage 0 asks for the frame object, stage 1 for the column array and the first computed node,
// every other stage for the Buffer objects of float columns and the computed state and prepared
// data. Lines are taken as 64 bytes.
void DataFrame::prefetch_stage(int stage) const {
  const auto lines = [](const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
  };
  switch (stage) {
    case 0: lines(this, sizeof(*this)); break;
    case 1:
      lines(columns_.data(), columns_.size() * sizeof(Column));
      // The map's nodes are linked: only its first one can be asked for
      // without waiting on another.
      if (!computed_.empty()) __builtin_prefetch(&*computed_.begin());
      break;
    default:
      for (const Column& c : columns_)
        if (const auto* v = c.f64_values()) __builtin_prefetch(v);
      for (const auto& [name, m] : computed_) {
        if (m.state && !m.state->empty()) __builtin_prefetch(m.state->data(), 1);
        if (m.prepared) __builtin_prefetch(m.prepared.get());
      }
      break;
  }
}

// Null for a position past the end or a column that is not float64; otherwise the storage is made
// unique and owned first.
Buffer<double>* DataFrame::f64_column_mut(std::size_t pos) {
  return pos < columns_.size() ? columns_[pos].f64_mut() : nullptr;
}

// The alias map may be shared with derived frames, so it is copied before the write; the target is
// not checked against the columns.
void DataFrame::set_alias(std::string name, std::string target) {
  layout_id_ = next_layout_id();
  if (aliases_.use_count() > 1) aliases_ = std::make_shared<AliasMap>(*aliases_);
  (*aliases_)[std::move(name)] = std::move(target);
}

}  // namespace kadmo::core
