#include "convert.hpp"

#include <nanobind/stl/string.h>

#include <cstring>
#include <limits>

#include "errors.hpp"
#include "kadmo/core/memory.hpp"
#include "objects.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

using core::Column;
using core::DType;

nb::module_ numpy() {
  static nb::module_* np = nullptr;
  if (!np) np = new nb::module_(nb::module_::import_("numpy"));
  return *np;
}

namespace {

[[noreturn]] void bad_column_values() {
  raise(PyExc_TypeError, "column values must be a 1-D numeric array, a list of numbers, or a list of strings");
}

// The values copied once into memory of our own (written once, no zero fill).
template <class T>
core::Buffer<T> copy_strided(const nb::ndarray<nb::ro, nb::ndim<1>>& a) {
  const std::size_t n = a.shape(0);
  const T* p = static_cast<const T*>(a.data());
  const std::int64_t st = a.stride(0);
  auto out = core::Buffer<T>::uninit(n);
  T* o = out.data();
  if (st == 1) {
    if (n) std::memcpy(o, p, n * sizeof(T));
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) o[i] = p[static_cast<std::int64_t>(i) * st];
  return out;
}

// The values of `obj` (the array `a` reads) borrowed when they cannot change
// and are contiguous and aligned, else copied.
template <class T>
core::Buffer<T> borrow_or_copy(nb::handle obj, const nb::ndarray<nb::ro, nb::ndim<1>>& a) {
  const auto* p = static_cast<const T*>(a.data());
  if ((a.stride(0) == 1 || a.shape(0) <= 1) && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0 &&
      immutable_array(obj))
    return core::Buffer<T>::borrow(p, a.shape(0), py_keepalive(obj));
  return copy_strided<T>(a);
}

// An array of a narrower numeric type, widened exactly to float64 / int64.
template <class From, class To>
std::optional<Column> widened(const nb::ndarray<nb::ro, nb::ndim<1>>& a) {
  if (a.dtype() != nb::dtype<From>()) return std::nullopt;
  const core::Buffer<From> src = copy_strided<From>(a);
  std::vector<To> out(src.begin(), src.end());
  if constexpr (std::is_same_v<To, double>) return Column::f64(std::move(out));
  else return Column::i64(std::move(out));
}

// Whether every value of a datetime64 array fits in nanoseconds. Checked on
// the integers: NumPy's own conversions wrap near the ends of the range.
bool datetimes_fit_ns(nb::handle arr) {
  nb::object info = numpy().attr("datetime_data")(arr.attr("dtype"));
  const std::string unit = nb::cast<std::string>(info[0]);
  const auto count = nb::cast<std::int64_t>(info[1]);
  std::int64_t factor = 0;  // ns per unit; 0 for the calendar units
  std::int64_t limit = 0;   // calendar units: the largest |value| inside the range
  if (unit == "Y") limit = 292;  // 1678 .. 2262
  else if (unit == "M") limit = 3507;  // 1677-10 .. 2262-04
  else if (unit == "W") factor = 604'800'000'000'000;
  else if (unit == "D") factor = 86'400'000'000'000;
  else if (unit == "h") factor = 3'600'000'000'000;
  else if (unit == "m") factor = 60'000'000'000;
  else if (unit == "s") factor = 1'000'000'000;
  else if (unit == "ms") factor = 1'000'000;
  else if (unit == "us") factor = 1'000;
  else return true;  // ns and finer units, generic NaT: no overflow
  nb::ndarray<nb::ro, nb::ndim<1>> a;
  nb::object native = arr.attr("astype")(arr.attr("dtype").attr("newbyteorder")("="));
  if (!nb::try_cast(native.attr("view")("int64"), a, false)) return true;
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  const core::Buffer<std::int64_t> values = copy_strided<std::int64_t>(a);
  for (std::int64_t v : values) {
    if (v == kNaT) continue;
    std::int64_t u = 0, ns = 0;
    if (__builtin_mul_overflow(v, count, &u)) return false;
    if (factor == 0 ? (u < -limit || u > limit) : (__builtin_mul_overflow(u, factor, &ns) || ns == kNaT)) return false;
  }
  return true;
}

// Steps 1-4 of the converter: NumPy datetime, float64, int64 and bool arrays.
std::optional<Column> array_to_column(nb::handle obj) {
  // A datetime dtype of any unit (pandas columns too, through asarray).
  bool is_dt = false;
  {
    PyObject* dt = PyObject_GetAttrString(obj.ptr(), "dtype");
    if (dt) {
      PyObject* kind = PyObject_GetAttrString(dt, "kind");
      if (kind) {
        is_dt = PyUnicode_Check(kind) && PyUnicode_CompareWithASCIIString(kind, "M") == 0;
        Py_DECREF(kind);
      }
      Py_DECREF(dt);
    }
    PyErr_Clear();
  }
  if (is_dt) {
    nb::object arr = numpy().attr("asarray")(obj);
    if (nb::cast<int>(arr.attr("ndim")) != 1) bad_column_values();
    // NumPy wraps values of coarse units that overflow nanoseconds (year
    // 3000 in days reads as 1830): refuse them rather than store wrong dates.
    if (!datetimes_fit_ns(arr))
      raise(PyExc_ValueError, "datetime values out of range for datetime64[ns] (1677-09-21 to 2262-04-11)");
    // No conversion (and no copy) when the values are nanoseconds already.
    nb::object as_ns = arr.attr("astype")("datetime64[ns]", nb::arg("copy") = false);
    nb::object ns = as_ns.attr("view")("int64");
    nb::ndarray<nb::ro, nb::ndim<1>> a;
    if (!nb::try_cast(ns, a, false)) bad_column_values();
    return Column::datetime_buffer(borrow_or_copy<std::int64_t>(ns, a));
  }
  if (!is_ndarray(obj)) return std::nullopt;
  if (nb::cast<int>(obj.attr("ndim")) != 1) bad_column_values();
  nb::ndarray<nb::ro, nb::ndim<1>> a;
  if (!nb::try_cast(obj, a, false)) return std::nullopt;
  if (a.dtype() == nb::dtype<double>()) return Column::f64_buffer(borrow_or_copy<double>(obj, a));
  if (a.dtype() == nb::dtype<std::int64_t>()) return Column::i64_buffer(borrow_or_copy<std::int64_t>(obj, a));
  if (a.dtype() == nb::dtype<bool>()) return Column::bool_buffer(copy_strided<std::uint8_t>(a));
  // Narrower numeric arrays give what the element-wise steps would give,
  // without a Python object per element. Empty arrays take the slow path
  // (an empty sequence is an int column).
  if (a.shape(0) > 0) {
    if (auto c = widened<float, double>(a)) return c;
    if (auto c = widened<std::int32_t, std::int64_t>(a)) return c;
    if (auto c = widened<std::int16_t, std::int64_t>(a)) return c;
    if (auto c = widened<std::int8_t, std::int64_t>(a)) return c;
    if (auto c = widened<std::uint32_t, std::int64_t>(a)) return c;
    if (auto c = widened<std::uint16_t, std::int64_t>(a)) return c;
    if (auto c = widened<std::uint8_t, std::int64_t>(a)) return c;
  }
  return std::nullopt;
}

}  // namespace

namespace {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

bool owned_by_arrow(nb::handle o) { return type_from_library(o, "pyarrow"); }

}  // namespace

bool type_from_library(nb::handle obj, const char* library) {
  PyObject* mod = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), "__module__");
  if (!mod) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t n = static_cast<Py_ssize_t>(std::strlen(library));
  const bool yes = PyUnicode_Check(mod) && PyUnicode_Tailmatch(mod, nb::str(library).ptr(), 0, n, -1) == 1;
  Py_DECREF(mod);
  return yes;
}

void release_with_gil(void (*fn)(void*), void* p) noexcept {
  // After finalization there is nothing left to give the memory back to.
  if (!Py_IsInitialized()) return;
  if (PyGILState_Check()) {
    fn(p);
    return;
  }
  // A thread that asks for the lock while the interpreter finalizes would
  // never get it.
  if (interpreter_finalizing()) return;
  nb::gil_scoped_acquire gil;
  fn(p);
}

std::shared_ptr<const void> py_keepalive(nb::handle obj) {
  Py_INCREF(obj.ptr());
  return std::shared_ptr<const void>(obj.ptr(), [](PyObject* o) {
    release_with_gil([](void* q) { Py_DECREF(static_cast<PyObject*>(q)); }, o);
  });
}

bool immutable_array(nb::handle arr) {
  nb::object o = nb::borrow(arr);
  // A chain of views is short; the bound only guards against a cycle.
  for (int depth = 0; depth < 64; ++depth) {
    if (is_ndarray(o)) {
      if (nb::cast<bool>(o.attr("flags").attr("writeable"))) return false;
      nb::object base = o.attr("base");
      if (base.is_none()) return true;  // a read-only array owning its data
      o = std::move(base);
    } else if (PyBytes_CheckExact(o.ptr())) {
      return true;
    } else if (PyMemoryView_Check(o.ptr())) {
      if (!PyMemoryView_GET_BUFFER(o.ptr())->readonly || !PyMemoryView_GET_BUFFER(o.ptr())->obj) return false;
      o = nb::borrow(PyMemoryView_GET_BUFFER(o.ptr())->obj);
    } else {
      return owned_by_arrow(o);
    }
  }
  return false;
}

bool inert_scalar(PyObject* o) {
  return PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o) || PyBool_Check(o) ||
         o == Py_None;
}

bool is_ndarray(nb::handle o) {
  static PyObject* cls = nullptr;
  if (!cls) {
    PyObject* np = PyImport_GetModule(nb::str("numpy").ptr());
    if (!np) {
      PyErr_Clear();
      return false;
    }
    cls = PyObject_GetAttrString(np, "ndarray");
    Py_DECREF(np);
    if (!cls) throw nb::python_error();
  }
  const int r = PyObject_IsInstance(o.ptr(), cls);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

SequenceItems sequence_items(nb::handle obj) {
  SequenceItems out;
  if (PyList_CheckExact(obj.ptr())) {
    const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
    PyObject** items = reinterpret_cast<PyListObject*>(obj.ptr())->ob_item;
    bool inert = true;
    for (Py_ssize_t i = 0; i < n && inert; ++i) inert = inert_scalar(items[i]);
    if (inert) {
      out.owner = nb::borrow(obj);
      out.data = items;
      out.size = n;
      return out;
    }
  }
  out.owner = PyTuple_CheckExact(obj.ptr()) ? nb::borrow(obj) : nb::steal(PySequence_Tuple(obj.ptr()));
  if (!out.owner.is_valid()) {
    PyErr_Clear();
    return out;
  }
  out.data = reinterpret_cast<PyTupleObject*>(out.owner.ptr())->ob_item;
  out.size = PyTuple_GET_SIZE(out.owner.ptr());
  return out;
}

Column pyany_to_column(nb::handle obj) {
  // A Series keeps its dtype (its storage is shared copy-on-write).
  if (nb::isinstance<PySeries>(obj) && nb::inst_ready(obj)) return nb::cast<const PySeries&>(obj).column;
  // A list or tuple has no dtype: probing for one would raise and format an
  // AttributeError, most of the cost of a one-row frame.
  if (!PyList_CheckExact(obj.ptr()) && !PyTuple_CheckExact(obj.ptr())) {
    if (auto c = array_to_column(obj)) return std::move(*c);
  }
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) bad_column_values();
  // The conversions below call __index__ / __float__, which may run any
  // Python code, including code that empties the caller's list: walk a
  // snapshot that owns its items.
  const SequenceItems seq = sequence_items(obj);
  if (!seq.valid()) bad_column_values();
  const Py_ssize_t n = seq.size;
  PyObject* const* items = seq.data;

  if (n > 0) {
    bool all_bool = true;
    for (Py_ssize_t i = 0; i < n && all_bool; ++i) all_bool = PyBool_Check(items[i]);
    if (all_bool) {
      std::vector<std::uint8_t> out(n);
      for (Py_ssize_t i = 0; i < n; ++i) out[i] = items[i] == Py_True;
      return Column::boolean(std::move(out));
    }
  }
  {
    std::vector<std::int64_t> out(n);
    bool ok = true;
    for (Py_ssize_t i = 0; i < n && ok; ++i) {
      PyObject* it = items[i];
      if (PyLong_CheckExact(it)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(it, &overflow);
        if (overflow) ok = false;
        else out[i] = v;
        continue;
      }
      // A float is never an index (and refusing it here costs no exception).
      if (PyFloat_Check(it)) {
        ok = false;
        break;
      }
      PyObject* idx = PyNumber_Index(it);
      if (!idx) {
        PyErr_Clear();
        ok = false;
        break;
      }
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
      Py_DECREF(idx);
      if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        ok = false;
      } else {
        out[i] = v;
      }
    }
    if (ok) return Column::i64(std::move(out));
  }
  {
    std::vector<double> out(n);
    bool ok = true;
    for (Py_ssize_t i = 0; i < n && ok; ++i) {
      PyObject* it = items[i];
      if (PyFloat_CheckExact(it)) {
        out[i] = PyFloat_AS_DOUBLE(it);
        continue;
      }
      if (PyUnicode_Check(it) || it == Py_None) {
        ok = false;
        break;
      }
      double v = PyFloat_AsDouble(it);
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        ok = false;
      } else {
        out[i] = v;
      }
    }
    if (ok) return Column::f64(std::move(out));
  }
  {
    std::vector<std::string> out;
    out.reserve(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!PyUnicode_Check(items[i])) bad_column_values();
      Py_ssize_t len = 0;
      const char* s = PyUnicode_AsUTF8AndSize(items[i], &len);
      if (!s) {
        PyErr_Clear();
        bad_column_values();
      }
      out.emplace_back(s, static_cast<std::size_t>(len));
    }
    return Column::str(std::move(out));
  }
}

nb::object bool_vec_to_numpy(core::Buffer<std::uint8_t>&& v) {
  auto* holder = new core::Buffer<std::uint8_t>(std::move(v));
  holder->make_owned();
  nb::capsule owner(holder, [](void* p) noexcept { delete static_cast<core::Buffer<std::uint8_t>*>(p); });
  std::size_t shape[1] = {holder->size()};
  return nb::cast(nb::ndarray<nb::numpy, bool, nb::ndim<1>>(reinterpret_cast<bool*>(holder->data()), 1, shape, owner));
}

nb::object bool_vec_to_numpy(std::vector<std::uint8_t>&& v) {
  auto* holder = new std::vector<std::uint8_t>(std::move(v));
  nb::capsule owner(holder, [](void* p) noexcept { delete static_cast<std::vector<std::uint8_t>*>(p); });
  std::size_t shape[1] = {holder->size()};
  return nb::cast(nb::ndarray<nb::numpy, bool, nb::ndim<1>>(reinterpret_cast<bool*>(holder->data()), 1, shape, owner));
}

namespace {

nb::object strings_to_numpy(const std::vector<std::string>& v) {
  nb::list l;
  for (const auto& s : v) l.append(nb::str(s.data(), s.size()));
  return numpy().attr("array")(l, nb::arg("dtype") = "object");
}

template <class V>
nb::object ns_to_numpy(V&& v) {
  // A view, not a second copy.
  return vec_to_numpy(std::move(v)).attr("view")("datetime64[ns]");
}

}  // namespace

namespace {
// A long copy runs without the interpreter lock: it reads a snapshot that a
// writer on another thread copies before changing (copy-on-write).
constexpr std::size_t kUnlockedValues = std::size_t{1} << 16;

template <class T>
core::Buffer<T> copy_values(const core::Buffer<T>& v) {
  if (v.size() < kUnlockedValues) return core::Buffer<T>(v);
  nb::gil_scoped_release unlocked;
  return core::Buffer<T>(v);
}
}  // namespace

nb::object column_to_numpy(const Column& column) {
  // Copies (the caller may write the array), each value written once.
  const Column c = column;
  if (auto* f = c.f64_values()) return vec_to_numpy(copy_values(*f));
  if (auto* b = c.bool_values()) return bool_vec_to_numpy(copy_values(*b));
  if (auto* i = c.i64_values()) return vec_to_numpy(copy_values(*i));
  if (auto* s = c.str_values()) return strings_to_numpy(*s);
  return ns_to_numpy(copy_values(*c.datetime_values()));
}

nb::object index_to_numpy(const core::Index& idx) {
  switch (idx.kind()) {
    case core::Index::Kind::Range:
    case core::Index::Kind::Integer: return vec_to_numpy(idx.to_i64_labels());
    case core::Index::Kind::Datetime: return ns_to_numpy(idx.to_i64_labels());
    case core::Index::Kind::String: return strings_to_numpy(std::get<core::StringIndex>(idx.variant()).labels);
  }
  return nb::none();
}

nb::object datetime64_scalar(std::int64_t ns) { return numpy().attr("datetime64")(ns, "ns"); }

nb::object scalar_to_py(const Column& c, std::size_t pos) {
  if (auto* f = c.f64_values()) return nb::float_((*f)[pos]);
  if (auto* b = c.bool_values()) return nb::bool_((*b)[pos] != 0);
  if (auto* i = c.i64_values()) return nb::int_((*i)[pos]);
  if (auto* s = c.str_values()) return nb::str((*s)[pos].data(), (*s)[pos].size());
  return datetime64_scalar((*c.datetime_values())[pos]);
}

DType parse_dtype(std::string_view n) {
  if (n == "float64" || n == "float" || n == "float_" || n == "f64" || n == "double") return DType::Float64;
  if (n == "int64" || n == "int" || n == "int_" || n == "i64" || n == "long") return DType::Int64;
  if (n == "bool" || n == "boolean") return DType::Bool;
  if (n == "datetime64[ns]" || n == "datetime64" || n == "datetime") return DType::Datetime;
  if (n == "object" || n == "O" || n == "str" || n == "string") return DType::Object;
  std::string esc = "\"";
  for (char ch : n) {
    if (ch == '"' || ch == '\\') esc.push_back('\\');
    esc.push_back(ch);
  }
  raise(PyExc_ValueError, "unknown dtype " + esc + "\"");
}

std::int64_t parse_ts_in_tz(nb::handle obj, const core::Tz& tz) {
  // A Timestamp is an absolute instant whatever zone it is read in.
  if (nb::isinstance<PyTimestamp>(obj) && nb::inst_ready(obj)) return nb::cast<const PyTimestamp&>(obj).value;
  if (PyUnicode_Check(obj.ptr())) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &len);
    if (!s) {
      PyErr_Clear();
      raise(PyExc_KeyError, "label must be a datetime string or integer");
    }
    std::string_view text(s, static_cast<std::size_t>(len));
    if (auto ns = core::parse_label_ns_in_tz(text, tz)) return *ns;
    raise(PyExc_KeyError, "invalid datetime label " + core::quoted(text));
  }
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    Py_DECREF(idx);
    if (!overflow && !(v == -1 && PyErr_Occurred())) return v;
  }
  PyErr_Clear();
  raise(PyExc_KeyError, "label must be a datetime string or integer");
}

core::Label parse_label(nb::handle obj, const core::Index& idx) {
  if (idx.kind() == core::Index::Kind::String) {
    if (!PyUnicode_Check(obj.ptr())) raise(PyExc_KeyError, "label must be a string for a string index");
    return core::Label(nb::cast<std::string>(obj));
  }
  core::Tz tz = idx.tz().value_or(core::Tz::utc());
  return core::Label(parse_ts_in_tz(obj, tz));
}

nb::object label_to_py(const core::Index& idx, std::size_t pos) {
  switch (idx.kind()) {
    case core::Index::Kind::Range: return nb::int_(static_cast<std::int64_t>(pos));
    case core::Index::Kind::Integer: return nb::int_(std::get<core::IntIndex>(idx.variant()).labels[pos]);
    case core::Index::Kind::Datetime: {
      const auto& d = std::get<core::DatetimeIndex>(idx.variant());
      return nb::str(core::format_ns_tz(d.ns[pos], d.tz).c_str());
    }
    case core::Index::Kind::String: {
      const auto& s = std::get<core::StringIndex>(idx.variant()).labels[pos];
      return nb::str(s.data(), s.size());
    }
  }
  return nb::none();
}

void stale_guard(bool stale) {
  if (stale)
    raise(PyExc_ValueError,
          "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read");
}

}  // namespace kadmo::py
