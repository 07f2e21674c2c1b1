/*
 * Operations on a column whose values sit in one of several typed storages held in a variant, each
 * storage reaching its values through a shared pointer. Reads go through std::visit or the typed
 * accessors. Writes that append first make the storage unique and owned, so other columns sharing
 * it never see the change. Casts and epoch conversions read the values, build a new vector and
 * wrap it with a Column factory. Epoch conversions scale values to nanoseconds and check each
 * multiply for overflow.
 */
#include "kadmo/core/column.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "kadmo/core/memory.hpp"

namespace kadmo::core {

namespace {

// Applies f to the values container of whichever alternative is held; every alternative exposes it
// through its `data` pointer.
template <class F>
decltype(auto) visit_data(const Column::Variant& v, F&& f) {
  return std::visit([&](const auto& s) -> decltype(auto) { return f(*s.data); }, v);
}

}  // namespace

// Relies on the variant's alternative order: 0 float, 1 bool, 2 int64, 3 object, and any other
// index is read as datetime, so reordering the alternatives changes the reported dtypes.
int Column::dtype_of_variant() const {
  switch (v_.index()) {
    case 0: return static_cast<int>(DType::Float64);
    case 1: return static_cast<int>(DType::Bool);
    case 2: return static_cast<int>(DType::Int64);
    case 3: return static_cast<int>(DType::Object);
    default: return static_cast<int>(DType::Datetime);
  }
}

std::size_t Column::len() const {
  return visit_data(v_, [](const auto& vec) { return vec.size(); });
}

// True when another holder, such as a second Column, points at the same storage object; use_count
// reflects the moment of the call.
bool Column::is_shared() const {
  return std::visit([](const auto& s) { return s.data.use_count() > 1; }, v_);
}

bool Column::is_borrowed() const {
  return std::visit(
      [](const auto& s) {
        // String storage has no borrowed form, so only the numeric buffers are asked.
        if constexpr (std::is_same_v<typename std::decay_t<decltype(s)>::value_type, std::string>) return false;
        else return s.data->borrowed();
      },
      v_);
}

// Two columns with the same id hold the same storage object; equals uses this to skip the scan.
const void* Column::storage_id() const {
  return std::visit([](const auto& s) -> const void* { return s.data.get(); }, v_);
}

// Gathers the values at positions, in order, into fresh storage. Positions may repeat, and each
// must be below len() because indexing is unchecked.
Column Column::take(std::span<const std::size_t> positions) const {
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        using V = typename S::values_type;
        const auto& src = *s.data;
        if constexpr (std::is_same_v<typename S::value_type, std::string>) {
          V out;
          out.reserve(positions.size());
          for (std::size_t p : positions) out.push_back(src[p]);
          return Column(S{std::make_shared<V>(std::move(out))});
        } else {
          // Every slot of the uninitialised buffer is written by the loop below, one per position.
          V out = V::uninit(positions.size());
          auto* o = out.data();
          for (std::size_t k = 0; k < positions.size(); ++k) o[k] = src[positions[k]];
          return Column(S{std::make_shared<V>(std::move(out))});
        }
      },
      v_);
}

Column Column::slice(std::size_t start, std::size_t end) const {
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        const auto& src = *s.data;
        // Copies the values in [start, end) into fresh storage; requires start <= end <= len().
        return Column(S{std::make_shared<typename S::values_type>(src.begin() + start, src.begin() + end)});
      },
      v_);
}

bool Column::equals(const Column& other) const {
  if (v_.index() != other.v_.index()) return false;
  if (auto* a = f64_values()) {
    const auto& b = *other.f64_values();
    if (a->size() != b.size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
      double x = (*a)[i], y = b[i];
      if (std::isnan(x) || std::isnan(y)) {
        if (!(std::isnan(x) && std::isnan(y))) return false;
      } else if (x != y) {
        return false;
      }
    }
    return true;
  }
  // Reached only for non-float columns; shared storage equals itself without comparing values.
  if (storage_id() == other.storage_id()) return true;
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // std::get cannot throw here because the variant indices were checked to match.
        return *s.data == *std::get<S>(other.v_).data;
      },
      v_);
}

namespace {

// The storage made unique and owned before `extra` values are appended: a
// shared or borrowed one is copied once, into a buffer with room to grow (not
// copied to its size and then again to grow it).
template <class S>
void unshare_for_append(S& s, std::size_t extra) {
  using V = typename S::values_type;
  // String storage only needs unsharing when another holder exists.
  if constexpr (std::is_same_v<typename S::value_type, std::string>) {
    if (s.data.use_count() <= 1) return;
  } else {
    // A numeric storage also needs copying when it is borrowed, because appending writes to it.
    if (s.data.use_count() <= 1 && !s.data->borrowed()) return;
  }
  auto fresh = std::make_shared<V>();
  // Reserves growth room once, so the appends that follow do not reallocate again.
  fresh->reserve(room_for(s.data->size() + extra));
  const V& old = *s.data;
  fresh->insert(fresh->end(), old.begin(), old.end());
  s.data = std::move(fresh);
}

}  // namespace

// Floats receive NaN and bools receive 0 (false), so n = 3 on a float column adds three NaN. Other
// dtypes have no placeholder and fail without changing the column.
Result<void> Column::append_missing(std::size_t n) {
  if (auto* f = std::get_if<FloatData>(&v_)) {
    unshare_for_append(*f, n);
    f->data->insert(f->data->end(), n, kNaN);
    return {};
  }
  if (auto* b = std::get_if<BoolData>(&v_)) {
    unshare_for_append(*b, n);
    b->data->insert(b->data->end(), n, std::uint8_t{0});
    return {};
  }
  return fail(KadmoError::dtype("column type " + std::string(dtype_name(dtype())) +
                                " has no missing-value placeholder"));
}

// Requires other to hold the same alternative; otherwise std::get throws std::bad_variant_access
// before anything is appended.
void Column::append_values(const Column& other) {
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        // Held across the unsharing below, which replaces a self-appended
        // borrowed storage that nothing else holds.
        const auto held = std::get<S>(other.v_).data;
        // The local shared pointer keeps the source alive even if unsharing replaces the storage
        // it came from.
        const auto& src = *held;
        unshare_for_append(s, src.size());
        // Self-append: copy the source first, it aliases the destination.
        if (&src == s.data.get()) {
          auto copy = src;
          s.data->insert(s.data->end(), copy.begin(), copy.end());
        } else {
          s.data->insert(s.data->end(), src.begin(), src.end());
        }
      },
      v_);
}

std::vector<double> Column::to_f64_vec() const {
  return std::visit(
      [&](const auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        std::vector<double> out;
        const auto& src = *s.data;
        if constexpr (std::is_same_v<T, std::string>) {
          // Text has no numeric reading, so each string becomes NaN.
          out.assign(src.size(), kNaN);
        } else {
          out.resize(src.size());
          // Bools become 0 or 1; int64 and datetime nanoseconds lose precision beyond 2^53.
          for (std::size_t i = 0; i < src.size(); ++i) out[i] = static_cast<double>(src[i]);
        }
        return out;
      },
      v_);
}

// NaN gives 0, and out-of-range values clamp: 1e19 gives INT64_MAX, -1e19 gives INT64_MIN. Other
// values truncate toward zero, so 2.7 gives 2 and -2.7 gives -2.
std::int64_t saturating_f64_to_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is itself representable, so it returns the same value the cast would.
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// NaN and infinities get fixed spellings; other values use the shortest round-trip digits in fixed
// notation.
std::string float_to_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Large enough for the longest fixed form of a double, which is about 330 characters for the
  // smallest subnormal.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Fixed notation of the shortest round trip; drop a trailing ".0" form.
  if (auto dot = s.find('.'); dot != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

namespace {

// Strings without their own zone are read as UTC.
Result<Column> cast_to_datetime_from_strings(const Column& c) { return c.to_datetime_tz(Tz::utc()); }

}  // namespace

Result<Column> Column::cast(DType target) const {
  const DType from = dtype();
  if (from == target) return *this;
  const std::string from_name(dtype_name(from));
  switch (target) {
    case DType::Float64:
      return Column::f64(to_f64_vec());
    // NaN counts as true, as does any nonzero value. Datetime and object columns are refused.
    case DType::Bool: {
      if (from == DType::Datetime || from == DType::Object)
        return fail(KadmoError::dtype("cannot cast a " + from_name + " column to bool"));
      // Starts all false; only float and int64 sources remain here because bool-to-bool returned
      // early.
      std::vector<std::uint8_t> out(len());
      if (auto* f = f64_values())
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = ((*f)[i] != 0.0 || std::isnan((*f)[i])) ? 1 : 0;
      else if (auto* n = i64_values())
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*n)[i] != 0;
      return Column::boolean(std::move(out));
    }
    // Floats saturate, bools give 0 or 1, and datetimes give their nanoseconds.
    case DType::Int64: {
      if (from == DType::Object) return fail(KadmoError::dtype("cannot cast a object column to int64"));
      std::vector<std::int64_t> out(len());
      if (auto* f = f64_values())
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = saturating_f64_to_i64((*f)[i]);
      else if (auto* b = bool_values())
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*b)[i];
      else if (auto* d = datetime_values())
        out = d->to_vector();
      return Column::i64(std::move(out));
    }
    // Only text parses into datetimes; numbers go through the epoch conversions instead.
    case DType::Datetime:
      if (from == DType::Object) return cast_to_datetime_from_strings(*this);
      return fail(KadmoError::dtype("cannot parse a " + from_name + " column as datetime"));
    // Bools are written as "True" and "False", and datetimes are written through format_ns.
    case DType::Object: {
      std::vector<std::string> out;
      out.reserve(len());
      if (auto* f = f64_values())
        for (double x : *f) out.push_back(float_to_text(x));
      else if (auto* b = bool_values())
        for (auto x : *b) out.emplace_back(x ? "True" : "False");
      else if (auto* n = i64_values())
        for (auto x : *n) out.push_back(std::to_string(x));
      else if (auto* d = datetime_values())
        for (auto x : *d) out.push_back(format_ns(x));
      return Column::str(std::move(out));
    }
  }
  // Reached only for a target outside the handled enumerators.
  return fail(KadmoError::dtype("unsupported cast"));
}

// Parses every string in the given zone; the first string that fails to parse aborts the whole
// conversion.
Result<Column> Column::to_datetime_tz(const Tz& zone) const {
  if (std::holds_alternative<DatetimeData>(v_)) return *this;
  const auto* s = str_values();
  if (!s) return fail(KadmoError::dtype("cannot parse a " + std::string(dtype_name(dtype())) + " column as datetime"));
  std::vector<std::int64_t> out;
  out.reserve(s->size());
  for (const auto& text : *s) {
    auto ns = parse_ns_in_tz(text, zone);
    if (!ns) return fail(KadmoError::value("could not parse datetime " + quoted(text)));
    out.push_back(*ns);
  }
  return Column::datetime(std::move(out));
}

namespace {

// Returns the nanoseconds per unit, with 0 standing for an unknown unit.
std::int64_t epoch_unit_factor(std::string_view unit) {
  if (unit == "s") return 1'000'000'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "us") return 1'000;
  if (unit == "ns") return 1;
  return 0;
}

KadmoError bad_epoch(std::string_view unit) {
  return KadmoError::value("invalid epoch unit " + quoted(unit) + " or overflow");
}

KadmoError not_epoch(DType d) {
  return KadmoError::dtype("cannot read a " + std::string(dtype_name(d)) +
                           " column as an epoch timestamp (need int64 / float64)");
}

}  // namespace

// Floats are rounded to the nearest nanosecond: 1.5 s becomes 1'500'000'000 ns, and 1.5e-9 s
// rounds to 2 ns. A datetime column is returned unchanged.
Result<Column> Column::epoch_to_datetime_rounded(std::string_view unit) const {
  const DType d = dtype();
  if (d == DType::Datetime) return *this;
  if (d != DType::Int64 && d != DType::Float64) return fail(not_epoch(d));
  const std::int64_t factor = epoch_unit_factor(unit);
  const std::size_t n = len();
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The unit check sits inside the loop, so an empty column with an unknown unit still succeeds.
    if (factor == 0) return fail(bad_epoch(unit));
    if (d == DType::Int64) {
      // Int64 input fails on any product that does not fit in 64 bits.
      if (__builtin_mul_overflow((*i64_values())[i], factor, &out[i])) return fail(bad_epoch(unit));
    } else {
      const double x = std::round((*f64_values())[i] * static_cast<double>(factor));
      // [-2^63, 2^63) is what fits; NaN fails both comparisons.
      if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return fail(bad_epoch(unit));
      out[i] = static_cast<std::int64_t>(x);
    }
  }
  return Column::datetime(std::move(out));
}

Result<Column> Column::epoch_to_datetime(std::string_view unit) const {
  const DType d = dtype();
  if (d != DType::Int64 && d != DType::Float64) return fail(not_epoch(d));
  const std::int64_t factor = epoch_unit_factor(unit);
  auto bad = [&] { return fail(bad_epoch(unit)); };
  const std::size_t n = len();
  std::vector<std::int64_t> out(n);
  if (factor == 0) {
    // An empty column succeeds even with an unknown unit.
    if (n == 0) return Column::datetime({});
    return bad();
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t v;
    if (d == DType::Int64) {
      v = (*i64_values())[i];
    } else {
      // Datetimes have no missing value, and a NaN read as 0 would be a
      // valid-looking 1970-01-01; a float beyond the 64-bit range would be
      // clamped to the end of the range. Both are refused instead.
      const double x = (*f64_values())[i];
      if (std::isnan(x)) return fail(KadmoError::value("cannot read NaN as an epoch timestamp"));
      if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return bad();
      v = static_cast<std::int64_t>(x);  // toward zero
    }
    // Scaling by the factor can overflow even when the input fits; the product is refused then.
    if (__builtin_mul_overflow(v, factor, &out[i])) return bad();
  }
  return Column::datetime(std::move(out));
}

}  // namespace kadmo::core
