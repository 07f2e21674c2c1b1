// DataFrame methods of the directive language: df[key], exec, fulfill.

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/directive/cache.hpp"
#include "kadmo/directive/interrupt.hpp"
#include "objects.hpp"
#include "unchanged.hpp"

namespace kadmo::py {

using core::DataFrame;

namespace {

[[noreturn]] void raise_cache(const directive::CacheError& e) {
  if (e.stage == directive::CacheError::Stage::Syntax) syntax_err(e.error);
  value_err(e.error);
}

template <class T>
T unwrap_cache(directive::CacheResult<T>&& r) {
  if (!r) raise_cache(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Text of a str key, keeping lone surrogates as their UTF-8 bytes.
std::string key_text(nb::handle s) {
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &len);
  if (p) return {p, static_cast<std::size_t>(len)};
  PyErr_Clear();
  nb::object b = nb::steal(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
  if (!b.is_valid()) throw nb::python_error();
  return {PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr()))};
}

PyDataFrame masked(const DataFrame& df, std::span<const std::uint8_t> mask) {
  return PyDataFrame{unwrap(df.filter_mask(mask))};
}

nb::object column_values_to_numpy(core::Column&& c) {
  // A result nobody else holds goes to NumPy without a copy.
  if (!c.is_shared()) {
    if (auto* f = c.f64_mut()) return vec_to_numpy(std::move(*f));
    if (auto* b = c.bool_mut()) return bool_vec_to_numpy(std::move(*b));
  }
  return column_to_numpy(c);
}

nb::object name_list_frame(DataFrame& df, nb::handle key);

// A first evaluation over a long frame runs without the interpreter lock, so
// other Python threads (another frame's evaluation among them) run meanwhile.
// It works on a copy (a new column extends no shared storage) and installs it
// only if nothing changed the frame in the meantime.
constexpr std::size_t kUnlockedRows = std::size_t{1} << 16;

// The name df[text] returns, evaluated on a copy with the lock released;
// nothing when the frame changed meanwhile (the caller then evaluates again).
std::optional<std::string> materialize_unlocked(DataFrame& df, const std::string& text) {
  const Unchanged before(df);
  DataFrame work = df;
  directive::CacheResult<std::string> r;
  {
    nb::gil_scoped_release unlocked;
    directive::InterruptScope interruptible(signal_pending);
    r = directive::materialize(work, text);
  }
  if (!r) raise_cache(r.error());
  if (!before.holds(df)) return std::nullopt;
  df = std::move(work);
  return std::move(*r);
}

// Whether a fulfill computes enough to run without the lock: many new rows
// in all, and for every stale column at least a quarter of its length (each
// is copied once, see fulfill_unlocked). A live bar leaves at the first.
bool long_refresh(const DataFrame& df) {
  const std::size_t h = df.height();
  std::size_t rows = 0;
  for (const auto& [name, m] : df.computed()) {
    if (m.rows >= h) continue;
    const std::size_t k = h - static_cast<std::size_t>(m.rows);
    if (k * 4 < h) return false;
    rows += k;
  }
  return rows >= kUnlockedRows;
}

// A refresh of many rows, against the columns' own length, runs without the
// lock on a copy, installed only if the frame did not change meanwhile (its
// refreshed columns are its own from the first write: one copy that the new
// rows outweigh). False when the frame changed; the caller then refreshes it
// as it is.
bool fulfill_unlocked(DataFrame& df) {
  const Unchanged before(df);
  DataFrame work = df;
  directive::CacheResult<void> r;
  {
    nb::gil_scoped_release unlocked;
    directive::InterruptScope interruptible(signal_pending);
    r = directive::refresh_computed(work, std::nullopt);
  }
  if (!r) raise_cache(r.error());
  if (!before.holds(df)) return false;
  df = std::move(work);
  return true;
}

nb::object getitem(nb::handle self_h, nb::handle key) {
  auto& self = nb::cast<PyDataFrame&>(self_h);
  // 5. a column name or directive (first: the hot path, and a str is nothing else)
  if (PyUnicode_Check(key.ptr())) {
    const std::string text = key_text(key);
    if (self.df.height() >= kUnlockedRows && !self.df.has_column(text) && !self.df.has_stale_computed()) {
      if (auto name = materialize_unlocked(self.df, text)) return nb::cast(series_from_frame(self, *name));
    }
    directive::InterruptScope interruptible(signal_pending_held);
    std::string name = unwrap_cache(directive::materialize(self.df, text));
    return nb::cast(series_from_frame(self, name));
  }
  // 6. a list of names (no Python code runs while it is read)
  if (PyList_Check(key.ptr()) && PyList_GET_SIZE(key.ptr()) > 0 && PyUnicode_Check(PyList_GET_ITEM(key.ptr(), 0)))
    return name_list_frame(self.df, key);
  // Row selections read a snapshot: reading the key may run Python code.
  const DataFrame df = self.df;
  // 1. a bool Series
  if (nb::isinstance<PySeries>(key)) {
    auto& s = nb::cast<PySeries&>(key);
    if (auto* b = s.column.bool_values()) return nb::cast(masked(df, *b));
  }
  // 2. a NumPy bool array
  {
    nb::ndarray<nb::ro, nb::ndim<1>> a;
    if (nb::try_cast(key, a, false) && a.dtype() == nb::dtype<bool>()) {
      std::vector<std::uint8_t> mask(a.shape(0));
      const auto* p = static_cast<const std::uint8_t*>(a.data());
      for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = p[static_cast<std::int64_t>(i) * a.stride(0)];
      return nb::cast(masked(df, mask));
    }
  }
  // 3. a list of bool
  if (PyList_Check(key.ptr()) && PyList_GET_SIZE(key.ptr()) > 0) {
    const Py_ssize_t n = PyList_GET_SIZE(key.ptr());
    bool all_bool = true;
    for (Py_ssize_t i = 0; i < n && all_bool; ++i) all_bool = PyBool_Check(PyList_GET_ITEM(key.ptr(), i));
    if (all_bool) {
      if (static_cast<std::size_t>(n) != df.height())
        raise(PyExc_IndexError, "boolean index has wrong length: " + std::to_string(n) + " instead of " +
                                    std::to_string(df.height()));
      std::vector<std::uint8_t> mask(n);
      for (Py_ssize_t i = 0; i < n; ++i) mask[i] = PyList_GET_ITEM(key.ptr(), i) == Py_True;
      return nb::cast(masked(df, mask));
    }
  }
  // 4. a slice
  if (PySlice_Check(key.ptr())) {
    auto* sl = reinterpret_cast<PySliceObject*>(key.ptr());
    const bool labels = PyUnicode_Check(sl->start) || PyUnicode_Check(sl->stop);
    if (!labels) {
      Py_ssize_t start, stop, step;
      if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw nb::python_error();
      const Py_ssize_t len = PySlice_AdjustIndices(static_cast<Py_ssize_t>(df.height()), &start, &stop, step);
      if (step == 1) return nb::cast(PyDataFrame{df.slice(start, start + len)});
      std::vector<std::size_t> pos;
      pos.reserve(len);
      for (Py_ssize_t i = 0, p = start; i < len; ++i, p += step) pos.push_back(static_cast<std::size_t>(p));
      return nb::cast(PyDataFrame{df.take(pos)});
    }
    std::optional<core::Label> a, b;
    if (sl->start != Py_None) a = parse_label(sl->start, df.index());
    if (sl->stop != Py_None) b = parse_label(sl->stop, df.index());
    auto [lo, hi] = df.index().label_slice(a, b);
    return nb::cast(PyDataFrame{df.slice(lo, hi)});
  }
  if (PyList_Check(key.ptr())) return name_list_frame(self.df, key);
  raise(PyExc_KeyError, "key must be a column name, directive, list, boolean mask, or slice");
}

// df[[names]]: the named columns, directives evaluated without caching.
nb::object name_list_frame(DataFrame& df, nb::handle key) {
  {
    const Py_ssize_t n = PyList_GET_SIZE(key.ptr());
    std::vector<std::string> names;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* it = PyList_GET_ITEM(key.ptr(), i);
      if (!PyUnicode_Check(it)) raise(PyExc_KeyError, "key must be a column name, directive, list, boolean mask, or slice");
      names.push_back(key_text(it));
    }
    std::vector<core::Column> cols;
    for (const auto& nm : names) {
      if (const core::Column* c = df.column_ptr(nm)) cols.push_back(*c);
      else cols.push_back(unwrap_cache(directive::evaluate_uncached(df, nm)));
    }
    // No names: no columns over the same rows and index.
    if (names.empty()) return nb::cast(PyDataFrame{unwrap(df.select({}))});
    auto out = DataFrame::make(names, std::move(cols), df.index());
    if (!out) pyerr(out.error());
    out->set_index_name(df.index_name());
    return nb::cast(PyDataFrame{std::move(*out)});
  }
}

}  // namespace

void add_directive_methods(nb::class_<PyDataFrame>& cls) {
  cls.def("__getitem__", &getitem, nb::arg("key").none(),
          "df[key]: a column, a directive, or a selection of rows or columns.\n"
          "\n"
          "A str is a column name or a directive: a directive is evaluated once, cached\n"
          "as a column under its canonical text and refreshed on later reads after\n"
          "appends. A list of str selects columns (directives in it are evaluated\n"
          "without caching); a bool Series, array or list keeps the rows where it is\n"
          "True; a slice of positions or labels selects rows.\n"
          "Raises KeyError for an unknown column or a key of another kind,\n"
          "DirectiveSyntaxError / DirectiveValueError for a directive that cannot be\n"
          "parsed or evaluated, IndexError for a mask of the wrong length; KeyboardInterrupt\n"
          "stops a long evaluation, the frame unchanged.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.0, 2.0, 3.0]})\n"
          ">>> df[\"ma:2\"].to_list()\n"
          "[nan, 1.5, 2.5]\n"
          ">>> df.columns\n"
          "['close', 'ma:2']")
      .def(
          "exec",
          [](PyDataFrame& s, nb::str directive, bool create_column) {
            directive::InterruptScope interruptible(signal_pending_held);
            return column_values_to_numpy(unwrap_cache(directive::exec_directive(s.df, key_text(directive), create_column)));
          },
          nb::arg("directive"), nb::arg("create_column") = false,
          "Evaluate a directive and return its values as a NumPy array.\n"
          "\n"
          "Nothing is cached unless create_column=True, which caches the result on the\n"
          "frame as df[directive] would.\n"
          "Raises DirectiveSyntaxError / DirectiveValueError for a directive that cannot\n"
          "be parsed or evaluated; KeyboardInterrupt stops a long evaluation.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.0, 2.0, 3.0, 4.0]})\n"
          ">>> df.exec(\"ma:2\").tolist()\n"
          "[nan, 1.5, 2.5, 3.5]\n"
          ">>> df.columns\n"
          "['close']")
      .def(
          "fulfill",
          [](PyDataFrame& s) {
            if (long_refresh(s.df) && fulfill_unlocked(s.df)) return;
            directive::InterruptScope interruptible(signal_pending_held);
            unwrap_cache(directive::refresh_computed(s.df, std::nullopt));
          },
          "Refresh every stale cached directive column after appends, in place.\n"
          "\n"
          "Each column resumes from its saved state (or a short window): the work is\n"
          "O(lookback + new rows) per column, not O(n). Bulk reads (to_numpy, to_pandas,\n"
          "iloc) refuse a frame with stale columns until this has run.\n"
          "Raises DirectiveValueError when a column can no longer be evaluated (an input\n"
          "column was removed); KeyboardInterrupt stops it between columns.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.0, 2.0, 3.0, 4.0]})\n"
          ">>> _ = df[\"ma:2\"]\n"
          ">>> _ = df.append(kd.DataFrame({\"close\": [5.0]}))\n"
          ">>> df.fulfill()\n"
          ">>> df[\"ma:2\"].to_list()\n"
          "[nan, 1.5, 2.5, 3.5, 4.5]");
}

}  // namespace kadmo::py
