/*
 * Moves tables between kadmo and the Arrow C data interface through PyCapsules. Export builds a
 * FrameExport of Fields (index first, then columns) whose shared pointers keep float, int and
 * datetime storage alive without copying, and wraps them in schema and array trees that
 * release_node frees when the consumer releases them. Import takes ownership of the capsule's
 * struct, maps every column's format to a dtype before reading data, then appends each batch's
 * children into ColumnBuilders. When one batch is the whole table, its child values may be
 * borrowed instead of copied. frame_from_arrow then builds the Columns and chooses the index from
 * the argument, kadmo's metadata or pandas' metadata.
 */
#include "arrow.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/core/memory.hpp"

namespace kadmo::py {

using core::Column;
using core::DataFrame;
using core::DType;
using core::Index;

namespace {

// ---- the Arrow C data interface ABI ----

constexpr std::int64_t kFlagNullable = 2;

// Must keep the C data interface's exact field order and types, because consumers in other
// libraries read this struct as raw memory.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

// Lengths and offsets count elements, not bytes; n_buffers depends on the format (two for
// fixed-width values, three for offset strings).
struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

// Each callback returns 0 on success and an errno-style code on failure; get_next signals the end
// by writing an array whose release is null.
struct ArrowArrayStream {
  int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
  int (*get_next)(ArrowArrayStream*, ArrowArray* out);
  const char* (*get_last_error)(ArrowArrayStream*);
  void (*release)(ArrowArrayStream*);
  void* private_data;
};

// The metadata key under which an export records its index column, and the
// marker of an unnamed index.
constexpr std::string_view kIndexKey = "kadmo.index";
// Written with the value "1" next to kIndexKey when the exported index has no name; on import it
// stops the column name from becoming the index name.
constexpr std::string_view kUnnamedKey = "kadmo.index_unnamed";
// Export-only name for an unnamed index; import finds the index through kIndexKey, not by this
// name.
constexpr const char* kDefaultIndexName = "index";

// ---- export ----

// One exported field: its type, its buffers and what keeps them alive.
struct Field {
  std::string name;
  std::string format;
  // Row count of the field, equal to the frame's height for every field of a frame export.
  std::int64_t length = 0;
  std::vector<const void*> buffers;   // validity first (always null here)
  std::shared_ptr<const void> keep;   // the shared column storage or a converted copy
};

// Owns the strings whose c_str pointers the ArrowSchema exposes and the child schemas, so those
// pointers stay valid until release_node deletes this block.
struct SchemaPrivate {
  std::string format, name, metadata;
  std::vector<ArrowSchema*> children;
};

// Releases an exported schema or array: its children first, then what it owns.
template <class Node, class Private>
void release_node(Node* node) {
  // A null release marks a released node, so a second call does nothing. Children were allocated
  // with new by the export functions, so each is released and then deleted. Clearing release last
  // is the interface's own "released" mark.
  if (!node || !node->release) return;
  auto* p = static_cast<Private*>(node->private_data);
  for (Node* c : p->children) {
    if (c->release) c->release(c);
    delete c;
  }
  delete p;
  node->release = nullptr;
}

// The strings are moved into the private block before their pointers are taken, so the schema
// points into storage that lives as long as it does. Empty metadata is exposed as a null pointer
// rather than an empty blob.
void fill_schema(ArrowSchema* out, std::string format, std::string name, std::string metadata,
                 std::vector<ArrowSchema*> children, std::int64_t flags) {
  auto* p = new SchemaPrivate{std::move(format), std::move(name), std::move(metadata), std::move(children)};
  *out = ArrowSchema{p->format.c_str(),
                     p->name.c_str(),
                     p->metadata.empty() ? nullptr : p->metadata.data(),
                     flags,
                     static_cast<std::int64_t>(p->children.size()),
                     p->children.empty() ? nullptr : p->children.data(),
                     nullptr,
                     &release_node<ArrowSchema, SchemaPrivate>,
                     p};
}

// Keeps the buffer pointer array, the shared value storage and the child arrays alive until the
// consumer calls release.
struct ArrayPrivate {
  std::vector<const void*> buffers;
  std::shared_ptr<const void> keep;
  std::vector<ArrowArray*> children;
};

// null_count and offset are always 0, because exported fields carry no validity bitmap and start
// at their first value.
void fill_array(ArrowArray* out, std::int64_t length, std::vector<const void*> buffers, std::shared_ptr<const void> keep,
                std::vector<ArrowArray*> children) {
  auto* p = new ArrayPrivate{std::move(buffers), std::move(keep), std::move(children)};
  *out = ArrowArray{length,
                    0,
                    0,
                    static_cast<std::int64_t>(p->buffers.size()),
                    static_cast<std::int64_t>(p->children.size()),
                    p->buffers.data(),
                    p->children.empty() ? nullptr : p->children.data(),
                    nullptr,
                    &release_node<ArrowArray, ArrayPrivate>,
                    p};
}

// Encodes pairs as an int32 count, then each key and value as an int32 byte length followed by the
// bytes, in native byte order. For example, the single pair ("kadmo.index", "t") gives 4 + 4 + 11
// + 4 + 1 = 24 bytes; read_metadata parses the same layout.
std::string metadata_blob(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  const auto put32 = [&](std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put32(static_cast<std::int32_t>(kv.size()));
  for (const auto& [k, v] : kv) {
    put32(static_cast<std::int32_t>(k.size()));
    out += k;
    put32(static_cast<std::int32_t>(v.size()));
    out += v;
  }
  return out;
}

// The static zero gives a valid, 8-byte-aligned address for empty vectors, whose data() may be
// null.
template <class V>
const void* data_of(const V& v) {
  // Arrow wants a non-null pointer even for no values.
  static const std::int64_t kEmpty = 0;
  return v.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(v.data());
}

// Copies the strings into one data buffer plus n+1 offsets starting at 0. For example, {"ab", "c"}
// gives offsets 0, 2, 3 and data "abc".
Field string_field(std::string name, const std::vector<std::string>& values) {
  std::size_t total = 0;
  for (const auto& s : values) total += s.size();
  Field f{std::move(name), "", static_cast<std::int64_t>(values.size()), {}, {}};
  // Templated on the offset width. Offsets and bytes share one Holder, so the field's single keep
  // pointer keeps both alive.
  auto build = [&]<class Off>(const char* format) {
    struct Holder {
      std::vector<Off> offsets;
      std::string data;
    };
    auto h = std::make_shared<Holder>();
    h->offsets.reserve(values.size() + 1);
    h->data.reserve(total);
    h->offsets.push_back(0);
    for (const auto& s : values) {
      h->data += s;
      h->offsets.push_back(static_cast<Off>(h->data.size()));
    }
    f.format = format;
    // With no bytes at all, the data buffer still needs a non-null pointer; consumers read zero
    // bytes from it.
    f.buffers = {nullptr, h->offsets.data(), h->data.empty() ? data_of(h->offsets) : h->data.data()};
    f.keep = h;
  };
  // 32-bit offsets ("u") when the total byte count fits int32, otherwise 64-bit offsets ("U"),
  // which the large string type needs.
  if (total <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) build.operator()<std::int32_t>("u");
  else build.operator()<std::int64_t>("U");
  return f;
}

std::string timestamp_format(const core::Tz& tz) {
  // A UTC index is the library's zone-less default: exported naive.
  return tz.is_utc() ? std::string("tsn:") : "tsn:" + tz.name();
}

// Float64, int64 and datetime fields hand out the column's own storage pointer as keep, so their
// values are shared rather than copied. Bool values are packed into a new bit buffer and strings
// are copied. Datetime columns are exported as "tsn:" with no zone.
Field column_field(std::string name, const Column& c) {
  const auto n = static_cast<std::int64_t>(c.len());
  switch (c.dtype()) {
    case DType::Float64: {
      const auto& s = std::get<core::FloatData>(c.variant()).data;
      return Field{std::move(name), "g", n, {nullptr, data_of(*s)}, s};
    }
    case DType::Int64: {
      const auto& s = std::get<core::IntData>(c.variant()).data;
      return Field{std::move(name), "l", n, {nullptr, data_of(*s)}, s};
    }
    case DType::Datetime: {
      const auto& s = std::get<core::DatetimeData>(c.variant()).data;
      return Field{std::move(name), "tsn:", n, {nullptr, data_of(*s)}, s};
    }
    case DType::Bool: {
      const auto& v = *c.bool_values();
      // One bit per value, least significant bit first, plus one spare byte. For example, 10
      // values need (10 + 7) / 8 + 1 = 3 bytes, and value 9 sets bit 1 of byte 1.
      auto bits = std::make_shared<std::vector<std::uint8_t>>((v.size() + 7) / 8 + 1, 0);
      for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i]) (*bits)[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
      return Field{std::move(name), "b", n, {nullptr, bits->data()}, bits};
    }
    case DType::Object: return string_field(std::move(name), *c.str_values());
  }
  return {};
}

// The index as a field, or nothing for a plain range of positions.
std::optional<Field> index_field(const DataFrame& df) {
  // keep is the Index itself, so its label vectors outlive the Index's use in the frame as long as
  // a consumer holds the array.
  const std::shared_ptr<Index>& idx = df.index_ptr();
  const std::string name = df.index_name().empty() ? std::string(kDefaultIndexName) : df.index_name();
  const auto n = static_cast<std::int64_t>(idx->len());
  switch (idx->kind()) {
    // A plain range of positions is not exported at all, so the export holds only the columns.
    case Index::Kind::Range: return std::nullopt;
    case Index::Kind::Integer: {
      const auto& v = std::get<core::IntIndex>(idx->variant()).labels;
      return Field{name, "l", n, {nullptr, data_of(v)}, idx};
    }
    case Index::Kind::Datetime: {
      const auto& d = std::get<core::DatetimeIndex>(idx->variant());
      return Field{name, timestamp_format(d.tz), n, {nullptr, data_of(d.ns)}, idx};
    }
    case Index::Kind::String: return string_field(name, std::get<core::StringIndex>(idx->variant()).labels);
  }
  return std::nullopt;
}

// The fields of a frame's export, index first, and the schema metadata.
struct FrameExport {
  std::vector<Field> fields;
  std::string metadata;
  std::int64_t length = 0;
};

// Builds the field list and metadata that both the schema and each array export read, so the two
// always agree on names and order.
FrameExport frame_export(const DataFrame& df) {
  FrameExport out;
  out.length = static_cast<std::int64_t>(df.height());
  std::vector<std::pair<std::string, std::string>> kv;
  if (auto f = index_field(df)) {
    // An unnamed index whose default name is taken by a column gets a name
    // no column has.
    if (df.index_name().empty())
      while (df.has_column(f->name)) f->name = "__" + f->name + "__";
    // Recorded after any renaming, so the importer looks up the final name. For example, with
    // columns "index" and "__index__", the index is exported as "____index____".
    kv.emplace_back(kIndexKey, f->name);
    if (df.index_name().empty()) kv.emplace_back(kUnnamedKey, "1");
    out.fields.push_back(std::move(*f));
  }
  // Columns follow in the frame's own order after the optional index field.
  for (std::size_t j = 0; j < df.width(); ++j) out.fields.push_back(column_field(df.names()[j], df.column_at(j)));
  // Metadata exists only when an index field was added; a range-indexed frame exports none.
  if (!kv.empty()) out.metadata = metadata_blob(kv);
  return out;
}

// Each call allocates a fresh tree that the consumer owns. Children carry the nullable flag, and
// the top level is a struct ("+s") that carries the index metadata.
void export_struct_schema(const FrameExport& e, ArrowSchema* out) {
  std::vector<ArrowSchema*> children;
  for (const auto& f : e.fields) {
    auto* c = new ArrowSchema;
    fill_schema(c, f.format, f.name, "", {}, kFlagNullable);
    children.push_back(c);
  }
  fill_schema(out, "+s", "", e.metadata, std::move(children), 0);
}

// The top-level struct has one null validity buffer. Each child copies the field's keep pointer,
// so column storage stays referenced until that child is released.
void export_struct_array(const FrameExport& e, ArrowArray* out) {
  std::vector<ArrowArray*> children;
  for (const auto& f : e.fields) {
    auto* c = new ArrowArray;
    fill_array(c, f.length, f.buffers, f.keep, {});
    children.push_back(c);
  }
  fill_array(out, e.length, {nullptr}, nullptr, std::move(children));
}

// A stream of one batch over a snapshot of the frame (shared storage).
struct StreamPrivate {
  // Holds the fields with their shared storage pointers for as long as the stream lives, so later
  // get_next calls can still export them.
  FrameExport exp;
  // Set after the single batch is handed out; every later get_next reports the end.
  bool sent = false;
};

// May be called any number of times; each call gives the consumer its own schema to release.
int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
  export_struct_schema(static_cast<StreamPrivate*>(s->private_data)->exp, out);
  return 0;
}

// Exports the whole frame as one struct array on the first call, then returns zeroed arrays.
int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  if (p->sent) {
    std::memset(out, 0, sizeof(*out));  // release == nullptr: the end
    return 0;
  }
  export_struct_array(p->exp, out);
  p->sent = true;
  return 0;
}

// Always null, since the callbacks here always return 0.
const char* stream_last_error(ArrowArrayStream*) { return nullptr; }

// Deleting the private block drops the stream's references to the column storage; arrays already
// handed out keep their own.
void stream_release(ArrowArrayStream* s) {
  if (!s || !s->release) return;
  delete static_cast<StreamPrivate*>(s->private_data);
  s->release = nullptr;
}

// The capsule owns the heap struct. If no consumer moved it out (a consumer sets release to null),
// the destructor releases it, and it always deletes it. If capsule creation fails, the struct is
// released and deleted here before the Python error is raised.
template <class T>
nb::object owning_capsule(T* p, const char* name) {
  PyObject* cap = PyCapsule_New(p, name, [](PyObject* c) {
    // The name is read back from the capsule because the destructor lambda must capture nothing,
    // so that it converts to a plain function pointer.
    const char* n = PyCapsule_GetName(c);
    auto* q = static_cast<T*>(PyCapsule_GetPointer(c, n));
    // A consumer that took the struct marked it released.
    if (q && q->release) q->release(q);
    delete q;
  });
  if (!cap) {
    if (p->release) p->release(p);
    delete p;
    throw nb::python_error();
  }
  return nb::steal(cap);
}

nb::object frame_stream_capsule(const DataFrame& df) {
  // The check comes first, before any export structure is allocated.
  stale_guard(df.has_stale_computed());
  // The stream struct owns its StreamPrivate through stream_release, and the capsule owns the
  // stream struct.
  auto* s = new ArrowArrayStream{&stream_get_schema, &stream_get_next, &stream_last_error, &stream_release,
                                 new StreamPrivate{frame_export(df), false}};
  return owning_capsule(s, "arrow_array_stream");
}

nb::object frame_schema_capsule(const DataFrame& df) {
  auto* s = new ArrowSchema;
  export_struct_schema(frame_export(df), s);
  return owning_capsule(s, "arrow_schema");
}

// A series without a name is exported under an empty field name.
Field series_field(const PySeries& s) { return column_field(s.name.value_or(""), s.column); }

nb::object series_schema_capsule(const PySeries& s) {
  const Field f = series_field(s);
  auto* sc = new ArrowSchema;
  fill_schema(sc, f.format, f.name, "", {}, kFlagNullable);
  return owning_capsule(sc, "arrow_schema");
}

// Returns the (schema, array) pair that __arrow_c_array__ calls for; each capsule owns its struct
// independently.
nb::object series_array_capsules(const PySeries& s) {
  const Field f = series_field(s);
  auto* sc = new ArrowSchema;
  fill_schema(sc, f.format, f.name, "", {}, kFlagNullable);
  nb::object schema = owning_capsule(sc, "arrow_schema");
  auto* a = new ArrowArray;
  fill_array(a, f.length, f.buffers, f.keep, {});
  return nb::make_tuple(schema, owning_capsule(a, "arrow_array"));
}

// ---- import ----

// Owns a moved-in C struct and releases it on scope exit.
template <class T>
struct Owned {
  // Value-initialised, so release is null until take_capsule fills it. Copying is deleted so the
  // struct is released at most once.
  T v{};
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // Releases whatever was moved in, including on the error paths where a raise unwinds through
  // import_arrow.
  ~Owned() {
    if (v.release) v.release(&v);
  }
};

template <class T>
void take_capsule(nb::handle cap, const char* name, Owned<T>& into) {
  // PyCapsule_IsValid checks both that the object is a capsule and that its name matches.
  if (!PyCapsule_IsValid(cap.ptr(), name))
    raise(PyExc_TypeError, std::string("expected a PyCapsule named '") + name + "'");
  auto* p = static_cast<T*>(PyCapsule_GetPointer(cap.ptr(), name));
  // A null release means another consumer already moved this struct out of the capsule.
  if (!p || !p->release) raise(PyExc_ValueError, std::string("the ") + name + " was already consumed");
  into.v = *p;
  p->release = nullptr;  // moved: the producer's capsule must not release it again
}

// Readable names for the formats that cannot be imported, for error messages. For example,
// "d:10,2" becomes "decimal128(10,2)"; unknown formats are shown quoted as they are.
std::string arrow_type_name(std::string_view f) {
  if (f.starts_with("d:")) return "decimal128(" + std::string(f.substr(2)) + ")";
  if (f.starts_with("w:")) return "fixed_size_binary(" + std::string(f.substr(2)) + ")";
  if (f.starts_with("+w:")) return "fixed_size_list";
  if (f == "z" || f == "Z" || f == "vz") return "binary";
  if (f == "e") return "float16";
  if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") return "list";
  if (f == "+s") return "struct";
  if (f == "+m") return "map";
  if (f.starts_with("+u")) return "union";
  if (f == "tts" || f == "ttm" || f == "ttu" || f == "ttn" || f == "tti") return "time";
  if (f.starts_with("tD") || f.starts_with("ti")) return "duration/interval";
  return "'" + std::string(f) + "'";
}

std::string column_label(const std::string& name) { return core::quoted(name); }

// One column being read batch by batch.
struct ColumnBuilder {
  std::string name;
  // The raw Arrow format string, which read_child compares on every batch to choose how to read.
  std::string format;
  // Set by setup_column from the format before any batch is read.
  DType dtype = DType::Float64;
  std::optional<core::Tz> tz;  // timestamps: the zone of the type
  core::Buffer<double> f;
  core::Buffer<std::int64_t> i;  // int64 and datetime
  // One byte per bool value, 0 or 1.
  std::vector<std::uint8_t> b;
  std::vector<std::string> s;
  std::vector<std::uint8_t> null_rows;  // int/bool with nulls cast to float: 1 = null
  // Set only by the int and bool paths for a null value; finish_column then builds a float column
  // from null_rows.
  bool any_null = false;
};

struct ImportContext {
  // When set, int and bool columns with nulls read as float with NaN instead of raising.
  bool null_as_nan = false;
  // Whether the source's memory is Arrow's, immutable; pandas exports views
  // of blocks that pandas goes on writing in place.
  bool may_borrow = true;
};

// A child array moved out of its batch, released (under the interpreter lock)
// with the last column that borrows its values.
std::shared_ptr<const void> hold_child(ArrowArray& child) {
  // The batch's child struct is copied to the heap and its release cleared. The batch's own
  // release therefore skips it, and the last column holding the shared pointer releases it
  // instead.
  auto* moved = new ArrowArray(child);
  child.release = nullptr;  // moved: the batch no longer releases it
  return std::shared_ptr<const void>(moved, [](ArrowArray* a) {
    release_with_gil(
        [](void* p) {
          auto* x = static_cast<ArrowArray*>(p);
          if (x->release) x->release(x);
          delete x;
        },
        a);
  });
}

// Where a one-batch import may borrow a child's values: the child in its
// batch, which is moved out when borrowed.
struct BorrowSlot {
  // A null child means the values must be copied.
  ArrowArray* child = nullptr;
};

// The values at buffers[1] (from the offset on) borrowed when they are
// aligned; false when they must be copied.
template <class T>
bool borrow_values(core::Buffer<T>& into, const ArrowArray& a, BorrowSlot slot) {
  // Borrowing needs a slot and an empty buffer, so that the column is exactly this child's values.
  if (!slot.child || !into.empty()) return false;
  const T* v = static_cast<const T*>(a.buffers[1]) + a.offset;
  // Buffer<T> holds a typed pointer, so misaligned values are copied instead. For example, doubles
  // starting at an address that is 4 mod 8 are copied.
  if (reinterpret_cast<std::uintptr_t>(v) % alignof(T) != 0) return false;
  into = core::Buffer<T>::borrow(v, static_cast<std::size_t>(a.length), hold_child(*slot.child));
  return true;
}

// Bit offset+i of the validity bitmap, least significant bit first. For example, offset 3 and i 6
// give k = 9, which is bit 1 of byte 1. A zero null_count or an absent bitmap means every value is
// valid.
bool valid_at(const ArrowArray& a, std::int64_t i) {
  if (a.null_count == 0 || a.n_buffers < 1 || !a.buffers[0]) return true;
  const std::int64_t k = a.offset + i;
  return (static_cast<const std::uint8_t*>(a.buffers[0])[k >> 3] >> (k & 7)) & 1;
}

// Whether some value is null (a null_count of -1 means "not counted").
bool has_nulls(const ArrowArray& a) {
  // An uncounted null_count (-1) forces a scan of the bitmap.
  if (a.null_count == 0 || a.n_buffers < 1 || !a.buffers || !a.buffers[0]) return false;
  if (a.null_count > 0) return true;
  for (std::int64_t r = 0; r < a.length; ++r)
    if (!valid_at(a, r)) return true;
  return false;
}

[[noreturn]] void null_refused(const ColumnBuilder& c, const char* kind) {
  raise(PyExc_ValueError, "column " + column_label(c.name) + " (" + kind +
                              ") holds nulls and has no missing value; pass null_as_nan=True to read it as float");
}

// The validity buffer (index 0) may be null. The value buffers are required only when there are
// rows, since empty arrays may leave them null.
void need_buffers(const ArrowArray& a, std::int64_t n, const ColumnBuilder& c) {
  if (a.n_buffers < n || !a.buffers) raise(PyExc_ValueError, "column " + column_label(c.name) + ": malformed Arrow array");
  for (std::int64_t k = 1; k < n; ++k)
    if (!a.buffers[k] && a.length > 0)
      raise(PyExc_ValueError, "column " + column_label(c.name) + ": malformed Arrow array");
}

template <class T>
void read_ints(ColumnBuilder& c, const ArrowArray& a, const ImportContext& ctx) {
  need_buffers(a, 2, c);
  const T* v = static_cast<const T*>(a.buffers[1]) + a.offset;
  const bool nulls = has_nulls(a);
  if (nulls && !ctx.null_as_nan) null_refused(c, "integer");
  for (std::int64_t r = 0; r < a.length; ++r) {
    const bool ok = !nulls || valid_at(a, r);
    std::int64_t x = 0;
    if (ok) {
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Only the uint64 instantiation can exceed int64, so the check is compiled only for it.
        if (v[r] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          raise(PyExc_ValueError, "column " + column_label(c.name) + " holds an unsigned value beyond int64");
      }
      x = static_cast<std::int64_t>(v[r]);
    }
    c.i.push_back(x);
    if (ctx.null_as_nan) c.null_rows.push_back(ok ? 0 : 1);
    c.any_null = c.any_null || !ok;
  }
}

// Scales a count of some unit to nanoseconds. An overflowing product, or the minimum int64, is
// refused. For example, 10^10 seconds times 10^9 exceeds the int64 range.
std::int64_t to_ns(std::int64_t v, std::int64_t factor, const ColumnBuilder& c) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(v, factor, &out) || out == std::numeric_limits<std::int64_t>::min())
    raise(PyExc_ValueError, "column " + column_label(c.name) + " holds a date out of the datetime64[ns] range");
  return out;
}

// The offsets start at the array's offset, but they index the data buffer absolutely. For example,
// offsets [0, 2, 5] over "abcde" give "ab" and "cde".
void read_strings_offsets(ColumnBuilder& c, const ArrowArray& a, bool large) {
  need_buffers(a, 3, c);
  const char* data = static_cast<const char*>(a.buffers[2]);
  for (std::int64_t r = 0; r < a.length; ++r) {
    std::int64_t lo, hi;
    if (large) {
      const auto* off = static_cast<const std::int64_t*>(a.buffers[1]) + a.offset;
      lo = off[r], hi = off[r + 1];
    } else {
      const auto* off = static_cast<const std::int32_t*>(a.buffers[1]) + a.offset;
      lo = off[r], hi = off[r + 1];
    }
    if (hi < lo || lo < 0) raise(PyExc_ValueError, "column " + column_label(c.name) + ": malformed string offsets");
    c.s.emplace_back(data + lo, static_cast<std::size_t>(hi - lo));
  }
}

// Each view is 16 bytes starting with an int32 length. Strings of up to 12 bytes sit inline from
// byte 4. Longer ones name a data buffer index at byte 8 and an offset within it at byte 12.
void read_string_views(ColumnBuilder& c, const ArrowArray& a) {
  need_buffers(a, 2, c);
  const auto* views = static_cast<const std::uint8_t*>(a.buffers[1]) + 16 * a.offset;
  // Data buffers lie between the views buffer and the final variadic sizes buffer. For example,
  // n_buffers 5 leaves two data buffers, at indices 2 and 3.
  const std::int64_t n_data = a.n_buffers - 3;  // validity, views, data..., sizes
  for (std::int64_t r = 0; r < a.length; ++r) {
    const std::uint8_t* v = views + 16 * r;
    std::int32_t len;
    std::memcpy(&len, v, 4);
    if (len < 0) raise(PyExc_ValueError, "column " + column_label(c.name) + ": malformed string view");
    if (len <= 12) {
      c.s.emplace_back(reinterpret_cast<const char*>(v + 4), static_cast<std::size_t>(len));
      continue;
    }
    std::int32_t buf, off;
    std::memcpy(&buf, v + 8, 4);
    std::memcpy(&off, v + 12, 4);
    if (buf < 0 || buf >= n_data || off < 0 || !a.buffers[2 + buf])
      raise(PyExc_ValueError, "column " + column_label(c.name) + ": malformed string view");
    c.s.emplace_back(static_cast<const char*>(a.buffers[2 + buf]) + off, static_cast<std::size_t>(len));
  }
}

// Appends one batch's child array to its column.
void read_child(ColumnBuilder& c, const ArrowSchema& sc, const ArrowArray& a, const ImportContext& ctx,
                BorrowSlot slot) {
  const std::string_view f = c.format;
  if (sc.dictionary || a.dictionary)
    raise(PyExc_TypeError, "column " + column_label(c.name) + " has the unsupported Arrow type dictionary; decode "
                           "it first (e.g. pyarrow's cast to its value type)");
  const bool nulls = has_nulls(a);
  // Null-free float64 and int64 columns either borrow the child's values or bulk-copy them,
  // skipping the per-row work.
  if ((f == "g" || f == "l") && !nulls) {
    // The common case: the values borrowed, or one bulk copy of them.
    need_buffers(a, 2, c);
    if (f == "g") {
      if (borrow_values(c.f, a, slot)) return;
      const double* v = static_cast<const double*>(a.buffers[1]) + a.offset;
      c.f.insert(c.f.end(), v, v + a.length);
    } else {
      // Zero entries keep null_rows as long as c.i when another batch of this column does have
      // nulls.
      if (ctx.null_as_nan) c.null_rows.insert(c.null_rows.end(), static_cast<std::size_t>(a.length), 0);
      if (borrow_values(c.i, a, slot)) return;
      const std::int64_t* v = static_cast<const std::int64_t*>(a.buffers[1]) + a.offset;
      c.i.insert(c.i.end(), v, v + a.length);
    }
  } else if (f == "g" || f == "f") {
    need_buffers(a, 2, c);
    for (std::int64_t r = 0; r < a.length; ++r) {
      // float32 is widened to double. Float nulls always become NaN, whatever null_as_nan says.
      double x = f == "g" ? static_cast<const double*>(a.buffers[1])[a.offset + r]
                          : static_cast<double>(static_cast<const float*>(a.buffers[1])[a.offset + r]);
      c.f.push_back(nulls && !valid_at(a, r) ? core::kNaN : x);
    }
  } else if (f == "n") {
    // The null type ("n") has no buffers; every row is NaN.
    c.f.insert(c.f.end(), static_cast<std::size_t>(a.length), core::kNaN);
  } else if (f == "l") read_ints<std::int64_t>(c, a, ctx);
  else if (f == "i") read_ints<std::int32_t>(c, a, ctx);
  else if (f == "s") read_ints<std::int16_t>(c, a, ctx);
  else if (f == "c") read_ints<std::int8_t>(c, a, ctx);
  else if (f == "L") read_ints<std::uint64_t>(c, a, ctx);
  else if (f == "I") read_ints<std::uint32_t>(c, a, ctx);
  else if (f == "S") read_ints<std::uint16_t>(c, a, ctx);
  else if (f == "C") read_ints<std::uint8_t>(c, a, ctx);
  else if (f == "b") {
    need_buffers(a, 2, c);
    if (nulls && !ctx.null_as_nan) null_refused(c, "bool");
    const auto* bits = static_cast<const std::uint8_t*>(a.buffers[1]);
    for (std::int64_t r = 0; r < a.length; ++r) {
      const std::int64_t k = a.offset + r;
      const bool ok = !nulls || valid_at(a, r);
      // The value bit is read at offset+r, like the validity bit. A null slot gets 0 as its
      // placeholder.
      c.b.push_back(ok ? (bits[k >> 3] >> (k & 7)) & 1 : 0);
      if (ctx.null_as_nan) c.null_rows.push_back(ok ? 0 : 1);
      c.any_null = c.any_null || !ok;
    }
  } else if (f == "u" || f == "U" || f == "vu") {
    // String and datetime columns have no missing value, so nulls there are refused even with
    // null_as_nan.
    if (nulls) raise(PyExc_ValueError, "column " + column_label(c.name) + " (string) holds nulls and has no missing value");
    if (f == "vu") read_string_views(c, a);
    else read_strings_offsets(c, a, f == "U");
  } else if (f.starts_with("ts") || f == "tdD" || f == "tdm") {
    need_buffers(a, 2, c);
    if (nulls) raise(PyExc_ValueError, "column " + column_label(c.name) + " (datetime) holds nulls and has no missing value");
    // Nanosecond timestamps are already kadmo's unit, so they are borrowed or copied as they are.
    if (f.starts_with("tsn")) {
      if (borrow_values(c.i, a, slot)) return;
      const std::int64_t* v = static_cast<const std::int64_t*>(a.buffers[1]) + a.offset;
      c.i.insert(c.i.end(), v, v + a.length);
      return;
    }
    // Nanoseconds per unit. "tdD" is int32 days and "tdm" is int64 milliseconds. For example,
    // 19000 days times 86 400 000 000 000 gives 1.6416e18 ns.
    std::int64_t factor = 1;
    const char unit = f[2];
    if (f == "tdD") factor = 86'400'000'000'000;
    else if (f == "tdm") factor = 1'000'000;
    else if (unit == 's') factor = 1'000'000'000;
    else if (unit == 'm') factor = 1'000'000;
    else if (unit == 'u') factor = 1'000;
    for (std::int64_t r = 0; r < a.length; ++r) {
      const std::int64_t v = f == "tdD" ? static_cast<const std::int32_t*>(a.buffers[1])[a.offset + r]
                                        : static_cast<const std::int64_t*>(a.buffers[1])[a.offset + r];
      c.i.push_back(to_ns(v, factor, c));
    }
  } else {
    raise(PyExc_TypeError, "column " + column_label(c.name) + " has the unsupported Arrow type " + arrow_type_name(f));
  }
}

// The dtype a format reads into; a TypeError for anything else (checked
// before any data is read).
void setup_column(ColumnBuilder& c, const ArrowSchema& sc) {
  c.name = sc.name ? sc.name : "";
  c.format = sc.format ? sc.format : "";
  const std::string_view f = c.format;
  if (sc.dictionary)
    raise(PyExc_TypeError, "column " + column_label(c.name) + " has the unsupported Arrow type dictionary; decode "
                           "it first (e.g. pyarrow's cast to its value type)");
  if (f == "g" || f == "f" || f == "n") c.dtype = DType::Float64;
  else if (f.size() == 1 && std::string_view("lisc" "LISC").find(f[0]) != std::string_view::npos) c.dtype = DType::Int64;
  else if (f == "b") c.dtype = DType::Bool;
  else if (f == "u" || f == "U" || f == "vu") c.dtype = DType::Object;
  else if (f == "tdD" || f == "tdm") c.dtype = DType::Datetime;
  else if (f.size() >= 4 && f.starts_with("ts") && std::string_view("smun").find(f[2]) != std::string_view::npos &&
           f[3] == ':') {
    c.dtype = DType::Datetime;
    const std::string_view zone = f.substr(4);
    // Text after "ts?:" is a zone name; an empty zone leaves tz unset, which index_from reads as
    // UTC.
    if (!zone.empty()) {
      auto tz = core::Tz::parse(zone);
      if (!tz) raise(PyExc_ValueError, "column " + column_label(c.name) + ": unknown timezone " + core::quoted(zone));
      c.tz = *tz;
    }
  } else {
    raise(PyExc_TypeError, "column " + column_label(c.name) + " has the unsupported Arrow type " + arrow_type_name(f));
  }
}

// Moves the builder's buffers into a Column, and borrowed buffers stay borrowed.
Column finish_column(ColumnBuilder& c, const ImportContext& ctx) {
  // With nulls, the column becomes float. Index r of c.b and c.i is valid because null_rows got
  // one entry per row.
  if (c.any_null) {
    // Only reached with null_as_nan.
    std::vector<double> out;
    out.reserve(c.null_rows.size());
    for (std::size_t r = 0; r < c.null_rows.size(); ++r)
      out.push_back(c.null_rows[r] ? core::kNaN : c.dtype == DType::Bool ? double(c.b[r]) : double(std::as_const(c.i)[r]));
    return Column::f64(std::move(out));
  }
  switch (c.dtype) {
    case DType::Float64: return Column::f64_buffer(std::move(c.f));
    case DType::Int64: return Column::i64_buffer(std::move(c.i));
    case DType::Bool: return Column::boolean(std::move(c.b));
    case DType::Datetime: return Column::datetime_buffer(std::move(c.i));
    case DType::Object: return Column::str(std::move(c.s));
  }
  return {};
}

// Parses the layout metadata_blob writes. A negative length counts as 0, and a null pointer means
// no metadata.
std::vector<std::pair<std::string, std::string>> read_metadata(const char* m) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!m) return out;
  const auto get32 = [&]() {
    std::int32_t v;
    std::memcpy(&v, m, 4);
    m += 4;
    return v;
  };
  const std::int32_t n = get32();
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t kl = get32();
    std::string k(m, static_cast<std::size_t>(std::max(kl, 0)));
    m += std::max(kl, 0);
    const std::int32_t vl = get32();
    std::string v(m, static_cast<std::size_t>(std::max(vl, 0)));
    m += std::max(vl, 0);
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

struct Imported {
  std::vector<ColumnBuilder> cols;
  std::vector<std::pair<std::string, std::string>> metadata;
  // Total rows over all batches read so far.
  std::int64_t rows = 0;
};

// Room for n rows in each numeric column, huge-page advised.
void reserve_columns(Imported& im, std::size_t n) {
  for (auto& c : im.cols) {
    // Capacity for every row is reserved up front, so batches append without reallocating.
    if (c.dtype == DType::Float64) c.f = core::Buffer<double>::with_capacity(core::room_for(n));
    else if (c.dtype == DType::Int64 || c.dtype == DType::Datetime)
      c.i = core::Buffer<std::int64_t>::with_capacity(core::room_for(n));
  }
}

// `only`: the batch is the whole table, so its columns may borrow their values
// (each column then holds its child array instead of a copy).
void read_batch(Imported& im, const ArrowSchema& schema, ArrowArray& batch, const ImportContext& ctx, bool only) {
  // Every column must have a child in every batch, in schema order, and each child must not
  // already be released.
  if (batch.n_children != static_cast<std::int64_t>(im.cols.size()) || (batch.n_children > 0 && !batch.children))
    raise(PyExc_ValueError, "an Arrow batch does not match its schema");
  for (std::size_t j = 0; j < im.cols.size(); ++j) {
    if (!batch.children[j] || !batch.children[j]->release)
      raise(PyExc_ValueError, "an Arrow batch does not match its schema");
    // A sliced batch offsets its children too.
    ArrowArray child = *batch.children[j];
    child.offset += batch.offset;
    child.length = batch.length;
    read_child(im.cols[j], *schema.children[j], child, ctx, BorrowSlot{only && ctx.may_borrow ? batch.children[j] : nullptr});
  }
  im.rows += batch.length;
}

void setup_schema(Imported& im, const ArrowSchema& schema) {
  // Only a struct of columns can become a frame.
  if (!schema.format || std::string_view(schema.format) != "+s")
    raise(PyExc_TypeError, "from_arrow expects tabular data (a struct of columns), not the Arrow type " +
                               arrow_type_name(schema.format ? schema.format : ""));
  im.metadata = read_metadata(schema.metadata);
  im.cols.resize(static_cast<std::size_t>(schema.n_children));
  // Every column is typed here, before any batch is read.
  for (std::size_t j = 0; j < im.cols.size(); ++j) setup_column(im.cols[j], *schema.children[j]);
}

[[noreturn]] void stream_failed(ArrowArrayStream& s, int code) {
  // Uses the producer's own message when it gives one, and otherwise the text for the returned
  // code.
  const char* msg = s.get_last_error ? s.get_last_error(&s) : nullptr;
  raise(PyExc_ValueError, std::string("the Arrow stream failed: ") + (msg ? msg : std::strerror(code)));
}

// Any raise unwinds through the Owned holders, which release the stream, the schema and every
// batch not yet freed.
Imported import_arrow(nb::handle obj, const ImportContext& ctx) {
  Imported im;
  if (nb::hasattr(obj, "__arrow_c_stream__")) {
    nb::object cap = obj.attr("__arrow_c_stream__")();
    Owned<ArrowArrayStream> stream;
    take_capsule(cap, "arrow_array_stream", stream);
    Owned<ArrowSchema> schema;
    if (int rc = stream.v.get_schema(&stream.v, &schema.v); rc != 0) stream_failed(stream.v, rc);
    setup_schema(im, schema.v);
    // All batches first, so that each column is allocated once.
    std::vector<std::unique_ptr<Owned<ArrowArray>>> batches;
    std::int64_t total = 0;
    for (;;) {
      auto batch = std::make_unique<Owned<ArrowArray>>();
      if (int rc = stream.v.get_next(&stream.v, &batch->v); rc != 0) stream_failed(stream.v, rc);
      // A null release marks the end of the stream.
      if (!batch->v.release) break;
      total += batch->v.length;
      batches.push_back(std::move(batch));
    }
    reserve_columns(im, static_cast<std::size_t>(total));
    // Borrowing is allowed only when the stream produced exactly one batch.
    for (const auto& b : batches) read_batch(im, schema.v, b->v, ctx, batches.size() == 1);
    return im;
  }
  // A single array is always the whole table, so its columns may borrow.
  if (nb::hasattr(obj, "__arrow_c_array__")) {
    nb::object pair = obj.attr("__arrow_c_array__")();
    if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2)
      raise(PyExc_TypeError, "__arrow_c_array__ must return a (schema, array) pair");
    Owned<ArrowSchema> schema;
    Owned<ArrowArray> array;
    take_capsule(nb::handle(PyTuple_GET_ITEM(pair.ptr(), 0)), "arrow_schema", schema);
    take_capsule(nb::handle(PyTuple_GET_ITEM(pair.ptr(), 1)), "arrow_array", array);
    setup_schema(im, schema.v);
    reserve_columns(im, static_cast<std::size_t>(array.v.length));
    read_batch(im, schema.v, array.v, ctx, true);
    return im;
  }
  raise(PyExc_TypeError, std::string("from_arrow expects an object with __arrow_c_stream__ or __arrow_c_array__, not ") +
                             Py_TYPE(obj.ptr())->tp_name);
}

// A datetime index without a zone gets UTC. An int column that held nulls can only read as float,
// so it is refused and named as float in the message.
Index index_from(ColumnBuilder& c) {
  switch (c.dtype) {
    case DType::Datetime: return Index::datetime(c.i.take_vector(), c.tz.value_or(core::Tz::utc()));
    case DType::Int64:
      if (!c.any_null) return Index::integer(c.i.take_vector());
      break;
    case DType::Object: return Index::strings(std::move(c.s));
    default: break;
  }
  raise(PyExc_TypeError, "cannot use the " + std::string(core::dtype_name(c.any_null ? DType::Float64 : c.dtype)) +
                             " column " + column_label(c.name) + " as an index (only datetime / int64 / string)");
}

}  // namespace

namespace {

bool from_pandas_library(nb::handle obj) { return type_from_library(obj, "pandas"); }

}  // namespace

bool is_arrow_source(nb::handle obj) {
  return nb::hasattr(obj, "__arrow_c_stream__") || nb::hasattr(obj, "__arrow_c_array__");
}

// The index column comes from the index argument, then from kadmo's own metadata, then from
// pandas' metadata. Missing metadata leaves the frame with no index column. Memory exported by
// pandas is never borrowed.
core::DataFrame frame_from_arrow(nb::handle obj, const std::optional<std::string>& index, bool null_as_nan) {
  const ImportContext ctx{null_as_nan, !from_pandas_library(obj)};
  Imported im = import_arrow(obj, ctx);
  std::optional<std::string> index_col = index;
  bool unnamed = false;
  std::optional<std::string> pandas_index_name;
  if (!index_col) {
    // The unnamed marker is read only along with kadmo's index key. With an explicit index
    // argument, the column name always becomes the index name.
    for (const auto& [k, v] : im.metadata) {
      if (k == kIndexKey) index_col = v;
      if (k == kUnnamedKey) unnamed = v == "1";
    }
  }
  if (!index_col) {
    // pandas' own export records its index columns in JSON metadata.
    for (const auto& [k, v] : im.metadata) {
      if (k != "pandas") continue;
      nb::object meta = nb::module_::import_("json").attr("loads")(nb::str(v.data(), v.size()));
      nb::object cols = meta.attr("get")("index_columns");
      // Anything but exactly one string index column stops the search, and the frame gets no index
      // column.
      if (cols.is_none() || nb::len(cols) != 1 || !PyUnicode_Check(cols[0].ptr())) break;
      index_col = nb::cast<std::string>(cols[0]);
      // The index's own name comes from the matching entry of "columns"; a None name means the
      // index is unnamed.
      for (nb::handle c : meta.attr("get")("columns", nb::list())) {
        if (!c.attr("get")("field_name").equal(cols[0])) continue;
        nb::object nm = c.attr("get")("name");
        if (nm.is_none()) unnamed = true;
        else pandas_index_name = nb::cast<std::string>(nb::str(nm));
      }
    }
  }
  std::optional<Index> idx;
  std::vector<std::string> names;
  std::vector<Column> cols;
  bool found = false;
  for (auto& c : im.cols) {
    // Only the first column with the index name becomes the index; later columns of the same name
    // stay columns.
    if (index_col && !found && c.name == *index_col) {
      found = true;
      idx = index_from(c);
      continue;
    }
    names.push_back(c.name);
    cols.push_back(finish_column(c, ctx));
  }
  // Only an explicitly requested index must exist; a metadata-named one that is absent is ignored.
  if (index && !found) pyerr(core::KadmoError::column_not_found(*index));
  // A frame of no columns has no rows either.
  DataFrame df = cols.empty() ? DataFrame() : unwrap(DataFrame::make(std::move(names), std::move(cols), std::move(idx)));
  // For example, an export of an unnamed index named "index" carries the unnamed marker, so the
  // rebuilt frame's index name stays empty.
  if (found && !unnamed) df.set_index_name(pandas_index_name.value_or(*index_col));
  return df;
}

// The requested_schema argument is accepted and not used; the export always uses its own types.
void add_frame_arrow(nb::class_<PyDataFrame>& cls) {
  cls.def(
         "__arrow_c_stream__",
         [](const PyDataFrame& self, nb::handle) { return frame_stream_capsule(self.df); },
         nb::arg("requested_schema").none() = nb::none(),
         "The frame as an Arrow C stream (PyCapsule): the index first under its name (unless a plain range), "
         "then the columns. float64, int64 and datetime columns are shared, not copied.")
      .def("__arrow_c_schema__", [](const PyDataFrame& self) { return frame_schema_capsule(self.df); });
}

// A series exports as one array (not a stream), together with its schema.
void add_series_arrow(nb::class_<PySeries>& cls) {
  cls.def("__arrow_c_schema__", &series_schema_capsule)
      .def(
          "__arrow_c_array__", [](const PySeries& s, nb::handle) { return series_array_capsules(s); },
          nb::arg("requested_schema").none() = nb::none());
}

// from_arrow takes any object with either protocol method; the Python wrapper adds nothing beyond
// frame_from_arrow.
void register_arrow_functions(nb::module_& m) {
  m.def(
      "from_arrow",
      [](nb::handle obj, std::optional<std::string> index, bool null_as_nan) {
        return PyDataFrame{frame_from_arrow(obj, index, null_as_nan), std::nullopt};
      },
      nb::arg("obj").none(), nb::arg("index").none() = nb::none(), nb::arg("null_as_nan") = false,
      "A DataFrame from any Arrow source (__arrow_c_stream__ / __arrow_c_array__: a pyarrow Table or\n"
      "RecordBatch, a polars DataFrame, a pandas DataFrame). index names the column that becomes the index.\n"
      "Nulls read as NaN in float columns; in int and bool columns they are refused unless null_as_nan=True\n"
      "(the column then reads as float).\n"
      "\n"
      "Raises TypeError when obj is no Arrow source or holds a column of a type\n"
      "kadmo has no column for, KeyError for an index column that is not there,\n"
      "ValueError for nulls refused as above.\n"
      "\n"
      ">>> import pyarrow as pa\n"
      ">>> kd.from_arrow(pa.table({\"close\": [1.0, 2.0], \"vol\": [5, None]}), null_as_nan=True)[\"vol\"].to_list()\n"
      "[5.0, nan]");
}

}  // namespace kadmo::py
