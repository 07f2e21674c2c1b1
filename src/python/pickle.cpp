/*
 * Pickles frames, series and rows as a state tuple of a version, a metadata byte string and a
 * tuple of buffers. Writer puts scalars, flags and strings into the metadata in native byte order,
 * and numeric columns and index labels into separate buffers that hold their storage alive. Under
 * protocol 5 those buffers become PickleBuffers. Reader walks the metadata in exactly the order
 * the writers wrote it, checks every tag, flag, count and length, and takes the buffers in
 * sequence, borrowing their memory when it is kept alive and aligned and copying it otherwise.
 * add_state_pickling wires both sides into __setstate__, __reduce_ex__, __copy__ and __deepcopy__.
 */
#include "pickle.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/core/memory.hpp"
#include "kadmo/directive/lookback.hpp"
#include "kadmo/directive/parser.hpp"
#include "kadmo/time/cumulate.hpp"

namespace kadmo::py {

using core::Column;
using core::DataFrame;
using core::DType;
using core::Index;

namespace {

// Bumped whenever the layout below changes; older payloads are refused
// rather than misread.
constexpr std::int64_t kStateVersion = 1;
// The first metadata byte of every payload; read_header refuses a payload whose mark differs from
// this machine's, since all integers are written in native order.
constexpr std::uint8_t kLittleEndian = 1, kBigEndian = 2;
// Second metadata byte, so a Series state fed to DataFrame.__setstate__ fails as "payload of
// another type" instead of being misread.
constexpr std::uint8_t kTagFrame = 'F', kTagSeries = 'S', kTagRow = 'R';

// Derived from std::endian at compile time; the only source of the byte order mark.
std::uint8_t native_order() { return std::endian::native == std::endian::little ? kLittleEndian : kBigEndian; }

// ---- writing ----

struct BufRef {
  // Points into the live column or index storage; nothing is copied when a buffer is recorded.
  const void* data;
  std::size_t bytes;
  std::shared_ptr<const void> keep;  // the storage the bytes live in
};

// Accumulates one object's state: `meta` gets every scalar and string in call order, `bufs` gets
// the bulk arrays in the order the Reader's buffer() calls will ask for them.
struct Writer {
  std::string meta;
  std::vector<BufRef> bufs;

  void u8(std::uint8_t v) { meta.push_back(static_cast<char>(v)); }
  // memcpy of the value's own bytes, so the layout is the machine's native order; the byte order
  // mark records which.
  void u64(std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    meta.append(b, 8);
  }
  void i64(std::int64_t v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  // Length-prefixed: an 8-byte size then the raw bytes, so "ab" takes 10 bytes; Reader::str relies
  // on this 8-byte minimum.
  void str(std::string_view s) {
    u64(s.size());
    meta.append(s);
  }
  template <class V>
  void buffer(const V& v, std::shared_ptr<const void> keep) {
    // Byte count is elements times element size, e.g. 3 doubles give 24 bytes; the Reader checks
    // it against the declared length.
    bufs.push_back(BufRef{v.data(), v.size() * sizeof(typename V::value_type), std::move(keep)});
  }
};

void write_tz(Writer& w, const core::Tz& tz) {
  // Utc writes only the kind byte; Fixed adds its offset and Named its name, mirroring read_tz.
  w.u8(static_cast<std::uint8_t>(tz.kind()));
  if (tz.kind() == core::Tz::Kind::Fixed) w.i64(tz.offset_seconds());
  else if (tz.kind() == core::Tz::Kind::Named) w.str(tz.name());
}

void write_column(Writer& w, const Column& c) {
  // Dtype byte then length, before any data, so read_series_object can peek at the length ahead of
  // reading the column.
  w.u8(static_cast<std::uint8_t>(c.dtype()));
  w.u64(c.len());
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, core::StrData>) {
          // String columns go inline into the metadata, one length-prefixed string per row; only
          // fixed-width columns become buffers.
          for (const auto& v : *s.data) w.str(v);
        } else {
          // The column's shared data pointer becomes the keepalive, so a protocol-5 PickleBuffer
          // keeps this storage valid after the frame itself is gone.
          w.buffer(*s.data, s.data);
        }
      },
      c.variant());
}

void write_index(Writer& w, const std::shared_ptr<Index>& idx) {
  // The kind byte selects which of the four branches read_index takes.
  w.u8(static_cast<std::uint8_t>(idx->kind()));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, core::RangeIndex>) {
          // A range index is just its length; no labels are stored.
          w.u64(v.n);
        } else if constexpr (std::is_same_v<V, core::IntIndex>) {
          w.u64(v.labels.size());
          // The keepalive is the whole Index, which owns the label vector.
          w.buffer(v.labels, idx);
        } else if constexpr (std::is_same_v<V, core::DatetimeIndex>) {
          // Zone is written before the length, matching read_index, which reads the zone first.
          write_tz(w, v.tz);
          w.u64(v.ns.size());
          w.buffer(v.ns, idx);
        } else {
          w.u64(v.labels.size());
          for (const auto& s : v.labels) w.str(s);
        }
      },
      idx->variant());
}

// Layout: height, width, then per column its name and column, the index, the index name, aliases
// and computed-column metadata; read_frame consumes the same sequence.
void write_frame(Writer& w, const DataFrame& df) {
  w.u64(df.height());
  w.u64(df.width());
  for (std::size_t j = 0; j < df.width(); ++j) {
    w.str(df.names()[j]);
    write_column(w, df.column_at(j));
  }
  write_index(w, df.index_ptr());
  w.str(df.index_name());
  // Sorted, so equal frames pickle to equal bytes.
  std::vector<std::pair<std::string_view, std::string_view>> aliases(df.aliases().begin(), df.aliases().end());
  // Sorting by alias then target makes output independent of the container's iteration order.
  std::sort(aliases.begin(), aliases.end());
  w.u64(aliases.size());
  for (const auto& [a, t] : aliases) {
    w.str(a);
    w.str(t);
  }
  // Computed entries are written in the container's own order, each followed by a state flag and,
  // when set, the state values as doubles.
  w.u64(df.computed().size());
  for (const auto& [name, m] : df.computed()) {
    w.str(name);
    w.str(m.directive);
    w.u64(m.lookback);
    w.u64(m.rows);
    w.u64(m.origin);
    // Flag byte 0 or 1; read_frame rejects anything above 1.
    w.u8(m.state ? 1 : 0);
    if (m.state) {
      w.u64(m.state->size());
      for (double v : *m.state) w.f64(v);
    }
  }
}

// Every object payload starts with these two bytes, checked by read_header.
void write_header(Writer& w, std::uint8_t tag) {
  w.u8(native_order());
  w.u8(tag);
}

// After the frame comes a flag for the optional time-frame state; without it the payload ends
// here.
void write_frame_object(Writer& w, const PyDataFrame& self) {
  write_header(w, kTagFrame);
  write_frame(w, self.df);
  w.u8(self.tf ? 1 : 0);
  if (!self.tf) return;
  w.u8(static_cast<std::uint8_t>(self.tf->time_frame));
  w.u8(static_cast<std::uint8_t>(self.tf->aggs.fallback));
  // Sorted by column name for stable bytes, like the aliases.
  std::vector<std::pair<std::string_view, time::Agg>> aggs(self.tf->aggs.map.begin(), self.tf->aggs.map.end());
  std::sort(aggs.begin(), aggs.end());
  w.u64(aggs.size());
  for (const auto& [name, a] : aggs) {
    w.str(name);
    w.u8(static_cast<std::uint8_t>(a));
  }
  // The pending frames held by the time-frame state are written as full frames, so
  // restore_tf_state can rebuild it from them.
  const std::vector<DataFrame> pending = time::pending_frames(*self.tf);
  w.u64(pending.size());
  for (const auto& p : pending) write_frame(w, p);
}

// Name flag and name, then column, then index; no height is written, the column carries its own
// length.
void write_series_object(Writer& w, const PySeries& s) {
  write_header(w, kTagSeries);
  w.u8(s.name ? 1 : 0);
  if (s.name) w.str(*s.name);
  write_column(w, s.column);
  write_index(w, s.index);
}

// A row is pickled as its one-row frame; read_row_object insists on height 1.
void write_row_object(Writer& w, const PyRow& r) {
  write_header(w, kTagRow);
  write_frame(w, r.frame);
}

// ---- reading ----

// Well-formed UTF-8; encoded surrogates pass, as text from Python may hold
// them.
bool valid_utf8(std::string_view s) {
  // Checks lead bytes and continuation bytes, then rejects overlong forms and code points above
  // 0x10FFFF; surrogates D800–DFFF are not excluded.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so the two-byte range starts
    // at C2.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A multibyte sequence cut off by the end of the string is invalid.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong three- and four-byte forms: E0 80 80 decodes to code point 0, below 0x800, so it is
    // refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    i += len;
  }
  return true;
}

// One buffer of a pickled state, and what keeps its memory alive when the
// columns read from it may borrow it (null: copy).
struct BufView {
  std::string_view bytes;
  std::shared_ptr<const void> keep;
};

// Cursor over one object's metadata and its buffer list; every read checks remaining bytes first,
// and finish() demands both be consumed exactly.
class Reader {
 public:
  Reader(std::string_view meta, std::span<const BufView> bufs, const char* what)
      : in_(meta), bufs_(bufs), what_(what) {}

  // Every validation failure becomes a ValueError naming the object kind being unpickled.
  [[noreturn]] void bad(const std::string& why) const {
    raise(PyExc_ValueError, std::string("cannot unpickle ") + what_ + ": " + why);
  }

  std::uint8_t u8(const char* field) {
    need(1, field);
    // need() has already guaranteed one byte remains.
    return static_cast<std::uint8_t>(in_[pos_++]);
  }
  std::uint64_t u64(const char* field) {
    need(8, field);
    std::uint64_t v;
    std::memcpy(&v, in_.data() + pos_, 8);
    pos_ += 8;
    return v;
  }
  std::int64_t i64(const char* field) { return std::bit_cast<std::int64_t>(u64(field)); }
  double f64(const char* field) { return std::bit_cast<double>(u64(field)); }
  // A count of items that take at least `min_bytes` each in what is left:
  // a forged count fails here instead of in a huge allocation.
  std::size_t count(const char* field, std::size_t min_bytes) {
    const std::uint64_t n = u64(field);
    // With 100 bytes left and a minimum of 16 bytes per item, any count above 6 fails before
    // anything is reserved.
    if (min_bytes > 0 && n > (in_.size() - pos_) / min_bytes) bad(std::string(field) + " exceeds the data");
    return static_cast<std::size_t>(n);
  }
  void expect_items(std::size_t n, std::size_t min_bytes, const char* field) const {
    // Same bound as count() for a count already read elsewhere, such as a frame height.
    if (n > (in_.size() - pos_) / min_bytes) bad(std::string(field) + " exceed the data");
  }
  std::string str(const char* field) {
    const std::uint64_t n = u64(field);
    // Comparing against the remaining size avoids adding n to pos_, which a huge forged n could
    // overflow.
    if (n > in_.size() - pos_) bad(std::string("truncated ") + field);
    std::string s(in_.substr(pos_, static_cast<std::size_t>(n)));
    // Strings are checked as UTF-8 so they can later become Python str values.
    if (!valid_utf8(s)) bad(std::string(field) + " is not UTF-8 text");
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  // The next buffer as n values: borrowed when it may be and is aligned,
  // else copied once. `borrowable` vets the values for borrowing.
  template <class T, class Ok>
  core::Buffer<T> buffer(std::size_t n, const char* field, Ok borrowable) {
    // Buffers are taken strictly in order; a short buffer list fails here.
    if (next_buf_ >= bufs_.size()) bad(std::string("missing buffer of ") + field);
    const BufView& b = bufs_[next_buf_++];
    // The first test stops n * sizeof(T) from overflowing before it is compared with the real byte
    // size.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) || b.bytes.size() != n * sizeof(T))
      bad(std::string("buffer of ") + field + " has " + std::to_string(b.bytes.size()) + " bytes, expected " +
          std::to_string(n) + " values");
    const T* p = reinterpret_cast<const T*>(b.bytes.data());
    // Borrowing needs a keepalive (deep copies pass none), a non-empty buffer, T's alignment and
    // the caller's check to pass.
    if (b.keep && n > 0 && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0 &&
        borrowable(std::span<const T>(p, n)))
      return core::Buffer<T>::borrow(p, n, b.keep);
    // memcpy: the bytes need not be aligned for T.
    auto v = core::Buffer<T>::uninit(n);
    // Skipped for n == 0, where the source pointer may be null.
    if (n) std::memcpy(v.data(), b.bytes.data(), b.bytes.size());
    return v;
  }
  template <class T>
  core::Buffer<T> buffer(std::size_t n, const char* field) {
    return buffer<T>(n, field, [](std::span<const T>) { return true; });
  }
  void finish() const {
    // Leftover bytes or buffers mean the payload does not match this layout.
    if (pos_ != in_.size()) bad("trailing data");
    if (next_buf_ != bufs_.size()) bad("unused buffers");
  }

 private:
  void need(std::size_t n, const char* field) const {
    // Written as a subtraction so pos_ + n cannot overflow.
    if (in_.size() - pos_ < n) bad(std::string("truncated data at ") + field);
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::span<const BufView> bufs_;
  std::size_t next_buf_ = 0;
  const char* what_;
};

core::Tz read_tz(Reader& r) {
  switch (r.u8("zone kind")) {
    case static_cast<std::uint8_t>(core::Tz::Kind::Utc): return core::Tz::utc();
    case static_cast<std::uint8_t>(core::Tz::Kind::Fixed): {
      const std::int64_t off = r.i64("zone offset");
      // A fixed zone must lie strictly within one day either side of UTC and be non-zero; zero
      // offset is only valid as the Utc kind.
      if (off <= -86400 || off >= 86400 || off == 0) r.bad("zone offset out of range");
      return core::Tz::fixed(static_cast<std::int32_t>(off));
    }
    case static_cast<std::uint8_t>(core::Tz::Kind::Named): {
      const std::string name = r.str("zone name");
      auto tz = core::Tz::parse(name);
      // The name must parse back to a Named zone; a name that parses to another kind is refused.
      if (!tz || tz->kind() != core::Tz::Kind::Named) r.bad("unknown timezone " + core::quoted(name));
      return *tz;
    }
    default: r.bad("bad zone kind");
  }
}

// n strings, each read as `item` (a count checked against what is left first).
std::vector<std::string> read_strings(Reader& r, std::size_t n, const char* list, const char* item) {
  // Each string needs at least its 8-byte length prefix, so n is checked against remaining bytes
  // before reserving.
  r.expect_items(n, 8, list);
  std::vector<std::string> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(r.str(item));
  return v;
}

// `height` is the frame's; each column must declare exactly that length.
Column read_column(Reader& r, std::size_t height) {
  const std::uint8_t dt = r.u8("column dtype");
  const std::uint64_t n = r.u64("column length");
  if (n != height) r.bad("column length " + std::to_string(n) + " != frame height " + std::to_string(height));
  switch (dt) {
    case static_cast<std::uint8_t>(DType::Float64):
      // Numeric and datetime columns come from the next buffer, borrowed or copied by
      // Reader::buffer.
      return Column::f64_buffer(r.buffer<double>(height, "a float column"));
    case static_cast<std::uint8_t>(DType::Int64):
      return Column::i64_buffer(r.buffer<std::int64_t>(height, "an int column"));
    case static_cast<std::uint8_t>(DType::Datetime):
      return Column::datetime_buffer(r.buffer<std::int64_t>(height, "a datetime column"));
    case static_cast<std::uint8_t>(DType::Bool): {
      // The library relies on 0/1: other bytes are copied and normalised.
      const auto zero_one = [](std::span<const std::uint8_t> s) {
        // Only an all-0/1 buffer may be borrowed; a borrowed buffer is never modified.
        return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b <= 1; });
      };
      auto v = r.buffer<std::uint8_t>(height, "a bool column", zero_one);
      if (!v.borrowed())
        for (auto& b : v) b = b != 0;
      return Column::bool_buffer(std::move(v));
    }
    case static_cast<std::uint8_t>(DType::Object): {
      return Column::str(read_strings(r, height, "string column", "string value"));
    }
    default: r.bad("unknown column dtype " + std::to_string(dt));
  }
}

// Every index kind must match the frame's height, including a range index's stored length.
Index read_index(Reader& r, std::size_t height) {
  const std::uint8_t kind = r.u8("index kind");
  auto len = [&](const char* what) {
    const std::uint64_t n = r.u64(what);
    if (n != height) r.bad("index length " + std::to_string(n) + " != height " + std::to_string(height));
    return static_cast<std::size_t>(n);
  };
  switch (kind) {
    case static_cast<std::uint8_t>(Index::Kind::Range): return Index::range(len("index length"));
    case static_cast<std::uint8_t>(Index::Kind::Integer):
      // Integer and datetime labels come from the next buffer, like numeric columns.
      return Index::integer(r.buffer<std::int64_t>(len("index length"), "the index").to_vector());
    case static_cast<std::uint8_t>(Index::Kind::Datetime): {
      const core::Tz tz = read_tz(r);
      return Index::datetime(r.buffer<std::int64_t>(len("index length"), "the index").to_vector(), tz);
    }
    case static_cast<std::uint8_t>(Index::Kind::String): {
      return Index::strings(read_strings(r, len("index length"), "index labels", "index label"));
    }
    default: r.bad("unknown index kind " + std::to_string(kind));
  }
}

DataFrame read_frame(Reader& r) {
  const std::uint64_t h64 = r.u64("frame height");
  // Keeps height times 8 bytes (the widest element) within size_t for the buffer size checks.
  if (h64 > std::numeric_limits<std::size_t>::max() / 8) r.bad("frame height out of range");
  const auto height = static_cast<std::size_t>(h64);
  // 17 bytes per column: the name's 8-byte length, the dtype byte and the 8-byte column length.
  const std::size_t width = r.count("frame width", 17);  // a name and a column header at least
  std::vector<std::string> names;
  std::vector<Column> cols;
  names.reserve(width);
  cols.reserve(width);
  for (std::size_t j = 0; j < width; ++j) {
    names.push_back(r.str("column name"));
    cols.push_back(read_column(r, height));
  }
  Index idx = read_index(r, height);
  // DataFrame::make's own checks (for example on names) surface as ValueError through bad().
  auto made = DataFrame::make(std::move(names), std::move(cols), std::move(idx));
  if (!made) r.bad(made.error().message);
  DataFrame df = std::move(*made);
  df.set_index_name(r.str("index name"));
  // Each alias is two strings, hence at least 16 bytes.
  const std::size_t n_alias = r.count("alias count", 16);
  for (std::size_t i = 0; i < n_alias; ++i) {
    std::string a = r.str("alias name");
    std::string t = r.str("alias target");
    df.set_alias(std::move(a), std::move(t));
  }
  // 41 bytes: two string lengths (16), lookback, rows and origin (24) and the state flag (1).
  const std::size_t n_comp = r.count("computed column count", 41);
  for (std::size_t i = 0; i < n_comp; ++i) {
    std::string name = r.str("computed column name");
    std::string directive = r.str("directive");
    const std::uint64_t lookback = r.u64("lookback");
    const std::uint64_t rows = r.u64("rows");
    const std::uint64_t origin = r.u64("origin");
    const auto pos = df.column_pos(name);
    // The name must be a real column, not an alias resolving to another one.
    if (!pos || df.resolve(name) != name) r.bad("computed column " + core::quoted(name) + " is not a column");
    const DType dt = df.column_at(*pos).dtype();
    if (dt != DType::Float64 && dt != DType::Bool) r.bad("computed column " + core::quoted(name) + " has dtype " +
                                                         std::string(core::dtype_name(dt)));
    if (rows > height) r.bad("computed column " + core::quoted(name) + " covers more rows than the frame");
    // The directive must read and its lookback agree with it: the state is
    // continued by that directive's evaluator.
    auto parsed = directive::parse_shared(directive);
    if (!parsed) r.bad("computed column " + core::quoted(name) + " has an unreadable directive");
    // A stored lookback that disagrees with the parsed directive is refused rather than trusted.
    if (directive::lookback((*parsed)->node) != lookback)
      r.bad("computed column " + core::quoted(name) + " has a lookback that does not match its directive");
    std::optional<std::vector<double>> state;
    const std::uint8_t has_state = r.u8("state flag");
    if (has_state > 1) r.bad("bad state flag");
    if (has_state) {
      // Each state value is one 8-byte double.
      const std::size_t k = r.count("state size", 8);
      state.emplace();
      state->reserve(k);
      for (std::size_t s = 0; s < k; ++s) state->push_back(r.f64("state value"));
    }
    // set_computed makes the entry first; the pointer is then fetched to restore rows, origin and
    // state, which it does not take.
    df.set_computed(name, std::move(directive), lookback);
    core::ComputedMeta* m = df.computed_meta_mut(name);
    m->rows = rows;
    m->origin = origin;
    m->state = std::move(state);
  }
  return df;
}

// Order: byte order mark, then object tag.
void read_header(Reader& r, std::uint8_t tag) {
  const std::uint8_t order = r.u8("byte order");
  if (order != kLittleEndian && order != kBigEndian) r.bad("bad byte order mark");
  if (order != native_order()) r.bad("pickled on a machine of the other byte order");
  if (r.u8("object tag") != tag) r.bad("payload of another type");
}

// After the frame, an optional time-frame state: time frame, fallback aggregator, per-column
// aggregators, then pending frames, checked together by restore_tf_state against the frame.
PyDataFrame read_frame_object(Reader& r) {
  read_header(r, kTagFrame);
  DataFrame df = read_frame(r);
  std::optional<time::TfState> tf;
  const std::uint8_t has_tf = r.u8("time frame flag");
  if (has_tf > 1) r.bad("bad time frame flag");
  if (has_tf) {
    const std::uint8_t t = r.u8("time frame");
    // The time frame byte must be below kTimeFrameCount.
    if (t >= time::kTimeFrameCount) r.bad("unknown time frame");
    const auto agg_of = [&](std::uint8_t a) {
      // Aggregator bytes above the value of Agg::sum are refused.
      if (a > static_cast<std::uint8_t>(time::Agg::sum)) r.bad("unknown aggregator");
      return static_cast<time::Agg>(a);
    };
    time::AggSpec aggs;
    aggs.fallback = agg_of(r.u8("aggregator"));
    // Each entry is a name (8-byte length) plus one aggregator byte: 9 bytes.
    const std::size_t n = r.count("aggregator count", 9);
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = r.str("aggregated column");
      aggs.set(std::move(name), agg_of(r.u8("aggregator")));
    }
    // Each pending frame holds at least its 8-byte height and 8-byte width: 16 bytes.
    const std::size_t np = r.count("pending count", 16);
    std::vector<DataFrame> pending;
    for (std::size_t i = 0; i < np; ++i) pending.push_back(read_frame(r));
    auto st = time::restore_tf_state(std::move(pending), std::move(aggs), static_cast<time::TimeFrame>(t), df);
    if (!st) r.bad(st.error().message);
    tf = std::move(*st);
  }
  // The whole state must be consumed before the object is returned.
  r.finish();
  return PyDataFrame{std::move(df), std::move(tf)};
}

// Unlike a frame, a series has no stored height, so the length is taken from the column header.
PySeries read_series_object(Reader& r) {
  read_header(r, kTagSeries);
  std::optional<std::string> name;
  const std::uint8_t has_name = r.u8("name flag");
  if (has_name > 1) r.bad("bad name flag");
  if (has_name) name = r.str("series name");
  // The column states its own length; the index must match it.
  Reader probe = r;
  probe.u8("column dtype");
  const std::uint64_t n = probe.u64("column length");
  // The same size_t bound as a frame height.
  if (n > std::numeric_limits<std::size_t>::max() / 8) r.bad("series length out of range");
  Column c = read_column(r, static_cast<std::size_t>(n));
  auto idx = std::make_shared<Index>(read_index(r, static_cast<std::size_t>(n)));
  r.finish();
  return PySeries{std::move(c), std::move(name), std::move(idx)};
}

PyRow read_row_object(Reader& r) {
  read_header(r, kTagRow);
  DataFrame f = read_frame(r);
  // A row payload with any other height is refused even if otherwise well-formed.
  if (f.height() != 1) r.bad("a row holds exactly one row");
  r.finish();
  return PyRow{std::move(f)};
}

// ---- the Python side ----

// A buffer view of a Python object, held by the columns that borrow its
// memory and released with the last of them (or at once when none does).
// Holding the view also keeps a bytearray from being resized meanwhile.
std::shared_ptr<const void> held_buffer(PyObject* o, Py_buffer*& view) {
  // Allocated on the heap because the shared_ptr's deleter owns it; on failure it is freed here
  // and null returned with the Python error still set.
  auto* v = new Py_buffer{};
  if (PyObject_GetBuffer(o, v, PyBUF_C_CONTIGUOUS) != 0) {
    delete v;
    view = nullptr;
    return nullptr;
  }
  view = v;
  // Releasing the view is a Python C API call, so the deleter goes through release_with_gil.
  return std::shared_ptr<const void>(v, [](Py_buffer* b) {
    release_with_gil(
        [](void* p) {
          auto* x = static_cast<Py_buffer*>(p);
          PyBuffer_Release(x);
          delete x;
        },
        b);
  });
}

// Before protocol 5, or for an empty buffer, the bytes are copied into a bytes object.
nb::object buffer_object(const BufRef& b, int protocol) {
  if (protocol < 5 || b.bytes == 0) return nb::bytes(static_cast<const char*>(b.data), b.bytes);
  // A read-only view that holds the column's storage: pickle writes it
  // in-band or hands it to the buffer callback, never copying it here.
  auto* keep = new std::shared_ptr<const void>(b.keep);
  // The capsule is the array's owner, so the storage lives as long as the array or PickleBuffer.
  nb::capsule owner(keep, [](void* p) noexcept { delete static_cast<std::shared_ptr<const void>*>(p); });
  std::size_t shape[1] = {b.bytes};
  // A one-dimensional read-only uint8 array over the buffer's bytes.
  nb::object arr = nb::cast(
      nb::ndarray<nb::numpy, const std::uint8_t, nb::ndim<1>>(static_cast<const std::uint8_t*>(b.data), 1, shape, owner));
  // Leaked on purpose: a static object would be released after the
  // interpreter has finalized.
  static nb::object* pickle_buffer = new nb::object(nb::module_::import_("pickle").attr("PickleBuffer"));
  return (*pickle_buffer)(arr);
}

nb::object state_of(const Writer& w, int protocol) {
  // One buffer object per Writer buffer, in the same order the Reader will request them.
  nb::list bufs;
  for (const auto& b : w.bufs) bufs.append(buffer_object(b, protocol));
  // The state is (version, metadata bytes, tuple of buffers), the shape read_state checks.
  return nb::make_tuple(kStateVersion, nb::bytes(w.meta.data(), w.meta.size()), nb::tuple(bufs));
}

// (copyreg.__newobj__, (cls,), state): pickle makes a blank instance and
// fills it through __setstate__.
template <class T>
nb::object reduce_with(const Writer& w, int protocol) {
  // Cached once and leaked like PickleBuffer above.
  static nb::object* newobj = new nb::object(nb::module_::import_("copyreg").attr("__newobj__"));
  // copyreg.__newobj__ with (cls,) calls cls.__new__(cls), giving the blank instance __setstate__
  // fills.
  return nb::make_tuple(*newobj, nb::make_tuple(nb::borrow(nb::type<T>())), state_of(w, protocol));
}

// Reads a pickled state (version, meta, buffers) with `read`.
template <class F>
auto read_state(nb::handle state, const char* what, F read) {
  // Local copy of Reader::bad for checks made before a Reader exists.
  const auto bad = [&](const std::string& why) -> void {
    raise(PyExc_ValueError, std::string("cannot unpickle ") + what + ": " + why);
  };
  if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 3) bad("the state must be a 3-tuple");
  nb::handle version = PyTuple_GET_ITEM(state.ptr(), 0);
  if (!PyLong_Check(version.ptr())) bad("the state version must be an int");
  // An int too large for long long sets an error; it is cleared and v stays -1, so the version
  // check below refuses it.
  const long long v = PyLong_AsLongLong(version.ptr());
  if (v == -1 && PyErr_Occurred()) PyErr_Clear();
  if (v != kStateVersion) bad("unsupported state version " + nb::cast<std::string>(nb::str(version)));
  nb::handle meta = PyTuple_GET_ITEM(state.ptr(), 1);
  nb::handle bufs = PyTuple_GET_ITEM(state.ptr(), 2);
  if (!PyBytes_Check(meta.ptr())) bad("the metadata must be bytes");
  // A list is also accepted; PySequence_Fast gives uniform access to either.
  if (!PyTuple_Check(bufs.ptr()) && !PyList_Check(bufs.ptr())) bad("the buffers must be a tuple");
  nb::object seq = nb::steal(PySequence_Fast(bufs.ptr(), "buffers"));
  if (!seq.is_valid()) throw nb::python_error();
  const Py_ssize_t nb_ = PySequence_Fast_GET_SIZE(seq.ptr());
  // The columns borrow the buffers' memory: out-of-band buffers are handed
  // over to the unpickled object, and in-band ones are fresh bytes.
  std::vector<BufView> views;
  views.reserve(static_cast<std::size_t>(nb_));
  for (Py_ssize_t i = 0; i < nb_; ++i) {
    PyObject* o = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    Py_buffer* view = nullptr;
    // Each buffer gets a held view whose release waits for the last column borrowing it.
    std::shared_ptr<const void> keep = held_buffer(o, view);
    if (!keep) {
      PyErr_Clear();
      // Any object without the buffer protocol, or not C-contiguous, is refused.
      bad("buffer " + std::to_string(i) + " is not a contiguous buffer");
    }
    views.push_back(BufView{{static_cast<const char*>(view->buf), static_cast<std::size_t>(view->len)}, std::move(keep)});
  }
  // The Reader borrows the metadata bytes; they stay alive through `state` until read returns.
  Reader r(std::string_view(PyBytes_AS_STRING(meta.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(meta.ptr()))),
           views, what);
  return read(r);
}

// Round trip through the in-memory form: every buffer copied once.
template <class T, class W, class R>
T deep_copied(const T& obj, W write, R read, const char* what) {
  // write then read in memory, so the copy goes through the same checks as an unpickle.
  Writer w;
  write(w, obj);
  std::vector<BufView> views;  // no keepalive: a deep copy copies
  // Null keepalive makes Reader::buffer copy every buffer, so the copy shares no storage with the
  // original.
  for (const auto& b : w.bufs) views.push_back(BufView{{static_cast<const char*>(b.data), b.bytes}, nullptr});
  Reader r(w.meta, views, what);
  return read(r);
}

}  // namespace

// __setstate__, __reduce_ex__, __copy__ (sharing storage copy-on-write) and
// __deepcopy__ of a class whose objects write and read the versioned state.
template <class T, class W, class R>
void add_state_pickling(nb::class_<T>& cls, const char* what, W write, R read) {
  // Registers the four methods for T from its write and read functions; `what` names the type in
  // error messages.
  cls.def(
         "__setstate__",
         [what, read](T* self, nb::handle state) { new (self) T(read_state(state, what, read)); },
         nb::arg("state").none())
      .def(
         "__reduce_ex__",
         [write](const T& self, int protocol) {
           // A fresh Writer per call; its buffers still point into self's storage, held alive by
           // their keepalives.
           Writer w;
           write(w, self);
           return reduce_with<T>(w, protocol);
         },
         nb::arg("protocol"))
      .def("__copy__", [](const T& self) { return T(self); })
      .def(
          "__deepcopy__",
          [what, write, read](const T& self, nb::handle) { return deep_copied(self, write, read, what); },
          nb::arg("memo").none());
}

void add_frame_pickle(nb::class_<PyDataFrame>& cls) {
  // Frames carry their optional time-frame state alongside the frame.
  add_state_pickling(cls, "DataFrame", &write_frame_object, &read_frame_object);
}

// Series state: optional name, one column and its index.
void add_series_pickle(nb::class_<PySeries>& cls) {
  add_state_pickling(cls, "Series", &write_series_object, &read_series_object);
}

// Rows reuse the frame layout with a height-1 check.
void add_row_pickle(nb::class_<PyRow>& cls) { add_state_pickling(cls, "Row", &write_row_object, &read_row_object); }

// Timestamps skip the buffer state: __reduce__ returns the class and its constructor arguments.
void add_timestamp_pickle(nb::class_<PyTimestamp>& cls) {
  // The constructor validates what it reads: epoch nanoseconds and a zone.
  cls.def("__reduce__",
          [](const PyTimestamp& t) {
            // UTC is pickled as None, any other zone by its name string.
            nb::object tz = t.tz.is_utc() ? nb::none() : nb::object(nb::str(t.tz.name().c_str()));
            return nb::make_tuple(nb::borrow(nb::type<PyTimestamp>()), nb::make_tuple(t.value, tz));
          })
      .def("__copy__", [](const PyTimestamp& t) { return t; })
      .def("__deepcopy__", [](const PyTimestamp& t, nb::handle) { return t; }, nb::arg("memo").none());
}

}  // namespace kadmo::py
