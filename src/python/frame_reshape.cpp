// DataFrame methods that derive a new frame. Argument conversion and error
// mapping only; the transforms live in kadmo/core/reshape.

#include "frame_reshape.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/core/reshape.hpp"

namespace kadmo::py {

using core::CmpOp;
using core::DataFrame;

namespace {

// Every result but copy() is a plain frame: it never carries a time-frame
// state, so only the core frame is set.
PyDataFrame plain(DataFrame df) { return PyDataFrame{std::move(df)}; }

// A transform of a long frame runs without the interpreter lock, on a
// snapshot: copies share storage and a writer copies what it shares before
// writing, so the snapshot keeps its contents whatever other threads do
// meanwhile. Short ones keep the lock (taking it back can wait for another
// thread's switch interval) and skip the snapshot. f must not touch Python:
// errors come back as values and are raised after.
constexpr std::size_t kUnlockedCells = std::size_t{1} << 16;

// Size is counted in cells: height times width, with a width of zero counted as one. For example,
// 1,000 rows by 70 columns is 70,000, which reaches 65,536 and runs unlocked. 65,535 rows with no
// columns count as 65,535 cells and keep the lock.
bool long_frame(const DataFrame& df) { return df.height() * std::max<std::size_t>(df.width(), 1) >= kUnlockedCells; }

// Derived frames hold cached columns as plain ones: stale values copied
// there would never be refreshed, so a frame with stale columns is refused.
void require_fresh(const DataFrame& df) { stale_guard(df.has_stale_computed()); }

// Refuses a stale frame before anything else, while the lock is still held. A short frame is
// passed to f as it is, with no copy. A long one is copied first, and f runs on the copy with the
// lock released. Whatever f returns (a Result or a frame) is handed back as is, and callers unwrap
// it once the lock is held again.
template <class F>
auto unlocked(const DataFrame& df, F f) {
  require_fresh(df);
  // Below the threshold f works on the caller's frame directly, so no copy is made.
  if (!long_frame(df)) return f(df);
  // The snapshot is declared before the release guard, so it is destroyed after the lock is taken
  // back. Dropping its shared storage therefore happens with the lock held.
  const DataFrame snap = df;
  // From here until the return, f runs without the interpreter lock, so it must report failures as
  // values.
  nb::gil_scoped_release released;
  return f(snap);
}

// This is the two-frame form used by comparisons and equals. Both frames must be fresh, whichever
// of them is long.
template <class F>
auto unlocked(const DataFrame& a, const DataFrame& b, F f) {
  require_fresh(a);
  require_fresh(b);
  // If either frame is long, both are copied. For example, a 10-row frame compared with a
  // 100,000-row one copies both before the release.
  if (!long_frame(a) && !long_frame(b)) return f(a, b);
  // Both copies are taken with the lock held, for the same reason as in the single-frame form.
  const DataFrame sa = a, sb = b;
  nb::gil_scoped_release released;
  return f(sa, sb);
}

// UTF-8 of a str (lone surrogates kept as their bytes), or nothing for any
// other object.
std::optional<std::string> str_of(PyObject* o) {
  // Any object that is not a str yields nothing rather than an error, so each caller raises its
  // own TypeError message.
  if (!PyUnicode_Check(o)) return std::nullopt;
  Py_ssize_t len = 0;
  // The fast path reads the str's UTF-8 form directly. It fails, with an error set, when the text
  // holds a lone surrogate.
  if (const char* p = PyUnicode_AsUTF8AndSize(o, &len)) return std::string(p, static_cast<std::size_t>(len));
  // The pending error from the fast path must be cleared before the second encoding; otherwise it
  // would still be set after a successful return.
  PyErr_Clear();
  // surrogatepass writes each lone surrogate as its three UTF-8 bytes. steal takes ownership of
  // the new bytes object, and an invalid result means the encoding itself failed, so the Python
  // error set by it is raised.
  nb::object b = nb::steal(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
  if (!b.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// The items of a dict of str to str, in the dict's order.
std::vector<std::pair<std::string, std::string>> str_items(const nb::dict& d, const char* what) {
  // Pairs come out in dict iteration order, and a key cannot appear twice because dict keys are
  // unique.
  std::vector<std::pair<std::string, std::string>> out;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
    auto k = str_of(key), v = str_of(value);
    // Reading stops at the first key or value that is not a str, with the caller's message. No
    // partial list is returned.
    if (!k || !v) raise(PyExc_TypeError, what);
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

// An unknown zone raises through unwrap. Callers parse the zone before touching the frame, so no
// snapshot is made for a bad name.
core::Tz parse_tz(const std::string& text) { return unwrap(core::Tz::parse(text)); }

// astype works in two phases. Each datetime target is applied to a working copy one at a time,
// then all other casts run together in a single astype on the result.
PyDataFrame astype(const PyDataFrame& s, const nb::dict& dtypes) {
  // The whole dict is read first, so a key or value that is not a str raises before any column is
  // converted.
  const auto items = str_items(dtypes, "astype(): `dtypes` must be a dict of column name to dtype name");
  // Datetime targets convert at once in a working copy; the other casts are
  // collected and applied together at the end.
  DataFrame work = s.df;
  std::vector<std::pair<std::string, core::DType>> casts;
  for (const auto& [name, dtype] : items) {
    // A dtype name that yields a unit is a datetime target, converted right away. Any other name
    // is only parsed for now.
    if (auto unit = core::datetime_unit_of(dtype)) {
      // Each datetime conversion goes through unlocked, so it also checks freshness again. The
      // lambda copies the frame it is given, converts the column in place and returns the copy, or
      // the error as a value.
      auto r = unlocked(work, [&](const DataFrame& df) -> core::Result<DataFrame> {
        DataFrame w = df;
        if (auto ok = core::replace_with_datetime(w, name, *unit); !ok) return core::fail(ok.error());
        return w;
      });
      // A missing column keeps its own mapping through pyerr. Any other failure of the conversion,
      // such as a value it cannot read, is raised as ValueError.
      if (!r) {
        if (r.error().kind == core::ErrorKind::ColumnNotFound) pyerr(r.error());
        value_err(r.error());
      }
      // Replacing work means later datetime targets and the final casts all see this converted
      // column.
      work = std::move(*r);
    } else {
      // parse_dtype raises for an unknown name during collection, before any of the collected
      // casts is applied.
      casts.emplace_back(name, parse_dtype(dtype));
    }
  }
  // Any collected casts are applied together to work here. For example, {"n": "float64"} plus a
  // datetime target for "t" converts "t" in the loop and casts "n" here; with only datetime
  // targets the list is empty.
  return plain(unwrap(unlocked(work, [&](const DataFrame& df) { return df.astype(casts); })));
}

// drop(axis=): 0 or "index" for rows, 1 or "columns" for columns.
bool drop_columns_axis(nb::handle axis) {
  // Only the exact strings "index" and "columns" are accepted; any other str falls through to the
  // ValueError.
  if (auto name = str_of(axis.ptr())) {
    if (*name == "index") return false;
    if (*name == "columns") return true;
  } else if (PyLong_CheckExact(axis.ptr())) {
    // Only an exact int is read, so True and False, being a subclass, are refused. A value too
    // large for long long sets overflow and is refused too; for example, axis=2**70 raises
    // ValueError.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(axis.ptr(), &overflow);
    if (!overflow && (v == 0 || v == 1)) return v == 1;
  }
  // This is reached for every other axis value, including None, which the binding lets through.
  raise(PyExc_ValueError, "drop(): axis must be 0, 1, \"index\" or \"columns\"");
}

PyDataFrame drop(const PyDataFrame& s, nb::handle labels, nb::handle axis) {
  const bool columns = drop_columns_axis(axis);
  // A str or bytes is itself a sequence, so without this check drop("ab") would treat each
  // character as a label.
  if (PyUnicode_Check(labels.ptr()) || PyBytes_Check(labels.ptr()))
    raise(PyExc_TypeError, "drop(): `labels` must be a list or tuple of labels, not a str");
  if (!PySequence_Check(labels.ptr())) raise(PyExc_TypeError, "drop(): `labels` must be a list or tuple of labels");
  // Parsing labels may run Python code (__index__): walk a snapshot of the
  // labels, and drop from a snapshot of the frame.
  const SequenceItems seq = sequence_items(labels);
  if (!seq.valid()) raise(PyExc_TypeError, "drop(): `labels` must be a list or tuple of labels");
  const Py_ssize_t n = seq.size;
  PyObject* const* items = seq.data;
  // The frame snapshot is taken before the labels are parsed, so Python code run by parsing cannot
  // change which rows or columns are dropped.
  const DataFrame snap = s.df;
  if (columns) {
    std::vector<std::string> names;
    names.reserve(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      auto name = str_of(items[i]);
      if (!name) raise(PyExc_TypeError, "drop(axis=1): column names must be str");
      names.push_back(std::move(*name));
    }
    // Freshness is checked only after every name is validated, so a name that is not a str raises
    // TypeError before a stale frame is refused.
    require_fresh(snap);
    return plain(unwrap(core::drop_columns(snap, names)));
  }
  std::vector<core::Label> parsed;
  parsed.reserve(n);
  // Each label is parsed against the snapshot's index, so it takes the form that index uses.
  for (Py_ssize_t i = 0; i < n; ++i) parsed.push_back(parse_label(items[i], snap.index()));
  // drop_rows is not unwrapped: its result is already a frame. Labels that are absent from the
  // index are ignored.
  return plain(unlocked(snap, [&](const DataFrame& df) { return core::drop_rows(df, parsed); }));
}

// A DataFrame operand is compared element-wise, cell by cell. Any other operand must convert to a
// float and is compared against every cell.
PyDataFrame compare(const PyDataFrame& s, nb::handle other, CmpOp op) {
  if (nb::isinstance<PyDataFrame>(other))
    return plain(unwrap(unlocked(s.df, nb::cast<const PyDataFrame&>(other).df,
                                 [op](const DataFrame& a, const DataFrame& b) { return core::compare_frames(a, b, op); })));
  // PyFloat_AsDouble signals failure with -1.0 plus a set error, so both must be checked. df <
  // -1.0 proceeds normally, while df < "a" or df < None clears the error and raises TypeError.
  const double x = PyFloat_AsDouble(other.ptr());
  if (x == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    raise(PyExc_TypeError, "unsupported operand for a DataFrame comparison");
  }
  // x and op are captured by value, so nothing the lambda reads is a Python object once the lock
  // is released.
  return plain(unwrap(unlocked(s.df, [x, op](const DataFrame& df) { return core::compare_frame_scalar(df, x, op); })));
}

}  // namespace

void add_reshape_methods(nb::class_<PyDataFrame>& cls) {
  // copy is the only method here that keeps cached-column and time-frame state. It also skips the
  // freshness check, so stale columns stay stale in the copy and can still be refreshed there.
  cls.def(
         "copy", [](const PyDataFrame& s) { return PyDataFrame(s); },
         "A copy of the frame, preserving the cached directive columns / cursor and (for a tf-aware frame)\n"
         "the cumulation state, so the copy keeps folding.\n"
         "\n"
         "Columns are shared copy-on-write, so the copy is cheap and writes to either\n"
         "frame never show in the other. Raises nothing.\n"
         "\n"
         ">>> df = kd.DataFrame({\"close\": [1.0, 2.0]})\n"
         ">>> c = df.copy()\n"
         ">>> c.append(kd.DataFrame({\"close\": [3.0]})).shape, df.shape\n"
         "((3, 1), (2, 1))")
      .def(
          "head", [](const PyDataFrame& s, std::size_t n) { return plain(unlocked(s.df, [n](const DataFrame& df) { return core::head(df, n); })); }, nb::arg("n") = 5,
          "The first n rows (all of them when there are fewer) as a new frame.\n"
          "\n"
          "Cached directive columns come along as plain columns. Raises ValueError when\n"
          "cached columns are stale after an append (call fulfill() first).\n"
          "\n"
          ">>> kd.DataFrame({\"close\": [1.0, 2.0, 3.0]}).head(2)[\"close\"].to_list()\n"
          "[1.0, 2.0]")
      .def(
          "tail", [](const PyDataFrame& s, std::size_t n) { return plain(unlocked(s.df, [n](const DataFrame& df) { return core::tail(df, n); })); }, nb::arg("n") = 5,
          "The last n rows (all of them when there are fewer) as a new frame.\n"
          "\n"
          "Cached directive columns come along as plain columns. Raises ValueError when\n"
          "cached columns are stale after an append (call fulfill() first).\n"
          "\n"
          ">>> kd.DataFrame({\"close\": [1.0, 2.0, 3.0]}).tail(2)[\"close\"].to_list()\n"
          "[2.0, 3.0]")
      .def(
          "isna", [](const PyDataFrame& s) { return plain(unwrap(unlocked(s.df, [](const DataFrame& df) { return core::isna_frame(df); }))); },
          "A bool frame: True where a float value is NaN (never for int, bool, text or datetime columns).\n"
          "\n"
          "Same columns and index. A stale cached directive column is read as it is\n"
          "(NaN in the rows appended since it was computed). Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"a\": [1.0, float(\"nan\"), 3.0], \"b\": [4.0, 5.0, float(\"nan\")]}).isna()[\"a\"].to_list()\n"
          "[False, True, False]")
      .def(
          "notna", [](const PyDataFrame& s) { return plain(unwrap(unlocked(s.df, [](const DataFrame& df) { return core::notna_frame(df); }))); },
          "A bool frame: True where a value is present (the negation of isna()).\n"
          "\n"
          "A stale cached directive column is read as it is. Raises nothing.\n"
          "\n"
          ">>> kd.DataFrame({\"a\": [1.0, float(\"nan\"), 3.0], \"b\": [4.0, 5.0, float(\"nan\")]}).notna()[\"b\"].to_list()\n"
          "[True, True, False]")
      .def(
          "fillna",
          [](const PyDataFrame& s, std::optional<double> value, std::optional<std::string> method) {
            // m views the string held in method. That string lives until the lambda returns, which
            // is after fillna_frame has run.
            std::optional<std::string_view> m;
            if (method) m = *method;
            return plain(unwrap(unlocked(s.df, [&](const DataFrame& df) { return core::fillna_frame(df, value, m); })));
          },
          nb::arg("value").none() = nb::none(), nb::arg("method").none() = nb::none(),
          "Fill the NaN of every float column with a value, or by method 'ffill'/'pad' or 'bfill'/'backfill'.\n"
          "\n"
          "Returns a new frame; other columns are unchanged. A stale cached directive\n"
          "column is filled as it is: call fulfill() first.\n"
          "Raises ValueError when neither or both of value and method are given, or for\n"
          "an unknown method.\n"
          "\n"
          ">>> kd.DataFrame({\"a\": [1.0, float(\"nan\"), 3.0], \"b\": [4.0, 5.0, float(\"nan\")]}).fillna(0.0)[\"a\"].to_list()\n"
          "[1.0, 0.0, 3.0]\n"
          ">>> kd.DataFrame({\"a\": [1.0, float(\"nan\"), 3.0], \"b\": [4.0, 5.0, float(\"nan\")]}).fillna(method=\"bfill\")[\"a\"].to_list()\n"
          "[1.0, 3.0, 3.0]")
      .def(
          "dropna",
          [](const PyDataFrame& s, const std::string& how) {
            // how is checked before the freshness check and before any snapshot, so a bad option
            // raises ValueError even on a stale frame.
            if (how != "any" && how != "all")
              raise(PyExc_ValueError, "invalid how option: " + core::quoted(how) + " (use \"any\" or \"all\")");
            const core::DropHow h = how == "all" ? core::DropHow::All : core::DropHow::Any;
            return plain(unlocked(s.df, [h](const DataFrame& df) { return core::dropna_frame(df, h); }));
          },
          nb::arg("how") = "any",
          "Drop the rows holding NaN in any float column (how='all': only rows where every column is NaN).\n"
          "\n"
          "The index keeps the labels of the rows kept.\n"
          "Raises ValueError when how is not 'any' or 'all'.\n"
          "\n"
          ">>> df = kd.DataFrame({\"a\": [1.0, float(\"nan\"), 3.0], \"b\": [4.0, 5.0, float(\"nan\")]})\n"
          ">>> df.dropna().index.tolist(), df.dropna(how=\"all\").shape\n"
          "([0], (3, 2))")
      .def("drop", &drop, nb::arg("labels").none(), nb::arg("axis").none() = 0,
          "Drop rows by label (axis=0 or \"index\") or columns by name (axis=1 or \"columns\"); labels is a list\n"
          "or tuple.\n"
          "\n"
          "Returns a new frame; row labels that are not in the index are ignored.\n"
          "Raises TypeError when labels is a str or not a sequence, or a column name is\n"
          "not a str; KeyError for an unknown column; ValueError for another axis.\n"
          "\n"
          ">>> df = kd.DataFrame({\"a\": [1.0, 2.0, 3.0], \"b\": [4.0, 5.0, 6.0]})\n"
          ">>> df.drop([1]).index.tolist()\n"
          "[0, 2]\n"
          ">>> df.drop([\"b\"], axis=1).columns\n"
          "['a']")
      .def(
          "rename",
          [](const PyDataFrame& s, const nb::dict& columns) {
            // The dict is read with the lock held and no snapshot. A key or value that is not a
            // str raises TypeError before the frame is checked.
            core::StringMap<std::string> mapping;
            for (auto& [from, to] : str_items(columns, "rename(): `columns` must be a dict of str to str"))
              mapping[std::move(from)] = std::move(to);
            // rename runs with the lock held on the frame itself; only the freshness rule is
            // shared with the other methods.
            require_fresh(s.df);
            return plain(unwrap(core::rename_columns(s.df, mapping)));
          },
          nb::arg("columns"),
          "Rename columns by a dict {old: new}; unknown names are ignored.\n"
          "\n"
          "Returns a new frame.\n"
          "Raises TypeError when the dict holds a key or value that is not a str.\n"
          "\n"
          ">>> kd.DataFrame({\"Close\": [1.0]}).rename({\"Close\": \"close\"}).columns\n"
          "['close']")
      .def("astype", &astype, nb::arg("dtypes"),
          "Cast columns to new dtypes (pandas `astype({col: dtype})`), returning a new frame.\n"
          "\n"
          "dtypes maps a column name to 'float64', 'int64', 'bool', 'object' or\n"
          "'datetime64[unit]'; the other columns are unchanged.\n"
          "Raises TypeError when the dict holds a key or value that is not a str,\n"
          "KeyError for an unknown column, ValueError for an unknown dtype or a value\n"
          "the cast cannot read.\n"
          "\n"
          ">>> kd.DataFrame({\"n\": [1, 2]}).astype({\"n\": \"float64\"}).dtypes\n"
          "{'n': 'float64'}")
      .def(
          "equals",
          [](const PyDataFrame& s, const PyDataFrame& other) {
            // The result is a plain bool, not a Result, so it needs no unwrap. Both frames must be
            // fresh, so even df.equals(df) is refused while df has stale columns.
            return unlocked(s.df, other.df, [](const DataFrame& a, const DataFrame& b) { return core::frame_equals(a, b); });
          },
          nb::arg("other"),
          "Value equality (same columns + index + values, `NaN == NaN`).\n"
          "\n"
          "Also compares column names, order and dtypes. Raises TypeError when other\n"
          "is not a DataFrame. (df == other is element-wise and returns a bool frame.)\n"
          "\n"
          ">>> df = kd.DataFrame({\"a\": [1.0, float(\"nan\")]})\n"
          ">>> df.equals(df.copy()), df.equals(kd.DataFrame({\"a\": [1.0, 2.0]}))\n"
          "(True, False)")
      .def(
          "set_index",
          [](const PyDataFrame& s, const std::string& keys) {
            // keys is captured by reference; it is owned by the call and outlives the unlocked
            // run.
            return plain(unwrap(unlocked(s.df, [&](const DataFrame& df) { return df.set_index(keys); })));
          },
          nb::arg("keys"),
          "Move a datetime, int64 or string column into the row index.\n"
          "\n"
          "Returns a new frame without that column; the index takes its name.\n"
          "Raises KeyError for an unknown column, TypeError for a column of another dtype.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02\", \"2024-01-03\"]), \"close\": [1.0, 2.0]})\n"
          ">>> df.set_index(\"t\").columns\n"
          "['close']")
      .def(
          "reset_index",
          [](const PyDataFrame& s, bool drop) {
            // drop is captured by value; reset_index can fail, so its Result is unwrapped after
            // the lock is back.
            return plain(unwrap(unlocked(s.df, [drop](const DataFrame& df) { return core::reset_index(df, drop); })));
          },
          nb::arg("drop") = false,
          "Move the row index into an `'index'` column and restore a RangeIndex (pandas `reset_index`); `drop=True`\n"
          "discards the old index.\n"
          "\n"
          "The new first column is named after the index (index_name) when it has a name.\n"
          "Raises nothing.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02\"]), \"close\": [1.0]}).set_index(\"t\")\n"
          ">>> df.reset_index().columns, df.reset_index(drop=True).columns\n"
          "(['t', 'close'], ['close'])")
      .def(
          "sort_index",
          [](const PyDataFrame& s, bool ascending) {
            // sort_index returns a frame directly, so there is no error to unwrap.
            return plain(unlocked(s.df, [ascending](const DataFrame& df) { return core::sort_index(df, ascending); }));
          },
          nb::arg("ascending") = true,
          "Rows ordered by index label (stable: equal labels keep their order).\n"
          "\n"
          "Returns a new frame. Raises nothing.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-03\", \"2024-01-02\"]), \"close\": [1.0, 2.0]})\n"
          ">>> df.set_index(\"t\").sort_index()[\"close\"].to_list()\n"
          "[2.0, 1.0]")
      .def(
          "tz_localize",
          [](const PyDataFrame& s, const std::string& tz) {
            // The zone is parsed with the lock held, before any snapshot, so an unknown name
            // raises without copying the frame.
            const core::Tz zone = parse_tz(tz);
            return plain(unwrap(unlocked(s.df, [&](const DataFrame& df) { return core::tz_localize(df, zone); })));
          },
          nb::arg("tz"),
          "Reinterpret the index wall-clock as `tz` (pandas `tz_localize`): the displayed wall-clock is unchanged,\n"
          "each instant is recomputed. Use when data was ingested without a tz. Returns a new frame.\n"
          "\n"
          "tz is an IANA zone name (\"America/New_York\") or \"UTC\".\n"
          "A wall-clock time the zone repeats takes its first instant.\n"
          "Raises TypeError when the index is not a datetime index, ValueError for an\n"
          "unknown zone or a wall-clock time the zone skips.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02 14:30:00\"]), \"close\": [1.0]}).set_index(\"t\")\n"
          ">>> df.tz_localize(\"America/New_York\").index.tolist()\n"
          "[1704223800000000000]")
      .def(
          "tz_convert",
          [](const PyDataFrame& s, const std::string& tz) {
            // Same as tz_localize, but tz_convert is a member of the frame and moves no instant.
            const core::Tz zone = parse_tz(tz);
            return plain(unwrap(unlocked(s.df, [&](const DataFrame& df) { return df.tz_convert(zone); })));
          },
          nb::arg("tz"),
          "Change the index display / matching tz without moving any instant (pandas `tz_convert`). Returns a new\n"
          "frame.\n"
          "\n"
          "Raises TypeError when the index is not a datetime index, ValueError for an\n"
          "unknown zone.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02 14:30:00\"]), \"close\": [1.0]}).set_index(\"t\")\n"
          ">>> ny = df.tz_localize(\"UTC\").tz_convert(\"America/New_York\")\n"
          ">>> ny.tz, ny.index.tolist() == df.index.tolist()\n"
          "('America/New_York', True)");

  // The six rich comparisons are bound to their CmpOp in one loop, so every operator shares
  // compare() and its operand rules.
  static constexpr std::pair<const char*, CmpOp> kCmp[] = {
      {"__lt__", CmpOp::Lt}, {"__le__", CmpOp::Le}, {"__eq__", CmpOp::Eq},
      {"__ne__", CmpOp::Ne}, {"__ge__", CmpOp::Ge}, {"__gt__", CmpOp::Gt},
  };
  // Each pass registers one method whose lambda owns its own operator.
  for (const auto& [name, op] : kCmp) {
    // op is copied into a plain local so the lambda captures a value rather than a structured
    // binding.
    const CmpOp o = op;
    cls.def(name, [o](const PyDataFrame& s, nb::handle other) { return compare(s, other, o); },
            nb::arg("other").none());
  }
  // == is element-wise, so frames cannot be dict keys (as in pandas); NumPy
  // scalars on the left defer to the frame's reflected comparison.
  cls.attr("__hash__") = nb::none();
  // Any priority higher than a plain NumPy array's makes NumPy defer to the frame's reflected
  // method.
  cls.attr("__array_priority__") = 1000.0;
}

}  // namespace kadmo::py
