/*
 * Stores the row index as one of four label kinds: a bare count whose labels are the positions,
 * integer labels, UTC nanosecond datetimes with a zone, or strings. Every query dispatches on the
 * kind held. A range index answers by arithmetic, while the other kinds search or copy their
 * vectors, and label_slice also relies on the labels being ascending. ascending() fills a cached
 * tri-state flag on first use, and note_appended keeps that flag current after an append by
 * checking only the new labels.
 */
#include "kadmo/core/index.hpp"

#include <algorithm>

namespace kadmo::core {

std::size_t Index::len() const {
  return std::visit(
      [](const auto& x) -> std::size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, RangeIndex>) return x.n;
        else if constexpr (std::is_same_v<T, IntIndex>) return x.labels.size();
        else if constexpr (std::is_same_v<T, DatetimeIndex>) return x.ns.size();
        else return x.labels.size();
      },
      v_);
}

std::optional<std::size_t> Index::position_of(const Label& label) const {
  // A string index matches only string labels and an integer-like index only int64 labels; a label
  // of the other kind yields nothing rather than an error.
  if (auto* s = std::get_if<StringIndex>(&v_)) {
    auto* l = std::get_if<std::string>(&label);
    if (!l) return std::nullopt;
    auto it = std::find(s->labels.begin(), s->labels.end(), *l);
    if (it == s->labels.end()) return std::nullopt;
    return static_cast<std::size_t>(it - s->labels.begin());
  }
  auto* k = std::get_if<std::int64_t>(&label);
  if (!k) return std::nullopt;
  if (auto* r = std::get_if<RangeIndex>(&v_)) {
    // A range index's label is its position, so membership is just 0 <= k < n; testing the sign
    // before the unsigned cast keeps a negative k from wrapping into range.
    if (*k >= 0 && static_cast<std::uint64_t>(*k) < r->n) return static_cast<std::size_t>(*k);
    return std::nullopt;
  }
  const std::vector<std::int64_t>& labels =
      std::holds_alternative<IntIndex>(v_) ? std::get<IntIndex>(v_).labels : std::get<DatetimeIndex>(v_).ns;
  // A linear scan: with duplicate labels the first position is returned.
  auto it = std::find(labels.begin(), labels.end(), *k);
  if (it == labels.end()) return std::nullopt;
  return static_cast<std::size_t>(it - labels.begin());
}

std::pair<std::size_t, std::size_t> Index::label_slice(const std::optional<Label>& start,
                                                       const std::optional<Label>& stop) const {
  if (auto* s = std::get_if<StringIndex>(&v_)) {
    const auto& L = s->labels;
    std::size_t lo = 0, hi = L.size();
    // A start or stop of the wrong label kind is treated as absent, leaving that end open.
    const std::string* a = start ? std::get_if<std::string>(&*start) : nullptr;
    const std::string* b = stop ? std::get_if<std::string>(&*stop) : nullptr;
    if (a) {
      lo = L.size();
      for (std::size_t i = 0; i < L.size(); ++i)
        if (!(L[i] < *a)) {
          lo = i;
          break;
        }
    }
    if (b)
      while (hi > 0 && L[hi - 1] > *b) --hi;
    // Raising hi to lo turns a stop below the start into an empty range instead of hi < lo.
    return {lo, std::max(hi, lo)};
  }
  std::vector<std::int64_t> owned;
  const std::vector<std::int64_t>* labels = nullptr;
  std::size_t n = len();
  if (auto* i = std::get_if<IntIndex>(&v_)) labels = &i->labels;
  else if (auto* d = std::get_if<DatetimeIndex>(&v_)) labels = &d->ns;
  auto at = [&](std::size_t i) -> std::int64_t { return labels ? (*labels)[i] : static_cast<std::int64_t>(i); };
  const std::int64_t* a = start ? std::get_if<std::int64_t>(&*start) : nullptr;
  const std::int64_t* b = stop ? std::get_if<std::int64_t>(&*stop) : nullptr;
  std::size_t lo = 0, hi = n;
  if (a) {
    lo = n;
    for (std::size_t i = 0; i < n; ++i)
      if (at(i) >= *a) {
        lo = i;
        break;
      }
  }
  // hi becomes the position after the last label <= stop; if no label qualifies it stays at lo and
  // the range is empty. Example: labels 10,20,30,40 with start 15 and stop 30 give lo = 1 and hi =
  // 3, the labels 20 and 30.
  if (b) {
    hi = lo;
    for (std::size_t i = n; i > 0; --i)
      if (at(i - 1) <= *b) {
        hi = i;
        break;
      }
  }
  return {lo, std::max(hi, lo)};
}

Index Index::take(std::span<const std::size_t> positions) const {
  return std::visit(
      [&](const auto& x) -> Index {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, RangeIndex>) {
          // The positions become the new labels, so a taken range index turns into an integer
          // index; no branch bounds-checks positions, so each must be below len().
          std::vector<std::int64_t> out(positions.begin(), positions.end());
          return Index::integer(std::move(out));
        } else if constexpr (std::is_same_v<T, IntIndex>) {
          std::vector<std::int64_t> out;
          out.reserve(positions.size());
          for (auto p : positions) out.push_back(x.labels[p]);
          return Index::integer(std::move(out));
        } else if constexpr (std::is_same_v<T, DatetimeIndex>) {
          std::vector<std::int64_t> out;
          out.reserve(positions.size());
          for (auto p : positions) out.push_back(x.ns[p]);
          return Index::datetime(std::move(out), x.tz);
        } else {
          std::vector<std::string> out;
          out.reserve(positions.size());
          for (auto p : positions) out.push_back(x.labels[p]);
          return Index::strings(std::move(out));
        }
      },
      v_);
}

Index Index::slice(std::size_t start, std::size_t end) const {
  return std::visit(
      [&](const auto& x) -> Index {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, RangeIndex>) {
          // A sliced range index restarts at 0 with end - start rows; start <= end <= len() is
          // assumed here and in the other branches.
          return Index::range(end - start);
        } else if constexpr (std::is_same_v<T, IntIndex>) {
          return Index::integer({x.labels.begin() + start, x.labels.begin() + end});
        } else if constexpr (std::is_same_v<T, DatetimeIndex>) {
          return Index::datetime({x.ns.begin() + start, x.ns.begin() + end}, x.tz);
        } else {
          return Index::strings({x.labels.begin() + start, x.labels.begin() + end});
        }
      },
      v_);
}

std::vector<std::int64_t> Index::to_i64_labels() const {
  if (auto* r = std::get_if<RangeIndex>(&v_)) {
    std::vector<std::int64_t> out(r->n);
    for (std::size_t i = 0; i < r->n; ++i) out[i] = static_cast<std::int64_t>(i);
    return out;
  }
  if (auto* i = std::get_if<IntIndex>(&v_)) return i->labels;
  if (auto* d = std::get_if<DatetimeIndex>(&v_)) return d->ns;
  return {};
}

std::optional<Tz> Index::tz() const {
  if (auto* d = std::get_if<DatetimeIndex>(&v_)) return d->tz;
  return std::nullopt;
}

namespace {

// The integer or datetime labels, or null for a range or string index.
const std::vector<std::int64_t>* int_labels(const Index::Variant& v) {
  if (auto* i = std::get_if<IntIndex>(&v)) return &i->labels;
  if (auto* d = std::get_if<DatetimeIndex>(&v)) return &d->ns;
  return nullptr;
}

// Starting at from compares l[from] with l[from + 1] first, so passing old_len - 1 also checks the
// seam between the last old label and the first appended one.
bool non_decreasing(const std::vector<std::int64_t>& l, std::size_t from) {
  for (std::size_t i = from + 1; i < l.size(); ++i)
    if (l[i] < l[i - 1]) return false;
  return true;
}

}  // namespace

bool Index::ascending() const {
  // Relaxed order is enough: threads racing here compute the same answer from the same labels and
  // store equal values.
  const std::int8_t known = ascending_.load(std::memory_order_relaxed);
  if (known != kUnknown) return known == 1;
  bool yes = true;
  // A range index keeps yes = true; a string index is reported as not ascending.
  if (const auto* l = int_labels(v_)) yes = non_decreasing(*l, 0);
  else if (std::holds_alternative<StringIndex>(v_)) yes = false;
  ascending_.store(yes ? 1 : 0, std::memory_order_relaxed);
  return yes;
}

void Index::note_appended(std::size_t old_len, std::int8_t before) {
  std::int8_t now = kUnknown;
  // A range index is ascending by construction, and a flag already 0 stays 0, since appending
  // cannot remove an existing descent.
  if (std::holds_alternative<RangeIndex>(v_)) now = 1;
  else if (before == 0) now = 0;
  else if (const auto* l = int_labels(v_); before == 1 && l)
    now = non_decreasing(*l, old_len > 0 ? old_len - 1 : 0) ? 1 : 0;
  // In any other case (flag unknown before, or a string index) the flag stays unknown and
  // ascending() rescans later. Example: old labels 1,3 with 5,4 appended and old_len 2: 5 >= 3
  // passes, 4 < 5 fails, so the flag becomes 0.
  ascending_.store(now, std::memory_order_relaxed);
}

}  // namespace kadmo::core
