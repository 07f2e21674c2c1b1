/*
 * Binds the core Series to Python. A PySeries is a column, an optional name, and an index held by
 * pointer, which it shares with its frame and with each result derived from it. Operators and math
 * methods read the column through FloatView or BoolView and call a core kernel. They then wrap the
 * new column with the source's name and index through derived, so results keep their labels
 * without building a new index. Operations between two Series first pass check_same_index, because
 * rows are paired by position. Reductions run through reduce, which can release the interpreter
 * lock, and indexing runs through get_item; indexers, pickling, Arrow and display are attached at
 * the end of register_series.
 */
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <utility>

#include "convert.hpp"
#include "display.hpp"
#include "errors.hpp"
#include "kadmo/core/series_ops.hpp"
#include "indexers.hpp"
#include "arrow.hpp"
#include "objects.hpp"
#include "pickle.hpp"

namespace kadmo::py {

namespace {

using core::ArithOp;
using core::BoolView;
using core::CmpOp;
using core::Column;
using core::FloatView;
using core::LogicOp;
using core::MathFn;

// Raised by each Series-with-Series operation when the two indexes differ or the lengths disagree.
constexpr const char* kIndexMismatch =
    "operands have different indexes; kadmo aligns by position, not by label \u2014 reindex or slice them to a "
    "common index first";
constexpr const char* kBadOperand = "unsupported operand for a Series operation";
constexpr const char* kBadLogicOperand = "unsupported operand for a Series logical op";

// A result computed from s: its name and (shared) index, new values.
PySeries derived(const PySeries& s, Column c) { return PySeries{std::move(c), s.name, s.index}; }
// Wraps a kernel's output vector as a float64 column, moving the vector in rather than copying it;
// derived_bool below does the same for boolean output.
PySeries derived_f64(const PySeries& s, std::vector<double>&& v) { return derived(s, Column::f64(std::move(v))); }
PySeries derived_bool(const PySeries& s, std::vector<std::uint8_t>&& v) {
  return derived(s, Column::boolean(std::move(v)));
}

// Returns a pointer to the Series inside the Python object, valid only while that object is alive.
// nullptr means other is a scalar or some other type, and callers take that as their scalar
// branch.
const PySeries* as_series(nb::handle h) { return nb::isinstance<PySeries>(h) ? &nb::cast<const PySeries&>(h) : nullptr; }

// Pointer equality is the quick path for Series that share one Index object, such as two columns
// of the same frame; otherwise the indexes are compared by value.
void check_same_index(const PySeries& a, const PySeries& b) {
  const bool same = a.index == b.index || *a.index == *b.index;
  // Equal indexes imply equal lengths; the length check guards the element
  // loops against a Series whose column and index ever disagree.
  if (!same || a.column.len() != b.column.len()) raise(PyExc_ValueError, kIndexMismatch);
}

// Python's float conversion (int, bool, float, NumPy scalars, __float__).
std::optional<double> to_float(nb::handle h) {
  // PyFloat_AsDouble returns -1.0 both for the real value -1.0 and on failure, so only -1.0 with a
  // pending error counts as not convertible. The error is cleared so that the caller can raise its
  // own TypeError message.
  double x = PyFloat_AsDouble(h.ptr());
  if (x == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return x;
}

// Converts the operand or raises TypeError carrying the caller's message, so arithmetic and logic
// ops report different texts.
double scalar_operand(nb::handle h, const char* msg) {
  auto x = to_float(h);
  if (!x) raise(PyExc_TypeError, msg);
  return *x;
}

// reflected is true for the r-methods. For other - s, the Series branch passes the operands as
// (other, s), and the scalar branch passes the flag on to arith_scalar, so the order is kept. Int
// and bool columns are read as numbers through FloatView.
PySeries arith_op(const PySeries& s, nb::handle other, ArithOp op, bool reflected) {
  const FloatView a(s.column);
  if (const PySeries* o = as_series(other)) {
    check_same_index(s, *o);
    const FloatView b(o->column);
    return derived_f64(s, reflected ? core::arith(b.span(), a.span(), op) : core::arith(a.span(), b.span(), op));
  }
  const double x = scalar_operand(other, kBadOperand);
  return derived_f64(s, core::arith_scalar(a.span(), x, op, reflected));
}

// Text is checked before numbers. A text column against a Python str or another text Series
// supports only == and !=; any other operand falls through to the float path, where text reads as
// NaN.
PySeries compare_op(const PySeries& s, nb::handle other, CmpOp op) {
  // Text equality, so a long table can be filtered by symbol.
  const PySeries* o = as_series(other);
  const auto* text = s.column.str_values();
  // The text branch is taken only when s is text and other is either a str or a Series whose
  // column is also text.
  if (text && (PyUnicode_Check(other.ptr()) || (o && o->column.str_values()))) {
    if (op != CmpOp::Eq && op != CmpOp::Ne) raise(PyExc_TypeError, "text Series compare only with == and !=");
    if (o) {
      check_same_index(s, *o);
      return derived_bool(s, core::compare_text(*text, *o->column.str_values(), op));
    }
    Py_ssize_t len = 0;
    // The comparison runs on the UTF-8 bytes with an explicit length. If the conversion fails, for
    // example on a str with lone surrogates, a Python error is left set and is rethrown as is.
    const char* p = PyUnicode_AsUTF8AndSize(other.ptr(), &len);
    if (!p) throw nb::python_error();
    return derived_bool(s, core::compare_text(*text, std::string_view(p, static_cast<std::size_t>(len)), op));
  }
  // Numeric path: both sides are read as doubles and the kernel yields one bool per row.
  const FloatView a(s.column);
  if (const PySeries* o = as_series(other)) {
    check_same_index(s, *o);
    const FloatView b(o->column);
    return derived_bool(s, core::compare(a.span(), b.span(), op));
  }
  const double x = scalar_operand(other, kBadOperand);
  return derived_bool(s, core::compare_scalar(a.span(), x, op));
}

// Both sides are read through BoolView. A scalar Python bool is taken as it is; any other scalar
// must convert to float, and non-zero means true, so s & 2.0 acts as s & True and s & 0 as s &
// False.
PySeries logic_op(const PySeries& s, nb::handle other, LogicOp op) {
  const BoolView a(s.column);
  if (const PySeries* o = as_series(other)) {
    check_same_index(s, *o);
    const BoolView b(o->column);
    return derived_bool(s, core::logic(a.span(), b.span(), op));
  }
  bool y;
  // The bool check comes first so True and False are not taken through the float conversion, even
  // though they would pass it.
  if (PyBool_Check(other.ptr())) {
    y = other.ptr() == Py_True;
  } else {
    const double x = scalar_operand(other, kBadLogicOperand);
    y = x != 0.0;
  }
  // and, or and xor are symmetric, so the operand order does not matter.
  return derived_bool(s, core::logic_scalar(a.span(), y, op));
}

// column_to_numpy builds the array. When a dtype is given, NumPy's astype makes a second array
// from it, and NumPy raises on casts it cannot do.
nb::object series_to_numpy(const PySeries& s, const std::optional<std::string>& dtype) {
  nb::object a = column_to_numpy(s.column);
  return dtype ? a.attr("astype")(*dtype) : a;
}

// Each element is converted on its own by scalar_to_py, so the list holds Python scalars and not
// NumPy ones, except datetimes.
nb::list series_to_list(const PySeries& s) {
  nb::list l;
  const std::size_t n = s.column.len();
  for (std::size_t i = 0; i < n; ++i) l.append(scalar_to_py(s.column, i));
  return l;
}

// All the named math methods go through this function, so each of them returns float64 with the
// source's name and index.
PySeries math_transform(const PySeries& s, MathFn fn) {
  const FloatView v(s.column);
  return derived_f64(s, core::map_math(v.span(), fn));
}

// The argmax/argmin kernels return no position when there is no non-NaN value; that case becomes
// the pandas-style "Encountered all NA values" ValueError.
nb::object idx_label(const PySeries& s, std::optional<std::size_t> pos) {
  if (!pos) raise(PyExc_ValueError, "Encountered all NA values");
  return label_to_py(*s.index, *pos);
}

// Rows of positions taken from both the column and the index.
PySeries take_rows(const PySeries& s, std::span<const std::size_t> positions) {
  return PySeries{s.column.take(positions), s.name, std::make_shared<core::Index>(s.index->take(positions))};
}

// Dispatch order matters. Any key with __index__, including NumPy integers and bool, is treated as
// a position; slices come next; every other key goes to label lookup. So an int key always selects
// by position and never reaches parse_label.
nb::object get_item(const PySeries& s, nb::handle key) {
  const auto len = static_cast<Py_ssize_t>(s.column.len());
  if (PyIndex_Check(key.ptr())) {
    // PyNumber_Index returns a new reference, which is released as soon as the value has been
    // read.
    PyObject* i = PyNumber_Index(key.ptr());
    if (!i) throw nb::python_error();
    int overflow = 0;
    // A number beyond the long long range sets overflow instead of an error, and is reported as
    // IndexError rather than OverflowError.
    long long pos = PyLong_AsLongLongAndOverflow(i, &overflow);
    Py_DECREF(i);
    if (pos == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) raise(PyExc_IndexError, "index out of range");
    // Negative positions count from the end: with length 5, -1 becomes 4, while -6 becomes -1 and
    // raises.
    if (pos < 0) pos += len;
    if (pos < 0 || pos >= len) raise(PyExc_IndexError, "index out of range");
    return scalar_to_py(s.column, static_cast<std::size_t>(pos));
  }
  if (PySlice_Check(key.ptr())) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw nb::python_error();
    // AdjustIndices clamps start and stop to the length and returns the item count. With length 5
    // and [::-2], start becomes 4, step is -2 and count is 3, giving positions 4, 2, 0.
    const Py_ssize_t count = PySlice_AdjustIndices(len, &start, &stop, step);
    std::vector<std::size_t> positions(static_cast<std::size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) positions[static_cast<std::size_t>(k)] = static_cast<std::size_t>(start + k * step);
    // A slice returns a Series with values and labels taken together; an integer or label key
    // returns one scalar.
    return nb::cast(take_rows(s, positions));
  }
  // The key is parsed according to the index's kind; position_of gives no position when the label
  // is absent, and that raises KeyError.
  const core::Label label = parse_label(key, *s.index);
  auto pos = s.index->position_of(label);
  if (!pos) raise(PyExc_KeyError, "label not found");
  return scalar_to_py(s.column, *pos);
}

// 'datetime64[unit]' names go to to_datetime_unit, which reads numbers as epoch counts in that
// unit; every other name goes through parse_dtype and the column's cast. A failed Result from
// either branch becomes ValueError.
PySeries astype(const PySeries& s, const std::string& dtype) {
  // The lambda is invoked at once so that both branches produce one Result<Column> that is checked
  // in a single place.
  core::Result<Column> r = [&] {
    if (auto unit = core::datetime_unit_of(dtype)) return core::to_datetime_unit(s.column, *unit);
    return s.column.cast(parse_dtype(dtype));
  }();
  if (!r) value_err(r.error());
  return derived(s, std::move(*r));
}

// A reduction over a long Series runs without the interpreter lock, on a
// snapshot of the column: a writer copies storage it shares before writing,
// so the snapshot keeps its values whatever other threads do meanwhile.
// Short ones keep the lock: taking it back can wait for another thread's
// switch interval, far longer than the reduction.
constexpr std::size_t kUnlockedLen = std::size_t{1} << 16;

// Copies the Column while the lock is still held, so s.column itself is only read under the lock.
// At 65535 values f runs with the lock held; at 65536 or more it runs unlocked. f may therefore
// run without the lock and must not touch Python objects.
template <class F>
auto reduce(const PySeries& s, F f) {
  const Column snap = s.column;
  if (snap.len() < kUnlockedLen) return f(snap);
  // The lock is taken back when unlocked leaves scope, after f has returned its plain C++ value.
  nb::gil_scoped_release unlocked;
  return f(snap);
}

// Turns a core reduction over a span of doubles into a Python method. The FloatView is built from
// the snapshot inside reduce, so for a long column the conversion of int, bool or text values also
// runs without the lock.
template <class F>
auto with_view(F f) {
  return [f](const PySeries& s) {
    return reduce(s, [f](const Column& c) {
      const FloatView v(c);
      return f(v.span());
    });
  };
}

}  // namespace

void register_series(nb::module_& m) {
  nb::class_<PySeries> cls(m, "Series",
      "One named, indexed column of a kadmo DataFrame.\n"
      "\n"
      "A Series comes from a frame (df[\"close\"], df.get_column, df.exec) and shares\n"
      "its index. Arithmetic (+ - * /), comparisons and logic (& | ^ ~) work\n"
      "element-wise against a scalar or a Series over the same index (ValueError\n"
      "otherwise: rows align by position, never by label). Float operations read\n"
      "int and bool values as numbers and text as NaN.\n"
      "\n"
      ">>> df = kd.DataFrame({\"close\": [10.0, 11.0, 12.0]})\n"
      ">>> s = df[\"close\"]\n"
      ">>> (s * 2 - 1).to_list()\n"
      "[19.0, 21.0, 23.0]\n"
      ">>> (s > 10.5).to_list()\n"
      "[False, True, True]");
  cls.def_prop_ro("name",
                  [](const PySeries& s) -> nb::object {
                    // An unnamed Series, whose optional name is empty, reports None rather than an
                    // empty string.
                    if (!s.name) return nb::none();
                    return nb::str(s.name->data(), s.name->size());
                  },
                  "The column name the Series came from (None when unnamed).\n"
                  "\n"
                  ">>> kd.DataFrame({\"close\": [1.0]})[\"close\"].name\n"
                  "'close'")
      .def_prop_ro("dtype",
                   [](const PySeries& s) {
                     // The name comes from the core dtype table, so text columns report 'object'.
                     auto n = core::dtype_name(s.column.dtype());
                     return nb::str(n.data(), n.size());
                   },
                   "The dtype name: 'float64', 'int64', 'bool', 'datetime64[ns]' or 'object' (text).\n"
                   "\n"
                   ">>> kd.DataFrame({\"n\": [1, 2]})[\"n\"].dtype\n"
                   "'int64'")
      .def_prop_ro("index", [](const PySeries& s) { return index_to_numpy(*s.index); },
          "The row labels as a new NumPy array (int64 positions, datetime64[ns] or text).\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [5.0, 6.0]})[\"x\"].index.tolist()\n"
          "[0, 1]")
      .def_prop_ro("shape", [](const PySeries& s) { return nb::make_tuple(s.column.len()); },
          "The length as a one-item tuple, like NumPy.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [5.0, 6.0]})[\"x\"].shape\n"
          "(2,)")
      .def_prop_ro("tz",
                   [](const PySeries& s) -> nb::object {
                     // A UTC zone and no zone both give None, so a UTC index reads the same as a
                     // naive or non-datetime one.
                     auto tz = s.index->tz();
                     if (!tz || tz->is_utc()) return nb::none();
                     return nb::str(tz->name().c_str());
                   },
                   "The zone name of a zoned datetime index, None for UTC, naive or non-datetime indexes.\n"
                   "\n"
                   ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02 09:30:00\"]), \"x\": [1.0]}).set_index(\"t\")\n"
                   ">>> df.tz_localize(\"America/New_York\")[\"x\"].tz\n"
                   "'America/New_York'")
      .def("__len__", [](const PySeries& s) { return s.column.len(); })
      .def("__bool__",
           [](const PySeries& s) {
             // Only a length-1 Series has a truth value, so an empty Series raises as well.
             if (s.column.len() != 1)
               raise(PyExc_ValueError, "The truth value of a Series is ambiguous \u2014 use s.any() or s.all()");
             // The single value is read through BoolView and is true when non-zero.
             const BoolView b(s.column);
             return b.span()[0] != 0;
           })
      .def("__invert__",
           [](const PySeries& s) {
             // ~ reads the column through BoolView and returns a new bool Series with the same
             // name and index.
             const BoolView b(s.column);
             return derived_bool(s, core::invert(b.span()));
           })
      .def("__getitem__", &get_item, nb::arg("key").none())
      .def("to_list", &series_to_list,
          "The values as a list of Python scalars.\n"
          "\n"
          "float, int, bool and str values; datetimes as numpy.datetime64. tolist() is the same.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.5, 2.0]})[\"x\"].to_list()\n"
          "[1.5, 2.0]")
      .def("tolist", &series_to_list,
          "The values as a list of Python scalars (same as to_list()).\n"
          "\n"
          ">>> kd.DataFrame({\"n\": [1, 2]})[\"n\"].tolist()\n"
          "[1, 2]")
      .def("to_numpy", &series_to_numpy, nb::arg("dtype").none() = nb::none(),
          "The values as a new NumPy array, cast with astype(dtype) when given.\n"
          "\n"
          "The array is a copy: writing to it leaves the frame unchanged. dtype is any\n"
          "NumPy dtype name; NumPy raises (TypeError/ValueError) when it cannot cast.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, 2.0]})[\"x\"].to_numpy(\"int64\").tolist()\n"
          "[1, 2]")
      .def(
          "__array__",
          [](const PySeries& s, std::optional<std::string> dtype, nb::handle) { return series_to_numpy(s, dtype); },
          nb::arg("dtype").none() = nb::none(), nb::arg("copy").none() = nb::none());

  // Reductions over the non-NaN values.
  cls.def("sum", with_view(core::nan_sum), "Sum of the non-NaN values (-0.0 when there are none).\n"
      "\n"
      "Text values read as NaN; an empty or all-NaN Series gives -0.0.\n"
      "Raises nothing.\n"
      "\n"
      ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
      ">>> s.sum()\n"
      "7.0")
      .def("mean", with_view(core::nan_mean), "Mean of the non-NaN values.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN.\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.mean()\n"
          "2.3333333333333335")
      .def("min", with_view(core::nan_min), "Smallest non-NaN value.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN.\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.min()\n"
          "1.0")
      .def("max", with_view(core::nan_max), "Largest non-NaN value.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN.\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.max()\n"
          "4.0")
      .def("var", with_view(core::nan_var), "Sample variance (ddof 1) of the non-NaN values.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN (also with one value).\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.var()\n"
          "2.333333333333333")
      .def("std", with_view(core::nan_std), "Sample standard deviation (ddof 1) of the non-NaN values.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN (also with one value).\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.std()\n"
          "1.5275252316519465")
      .def("median", with_view(core::nan_median), "Median of the non-NaN values.\n"
          "\n"
          "Text values read as NaN; an empty or all-NaN Series gives NaN.\n"
          "Raises nothing.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.median()\n"
          "2.0")
      .def(
          "quantile",
          [](const PySeries& s, double q) {
            // The quantile runs inside reduce, so a long Series also releases the lock; a q
            // outside [0, 1] comes back as an error Result, which pyerr raises only once the lock
            // is held again.
            auto r = reduce(s, [q](const Column& c) {
              const FloatView v(c);
              return core::nan_quantile(v.span(), q);
            });
            if (!r) pyerr(r.error());
            return *r;
          },
          nb::arg("q") = 0.5,
          "Linearly interpolated quantile of the non-NaN values, 0 <= q <= 1.\n"
          "\n"
          "Interpolates like NumPy's default ('linear'); NaN when there are no values.\n"
          "Raises ValueError when q is outside [0, 1].\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
          ">>> s.quantile(0.25)\n"
          "1.5")
      .def("any", [](const PySeries& s) { return reduce(s, [](const Column& c) { return core::any_true(c); }); }, "Whether some value is true (non-zero; NaN is skipped).\n"
          "\n"
          "False for an empty Series. Raises nothing.\n"
          "\n"
          ">>> (kd.DataFrame({\"x\": [1.0, 3.0]})[\"x\"] > 2).any()\n"
          "True")
      .def("all", [](const PySeries& s) { return reduce(s, [](const Column& c) { return core::all_true(c); }); }, "Whether no value is zero or false (NaN is skipped; True for an empty Series).\n"
          "\n"
          "Raises nothing.\n"
          "\n"
          ">>> (kd.DataFrame({\"x\": [1.0, 3.0]})[\"x\"] > 2).all()\n"
          "False")
      .def("idxmax",
           [](const PySeries& s) {
             // The search may run without the lock, but idx_label builds Python objects, so the
             // label is converted only after reduce has returned and the lock is held again.
             return idx_label(s, reduce(s, [](const Column& c) { return core::nan_argmax(FloatView(c).span()); }));
           },
           "The index label of the largest non-NaN value (the first one on ties).\n"
           "\n"
           "A position on a range index; on a datetime index the wall-clock text in its zone.\n"
           "Raises ValueError (\"Encountered all NA values\") when every value is NaN.\n"
           "\n"
           ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
           ">>> s.idxmax()\n"
           "3")
      .def("idxmin", [](const PySeries& s) {
        // Same as idxmax, with the smallest value in place of the largest.
        return idx_label(s, reduce(s, [](const Column& c) { return core::nan_argmin(FloatView(c).span()); }));
      },
      "The index label of the smallest non-NaN value (the first one on ties).\n"
      "\n"
      "A position on a range index; on a datetime index the wall-clock text in its zone.\n"
      "Raises ValueError (\"Encountered all NA values\") when every value is NaN.\n"
      "\n"
      ">>> s = kd.DataFrame({\"x\": [1.0, 2.0, float(\"nan\"), 4.0]})[\"x\"]\n"
      ">>> s.idxmin()\n"
      "0");

  // One entry per math method, holding the Python name, the core function and the docstring; the
  // loop below defines one method per entry.
  static constexpr std::tuple<const char*, MathFn, const char*> kMath[] = {
      {"abs", MathFn::Abs,
      "Absolute value, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [-1.5, 4.0]})[\"x\"].abs().to_list()\n"
      "[1.5, 4.0]"},
      {"ceil", MathFn::Ceil,
      "Smallest integer not below each value, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [1.2, -1.2]})[\"x\"].ceil().to_list()\n"
      "[2.0, -1.0]"},
      {"floor", MathFn::Floor,
      "Largest integer not above each value, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [1.2, -1.2]})[\"x\"].floor().to_list()\n"
      "[1.0, -2.0]"},
      {"sqrt", MathFn::Sqrt,
      "Square root (NaN below zero), element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [4.0, 9.0]})[\"x\"].sqrt().to_list()\n"
      "[2.0, 3.0]"},
      {"exp", MathFn::Exp,
      "e raised to each value, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0, 1.0]})[\"x\"].exp().to_list()\n"
      "[1.0, 2.718281828459045]"},
      {"ln", MathFn::Ln,
      "Natural logarithm (NaN below zero, -inf at zero), element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [1.0, 0.0]})[\"x\"].ln().to_list()\n"
      "[0.0, -inf]"},
      {"log10", MathFn::Log10,
      "Base-10 logarithm (NaN below zero, -inf at zero), element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [100.0, 1.0]})[\"x\"].log10().to_list()\n"
      "[2.0, 0.0]"},
      {"sin", MathFn::Sin,
      "Sine of each value in radians, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].sin().to_list()\n"
      "[0.0]"},
      {"cos", MathFn::Cos,
      "Cosine of each value in radians, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].cos().to_list()\n"
      "[1.0]"},
      {"tan", MathFn::Tan,
      "Tangent of each value in radians, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].tan().to_list()\n"
      "[0.0]"},
      {"asin", MathFn::Asin,
      "Arc sine in radians (NaN outside [-1, 1]), element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0, 2.0]})[\"x\"].asin().to_list()\n"
      "[0.0, nan]"},
      {"acos", MathFn::Acos,
      "Arc cosine in radians (NaN outside [-1, 1]), element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [1.0, 2.0]})[\"x\"].acos().to_list()\n"
      "[0.0, nan]"},
      {"atan", MathFn::Atan,
      "Arc tangent in radians, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].atan().to_list()\n"
      "[0.0]"},
      {"sinh", MathFn::Sinh,
      "Hyperbolic sine, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].sinh().to_list()\n"
      "[0.0]"},
      {"cosh", MathFn::Cosh,
      "Hyperbolic cosine, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].cosh().to_list()\n"
      "[1.0]"},
      {"tanh", MathFn::Tanh,
      "Hyperbolic tangent, element-wise, as a new float64 Series.\n"
      "\n"
      "Keeps the name and index; NaN stays NaN and text reads as NaN. Raises nothing.\n"
      "\n"
      ">>> kd.DataFrame({\"x\": [0.0]})[\"x\"].tanh().to_list()\n"
      "[0.0]"},
  };
  for (const auto& [name, fn, doc] : kMath) {
    // fn is copied into a plain local MathFn, and the lambda captures that local rather than the
    // structured binding.
    const MathFn f = fn;
    cls.def(name, [f](const PySeries& s) { return math_transform(s, f); }, doc);
  }

  cls.def(
         "round",
         [](const PySeries& s, std::int32_t decimals) {
           // FloatView reads int and bool values as numbers, so rounding an int column returns
           // float64.
           const FloatView v(s.column);
           return derived_f64(s, core::round_half_away(v.span(), decimals));
         },
         nb::arg("decimals") = 0,
         "Round to decimals places, halves away from zero (2.5 -> 3.0, not banker's rounding).\n"
         "\n"
         "A negative decimals rounds to tens, hundreds and so on. Returns a new float64\n"
         "Series; NaN stays NaN. Raises nothing.\n"
         "\n"
         ">>> kd.DataFrame({\"x\": [2.5, 1.234]})[\"x\"].round(1).to_list()\n"
         "[2.5, 1.2]\n"
         ">>> kd.DataFrame({\"x\": [2.5, -2.5]})[\"x\"].round().to_list()\n"
         "[3.0, -3.0]")
      .def(
          "clip",
          [](const PySeries& s, std::optional<double> lower, std::optional<double> upper) {
            // An absent bound is passed on as an empty optional, so clip(lower=0.0) bounds only
            // from below.
            const FloatView v(s.column);
            return derived_f64(s, core::clip(v.span(), lower, upper));
          },
          nb::arg("lower").none() = nb::none(), nb::arg("upper").none() = nb::none(),
          "Bound the values below by lower, then above by upper.\n"
          "\n"
          "Either bound may be None (no bound); NaN stays NaN. Returns a new float64\n"
          "Series. Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [-1.0, 0.5, 2.0]})[\"x\"].clip(0.0, 1.0).to_list()\n"
          "[0.0, 0.5, 1.0]")
      .def(
          "shift",
          [](const PySeries& s, std::int64_t n) {
            // n is signed, so a negative n shifts values earlier; derived keeps the index, so
            // labels do not move with the values.
            const FloatView v(s.column);
            return derived_f64(s, core::shift(v.span(), n));
          },
          nb::arg("n") = 1,
          "Move the values n rows later (earlier when negative), NaN-filled.\n"
          "\n"
          "The index stays; the result is float64. Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, 2.0, 3.0]})[\"x\"].shift(1).to_list()\n"
          "[nan, 1.0, 2.0]")
      .def(
          "diff",
          [](const PySeries& s, std::int64_t n) {
            // With n = 2 on [1, 4, 9, 16], the first two values are NaN and the rest are 9 - 1 and
            // 16 - 4, giving [nan, nan, 8, 12].
            const FloatView v(s.column);
            return derived_f64(s, core::diff(v.span(), n));
          },
          nb::arg("n") = 1,
          "Each value minus the value n rows before it (after it when negative).\n"
          "\n"
          "The first n values are NaN. Returns a new float64 Series. Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, 4.0, 9.0]})[\"x\"].diff().to_list()\n"
          "[nan, 3.0, 5.0]")
      .def("cumsum",
           [](const PySeries& s) {
             // Returns float64 whatever the input dtype, since the column is read through
             // FloatView.
             const FloatView v(s.column);
             return derived_f64(s, core::cumsum(v.span()));
           },
           "Running sum, skipping NaN (a NaN row stays NaN, as in pandas).\n"
           "\n"
           "Returns a new float64 Series. Raises nothing.\n"
           "\n"
           ">>> kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].cumsum().to_list()\n"
           "[1.0, nan, 4.0]")
      .def(
          "fillna",
          [](const PySeries& s, std::optional<double> value, std::optional<std::string> method) {
            // The string_view points into method, which lives until the lambda returns, so fillna
            // can use it for its whole run.
            std::optional<std::string_view> m;
            if (method) m = *method;
            // fillna checks its own arguments; a failed Result, such as a missing value, both
            // given, or an unknown method, is raised through pyerr.
            auto r = core::fillna(s.column, value, m);
            if (!r) pyerr(r.error());
            return derived(s, std::move(*r));
          },
          nb::arg("value").none() = nb::none(), nb::arg("method").none() = nb::none(),
          "Fill NaN with value, or by method 'ffill'/'pad' or 'bfill'/'backfill'.\n"
          "\n"
          "Returns a new Series; the original is unchanged. NaN with nothing to carry\n"
          "from stays NaN.\n"
          "Raises ValueError when neither or both of value and method are given, or\n"
          "for an unknown method.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].fillna(0.0).to_list()\n"
          "[1.0, 0.0, 3.0]\n"
          ">>> kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].fillna(method=\"ffill\").to_list()\n"
          "[1.0, 1.0, 3.0]")
      .def("isna", [](const PySeries& s) { return derived_bool(s, core::isna(s.column)); },
          "A bool Series: True where a float value is NaN (never for int, bool or text).\n"
          "\n"
          "Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].isna().to_list()\n"
          "[False, True, False]")
      .def("notna", [](const PySeries& s) { return derived_bool(s, core::notna(s.column)); },
          "A bool Series: True where a value is present (the negation of isna()).\n"
          "\n"
          "Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].notna().to_list()\n"
          "[True, False, True]")
      .def("dropna",
           [](const PySeries& s) {
             // When dropna returns no index, the source's shared index is reused as it is;
             // otherwise the result gets a new Index of its own.
             core::Dropped d = core::dropna(s.column, *s.index);
             if (!d.index) return derived(s, std::move(d.column));
             return PySeries{std::move(d.column), s.name, std::make_shared<core::Index>(std::move(*d.index))};
           },
           "The Series without its NaN rows; the index keeps the labels of the rows kept.\n"
           "\n"
           "Raises nothing.\n"
           "\n"
           ">>> s = kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"].dropna()\n"
           ">>> s.to_list(), s.index.tolist()\n"
           "([1.0, 3.0], [0, 2])")
      .def(
          "equals", [](const PySeries& s, const PySeries& other) { return s.column.equals(other.column); },
          nb::arg("other"),
          "Whether other holds the same dtype and values, NaN equal to NaN.\n"
          "\n"
          "The names and indexes are not compared. Raises TypeError when other is not a Series.\n"
          "\n"
          ">>> s = kd.DataFrame({\"x\": [1.0, float(\"nan\"), 3.0]})[\"x\"]\n"
          ">>> s.equals(s + 0), s.equals(s * 2)\n"
          "(True, False)")
      .def("astype", &astype, nb::arg("dtype"),
          "The values cast to dtype; 'datetime64[s]' and the like read numbers as epoch times.\n"
          "\n"
          "dtype is 'float64', 'int64', 'bool', 'object' or 'datetime64[unit]' (unit\n"
          "s, ms, us or ns). Text cast to a number reads as NaN.\n"
          "NaN cast to int64 gives 0.\n"
          "Raises ValueError for an unknown dtype, or for NaN read as an epoch time.\n"
          "\n"
          ">>> kd.DataFrame({\"x\": [1.0, 2.0]})[\"x\"].astype(\"int64\").to_list()\n"
          "[1, 2]\n"
          ">>> kd.DataFrame({\"x\": [86400]})[\"x\"].astype(\"datetime64[s]\").dtype\n"
          "'datetime64[ns]'");

  // Operators: a scalar or a Series over the same index, both operand orders.
  // NumPy scalars and arrays on the left defer to the Series' reflected
  // operator instead of turning it into an array first.
  cls.attr("__array_priority__") = 1000.0;
  // Pairs each forward operator name with its reflected one; both run arith_op with the same op,
  // and only the reflected flag differs.
  static constexpr std::tuple<const char*, const char*, ArithOp> kArith[] = {
      {"__add__", "__radd__", ArithOp::Add},
      {"__sub__", "__rsub__", ArithOp::Sub},
      {"__mul__", "__rmul__", ArithOp::Mul},
      {"__truediv__", "__rtruediv__", ArithOp::Div},
  };
  for (const auto& [fwd, rev, op] : kArith) {
    const ArithOp o = op;
    // .none() lets None reach arith_op, where its float conversion fails and raises TypeError with
    // kBadOperand.
    cls.def(fwd, [o](const PySeries& s, nb::handle other) { return arith_op(s, other, o, false); }, nb::arg("other").none());
    cls.def(rev, [o](const PySeries& s, nb::handle other) { return arith_op(s, other, o, true); }, nb::arg("other").none());
  }
  // Comparisons have no reflected names; Python tries the mirrored method itself, so 10 < s calls
  // s.__gt__(10).
  static constexpr std::pair<const char*, CmpOp> kCmp[] = {
      {"__lt__", CmpOp::Lt}, {"__le__", CmpOp::Le}, {"__eq__", CmpOp::Eq},
      {"__ne__", CmpOp::Ne}, {"__ge__", CmpOp::Ge}, {"__gt__", CmpOp::Gt},
  };
  for (const auto& [name, op] : kCmp) {
    const CmpOp o = op;
    cls.def(name, [o](const PySeries& s, nb::handle other) { return compare_op(s, other, o); }, nb::arg("other").none());
  }
  static constexpr std::tuple<const char*, const char*, LogicOp> kLogic[] = {
      {"__and__", "__rand__", LogicOp::And},
      {"__or__", "__ror__", LogicOp::Or},
      {"__xor__", "__rxor__", LogicOp::Xor},
  };
  // The forward and reflected logic methods call logic_op with identical arguments.
  for (const auto& [fwd, rev, op] : kLogic) {
    const LogicOp o = op;
    cls.def(fwd, [o](const PySeries& s, nb::handle other) { return logic_op(s, other, o); }, nb::arg("other").none());
    cls.def(rev, [o](const PySeries& s, nb::handle other) { return logic_op(s, other, o); }, nb::arg("other").none());
  }
  // Indexers, pickling, Arrow export and display are added after every operator, so the class is
  // complete before those modules add their methods.
  add_series_indexers(cls);
  add_series_pickle(cls);
  add_series_arrow(cls);
  add_series_display(cls);
}

}  // namespace kadmo::py
