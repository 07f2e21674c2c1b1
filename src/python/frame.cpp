/*
 * Binds the kadmo DataFrame class to Python: construction from a dict, a kadmo frame, a pandas
 * frame or an Arrow source, column access, NumPy and pandas export, and in-place append. Append
 * takes one of three routes. A dict bar whose keys follow the column order is read straight into
 * doubles and appended or folded (lean_dict_bar). Any other dict is built into a one-row frame
 * (frame_from_bar). Frames and rows go through append_rows, which folds into the time frame or
 * appends, with the interpreter lock released for large batches. Throughout, state is copied or
 * read again after any call that can run Python code, since a finalizer or another thread may
 * change the frame in between.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstring>

#include "convert.hpp"
#include "csv.hpp"
#include "display.hpp"
#include "errors.hpp"
#include "kadmo/directive/cache.hpp"
#include "kadmo/time/cumulate.hpp"
#include "unchanged.hpp"
#include "frame_reshape.hpp"
#include "indexers.hpp"
#include "arrow.hpp"
#include "objects.hpp"
#include "pandas_in.hpp"
#include "pickle.hpp"
#include "row_timestamp.hpp"
#include "timeframe.hpp"

namespace kadmo::py {

using core::Column;
using core::DataFrame;
using core::DType;

namespace {

// Walks the dict in insertion order, so the columns keep the caller's order. Each value goes
// through pyany_to_column, which may run Python code, so the dict's size is checked after every
// entry, and a change raises RuntimeError as Python's own dict iteration does. The columns are
// then combined by DataFrame::make, and unwrap raises its failure.
DataFrame frame_from_dict(nb::handle data) {
  std::vector<std::string> names;
  std::vector<Column> cols;
  const Py_ssize_t size0 = PyDict_Size(data.ptr());
  names.reserve(size0);
  cols.reserve(size0);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(data.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key))
      raise(PyExc_TypeError, std::string("DataFrame(data): column names must be str, not ") + Py_TYPE(key)->tp_name);
    // These references keep the current key and value alive even if a conversion removes them from
    // the dict.
    nb::object k = nb::borrow(key), v = nb::borrow(value);
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    if (!s) throw nb::python_error();
    names.emplace_back(s, static_cast<std::size_t>(len));
    cols.push_back(pyany_to_column(v));
    if (PyDict_Size(data.ptr()) != size0) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
  }
  return unwrap(DataFrame::make(std::move(names), std::move(cols)));
}

// Any Object-dtype column sends the export down the object path instead of the float64 one.
bool has_string_column(const DataFrame& df) {
  for (const auto& c : df.columns())
    if (c.dtype() == DType::Object) return true;
  return false;
}

nb::object float_matrix(const DataFrame& df) {
  // NumPy allocates (huge pages for big arrays), the core fills in place.
  nb::object arr = numpy().attr("empty")(nb::make_tuple(df.height(), df.width()), "float64");
  nb::ndarray<double, nb::ndim<2>, nb::c_contig> view;
  if (!nb::try_cast(arr, view, false)) raise(PyExc_RuntimeError, "could not allocate the export array");
  // The array is not yet visible to other threads and df is the caller's
  // snapshot: a long fill runs without the interpreter lock.
  if (df.height() * df.width() < (std::size_t{1} << 16)) {
    df.to_row_major_f64(view.data());
  } else {
    nb::gil_scoped_release unlocked;
    df.to_row_major_f64(view.data());
  }
  return arr;
}

// Builds nested lists of Python scalars, one per cell, and lets NumPy turn them into an object
// array.
nb::object object_matrix(const DataFrame& df) {
  const std::size_t h = df.height(), w = df.width();
  nb::list rows;
  for (std::size_t i = 0; i < h; ++i) {
    nb::list row;
    for (std::size_t j = 0; j < w; ++j) row.append(scalar_to_py(df.column_at(j), i));
    rows.append(row);
  }
  nb::object arr = numpy().attr("array")(rows, nb::arg("dtype") = "object");
  // numpy.array of an empty list has shape (0,), so a frame without rows is reshaped to (0, w) to
  // keep its column count.
  if (h == 0) arr = arr.attr("reshape")(nb::make_tuple(0, w));
  return arr;
}

// Matches float names by spelling first (any name containing "float" counts), then asks NumPy for
// the dtype's kind. A name NumPy rejects counts as not a float instead of raising.
bool names_float_type(const std::string& dtype) {
  if (dtype == "f32" || dtype == "f64" || dtype == "float" || dtype == "double" ||
      dtype.find("float") != std::string::npos)
    return true;
  try {
    return nb::cast<std::string>(numpy().attr("dtype")(dtype).attr("kind")) == "f";
  } catch (nb::python_error&) {
    return false;
  }
}

// Same two-step test for the object kind: "object" and "O" by spelling, else NumPy's kind "O", and
// any name NumPy rejects is false.
bool names_object_type(const std::string& dtype) {
  if (dtype == "object" || dtype == "O") return true;
  try {
    return nb::cast<std::string>(numpy().attr("dtype")(dtype).attr("kind")) == "O";
  } catch (nb::python_error&) {
    return false;
  }
}

// Exports take the frame by value: they read its shape and then allocate
// Python objects (which may run the cyclic GC, finalizers or other threads,
// and so append to the frame) before they copy the rows. The copy shares
// storage, and a writer copies shared storage first, so the rows they copy
// are those of the shape they read.
nb::object frame_to_numpy(const DataFrame df, const std::optional<std::string>& dtype) {
  // Export is refused while cached directive columns lag the frame's rows; the to_numpy docstring
  // tells the caller to run fulfill() first.
  stale_guard(df.has_stale_computed());
  if (!has_string_column(df)) {
    nb::object m = float_matrix(df);
    // A requested dtype is applied by astype to the float64 matrix.
    return dtype ? m.attr("astype")(*dtype) : m;
  }
  // With text columns, no dtype or an object dtype keeps Python objects, and a float dtype is
  // refused up front. Any other dtype is taken through float_matrix and astype.
  if (!dtype || names_object_type(*dtype)) return object_matrix(df);
  if (names_float_type(*dtype)) raise(PyExc_ValueError, "cannot convert a string column to " + *dtype);
  return float_matrix(df).attr("astype")(*dtype);
}

// Each column becomes a NumPy array keyed by its name, and the index is exported as NumPy values.
nb::object frame_to_pandas(const DataFrame df) {
  stale_guard(df.has_stale_computed());
  nb::module_ pd = nb::module_::import_("pandas");
  nb::dict d;
  for (std::size_t j = 0; j < df.width(); ++j) d[nb::str(df.names()[j].c_str())] = column_to_numpy(df.column_at(j));
  nb::object out = pd.attr("DataFrame")(d, nb::arg("index") = index_to_numpy(df.index()));
  // A zoned index other than UTC is exported as UTC instants. It is then localized to UTC and
  // converted to its zone, so pandas shows the frame's own zone.
  if (auto tz = df.index().tz(); tz && !tz->is_utc()) {
    nb::object idx = out.attr("index").attr("tz_localize")("UTC").attr("tz_convert")(tz->name());
    out.attr("index") = idx;
  }
  // An empty index name means unnamed, so the pandas index keeps the name None.
  if (const std::string& name = df.index_name(); !name.empty())
    out.attr("index").attr("name") = nb::str(name.data(), name.size());
  return out;
}

// The column names as a new list; the names are copied first because
// building the list may run the GC, and a finalizer may add a column.
nb::list name_list(const DataFrame& df) {
  const std::vector<std::string> names = df.names();
  nb::list l;
  for (const auto& n : names) l.append(nb::str(n.data(), n.size()));
  return l;
}

}  // namespace

// 65536 rows is the smallest batch that append_rows appends with the lock released.
constexpr std::size_t kUnlockedAppend = std::size_t{1} << 16;

// What a dict bar's label is read against, taken by value: reading a value
// may run Python code, which may change the frame (even replace its index).
struct IndexShape {
  // kind, tz and name are copied at construction. tz falls back to UTC when the index has no zone;
  // only datetime labels read it.
  core::Index::Kind kind;
  core::Tz tz;
  std::string name;
  explicit IndexShape(const DataFrame& df)
      : kind(df.index().kind()), tz(df.index().tz().value_or(core::Tz::utc())), name(df.index_name()) {}
  // A range index has no labels of its own, so a bar for it carries no index value.
  bool labelled() const { return kind != core::Index::Kind::Range; }
  // An index of this kind and zone without labels, for the label parser.
  core::Index stand_in() const {
    switch (kind) {
      case core::Index::Kind::Datetime: return core::Index::datetime({}, tz);
      case core::Index::Kind::Integer: return core::Index::integer({});
      case core::Index::Kind::String: return core::Index::strings({});
      case core::Index::Kind::Range: break;
    }
    // Range falls through to an empty range index.
    return core::Index::range(0);
  }
};

// The label of a dict bar: for a datetime index any point in time the
// constructors take (a pandas or NumPy one included).
core::Label bar_label(nb::handle v, const IndexShape& shape) {
  if (shape.kind == core::Index::Kind::Datetime) {
    if (auto t = timestamp_from_foreign(v, shape.tz)) return core::Label(t->value);
  }
  try {
    return parse_label(v, shape.stand_in());
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_KeyError)) throw;
  }
  raise(PyExc_ValueError, "append(dict): the index label " + nb::cast<std::string>(nb::repr(v)) +
                              (shape.kind == core::Index::Kind::Datetime
                                   ? " is not a point in time (a Timestamp, datetime, text or epoch nanoseconds)"
                                   : " does not fit the frame's index"));
}

// A dict bar whose keys are the first of `names()` in order (the index's
// name anywhere among them), all floats or ints: what a feed hands over,
// read without building a frame. Nothing for any other bar: the general
// path then takes it (and reports what is wrong with it).
struct DictBar {
  // Caps the lean path at 32 value columns; a wider bar goes to the general path.
  static constexpr std::size_t kMax = 32;
  // Fixed storage, so reading a bar allocates nothing. Only the first k entries hold values.
  double values[kMax];
  std::size_t k = 0;
  // Set only for a labelled index; it holds the integer label.
  std::optional<std::int64_t> label;
  std::span<const double> span() const { return {values, k}; }
};

// names_now is a callable, so the column names are fetched only after the label's conversion.
// Returns nullopt for a bar that does not fit. That covers an unnamed labelled index, a missing or
// non-integer label, an index whose kind or name changed during conversion, a non-str key, a key
// out of column order, more than kMax values, and a value other than a float or an exact int.
template <class Names>
std::optional<DictBar> read_dict_bar(const DataFrame& df, nb::object& key_cache, const Names& names_now,
                                     nb::handle bar) {
  const IndexShape shape(df);
  DictBar out;
  // The label first: reading it may run Python code. The names are matched
  // afterwards, as they then are, and the values read run none.
  if (shape.labelled()) {
    // A labelled index without a name leaves no key under which to look for the label.
    if (shape.name.empty()) return std::nullopt;
    Py_ssize_t klen = 0;
    // key_cache keeps the str for the index name between calls. It is rebuilt only when it is
    // missing or no longer equals the current name, and any error from reading it is cleared.
    const char* kname = key_cache.is_valid() ? PyUnicode_AsUTF8AndSize(key_cache.ptr(), &klen) : nullptr;
    if (!kname || std::string_view(kname, static_cast<std::size_t>(klen)) != shape.name) {
      PyErr_Clear();
      key_cache = nb::str(shape.name.data(), shape.name.size());
    }
    nb::object key = key_cache;  // held: the label's conversion may replace the cache
    PyObject* v = PyDict_GetItemWithError(bar.ptr(), key.ptr());
    // A null result with no error set means the key is absent, so the bar goes to the general
    // path.
    if (!v) {
      if (PyErr_Occurred()) throw nb::python_error();
      return std::nullopt;
    }
    const core::Label l = bar_label(nb::borrow(v), shape);
    // A text label, from a string index, has no lean path.
    if (!std::holds_alternative<std::int64_t>(l)) return std::nullopt;
    out.label = std::get<std::int64_t>(l);
    // The label's conversion may have run Python code that replaced the index or renamed it; the
    // copied shape then no longer applies.
    if (df.index().kind() != shape.kind || df.index_name() != shape.name) return std::nullopt;
  }
  const std::vector<std::string>& names = names_now();
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  bool label_seen = false;
  while (PyDict_Next(bar.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) return std::nullopt;
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    if (!s) throw nb::python_error();
    const std::string_view name(s, static_cast<std::size_t>(len));
    // The index name is skipped once, wherever it sits among the keys.
    if (shape.labelled() && !label_seen && name == shape.name) {
      label_seen = true;
      continue;
    }
    // The k-th non-label key must be the k-th column name. With columns [open, close], the bar
    // {time, open, close} matches, but {close, open} fails at k = 0.
    if (out.k == DictBar::kMax || out.k >= names.size() || names[out.k] != name) return std::nullopt;
    double x;
    // Float subclasses are read directly. Ints are taken only when exact, so bool and other int
    // subclasses go to the general path.
    if (PyFloat_Check(value)) {
      x = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_CheckExact(value)) {
      x = PyLong_AsDouble(value);
      // An int too large for a double clears the error and hands the bar to the general path.
      if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    out.values[out.k++] = x;
  }
  return out;
}

// A dict bar appended or folded without building a frame; false (nothing
// changed) when the lean paths do not apply.
bool lean_dict_bar(PyDataFrame& me, nb::handle bar) {
  // Without a time frame, the bar is appended as one float row. append_f64_bar's bool result is
  // returned as whether the bar was taken, and its errors raise through unwrap.
  if (!me.tf) {
    const auto b = read_dict_bar(
        me.df, me.label_key, [&]() -> const std::vector<std::string>& { return me.df.names(); }, bar);
    return b && unwrap(me.df.append_f64_bar(b->span(), b->label));
  }
  // A bar of the forming period names the pending bars' columns.
  static const std::vector<std::string> kNone;
  // Names come from the pending bars and are re-read on each call, since the label's conversion
  // may drop tf or pending. kNone then has no names, so any value key fails the match.
  const auto pending_names = [&]() -> const std::vector<std::string>& {
    return me.tf && me.tf->pending ? me.tf->pending->names() : kNone;
  };
  // Folding on this path needs a forming period that already holds a bar; otherwise false sends
  // the bar to the general path.
  if (!me.tf->pending || me.tf->pending->height() == 0) return false;
  const auto b = read_dict_bar(me.df, me.label_key, pending_names, bar);
  // A folded bar must carry a datetime label. tf is checked again because the label's conversion
  // may have cleared it.
  if (!b || !b->label || !me.tf) return false;
  // An empty result means the lean fold declined. A filled one is unwrapped, and a returned row is
  // passed to rewind_computed.
  auto live = time::fold_live_values(me.df, *me.tf, b->span(), *b->label);
  if (!live) return false;
  if (auto row = unwrap(std::move(*live))) directive::rewind_computed(me.df, *row);
  return true;
}

// A bar given as {column: value}: one row, with the index label under the
// index's name when the frame's index has labels. Values convert as the
// constructor converts a list of one. What the frame is like is read afresh
// after each value, whose conversion may run Python code.
DataFrame frame_from_bar(const DataFrame& like, nb::handle bar) {
  // The shape is copied once, before any value is converted, and its name is where the bar's label
  // is looked for.
  const IndexShape shape(like);
  if (shape.labelled() && shape.name.empty())
    raise(PyExc_ValueError,
          "append(dict): the frame's index has no name to give the bar's label under; append a DataFrame instead");
  std::vector<std::string> names;
  std::vector<Column> cols;
  std::optional<core::Label> label;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  const Py_ssize_t size0 = PyDict_Size(bar.ptr());
  names.reserve(size0);
  cols.reserve(size0);
  while (PyDict_Next(bar.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key))
      raise(PyExc_TypeError, std::string("append(dict): column names must be str, not ") + Py_TYPE(key)->tp_name);
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    if (!s) throw nb::python_error();
    std::string name(s, static_cast<std::size_t>(len));
    nb::object v = nb::borrow(value);
    // The key equal to the index name holds the label and adds no column.
    if (shape.labelled() && name == shape.name) {
      label = bar_label(v, shape);
    } else {
      // Text is also a sequence, so it is exempted. Lists, tuples and arrays are refused as more
      // than one value.
      if ((PySequence_Check(value) && !PyUnicode_Check(value)) || is_ndarray(v))
        raise(PyExc_TypeError, "append(dict): \"" + name + "\" must be one value (a bar is one row)");
      const auto at = like.column_pos(name);
      // Only an existing float64 column takes the direct double read. PyFloat_AsDouble also
      // accepts ints and objects with __float__ or __index__; anything else raises a TypeError
      // naming the column.
      if (at && like.column_at(*at).dtype() == DType::Float64 && !PyUnicode_Check(value)) {
        // A float column takes any number (a volume of 100 included).
        const double x = PyFloat_AsDouble(value);
        if (x == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          raise(PyExc_TypeError, "append(dict): \"" + name + "\" must be a number, not " + Py_TYPE(value)->tp_name);
        }
        cols.push_back(Column::f64({x}));
      } else {
        // Other values are wrapped in a one-element tuple, so pyany_to_column infers the dtype as
        // it would for a list of one. PyTuple_Pack returns a new reference, which steal takes
        // over.
        nb::object one = nb::steal(PyTuple_Pack(1, value));
        if (!one) throw nb::python_error();
        cols.push_back(pyany_to_column(one));
      }
      names.push_back(std::move(name));
    }
    if (PyDict_Size(bar.ptr()) != size0) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
  }
  std::optional<core::Index> index;
  if (shape.labelled()) {
    // Checked after the loop, so the label's key may appear anywhere in the dict.
    if (!label) raise(PyExc_ValueError, "append(dict): the bar has no \"" + shape.name + "\" (the frame's index)");
    // A text label gives a string index whatever the kind. An integer label gives a datetime index
    // in the copied zone, or else an integer index.
    if (const auto* text = std::get_if<std::string>(&*label)) {
      index = core::Index::strings({*text});
    } else {
      const std::int64_t at = std::get<std::int64_t>(*label);
      if (shape.kind == core::Index::Kind::Datetime) index = core::Index::datetime({at}, shape.tz);
      else index = core::Index::integer({at});
    }
  }
  DataFrame out = unwrap(DataFrame::make(std::move(names), std::move(cols), std::move(index)));
  // Set even when empty, so the row's index name matches the frame's.
  out.set_index_name(shape.name);
  return out;
}

// Routes rows into the frame. With a time frame they are folded through fold_into. Otherwise
// check_append_order runs first, and its failure raises before anything changes.
void append_rows(PyDataFrame& self, const DataFrame& rows) {
  if (self.tf) {
    fold_into(self, rows);
    return;
  }
  unwrap(core::check_append_order(self.df, rows));
  // Many rows, against the frame's own length, are appended without the
  // interpreter lock, to a copy installed only if the frame did not change
  // meanwhile (else appended again as it then is). The copy's columns are
  // its own from the first write, one copy of the history that the rows
  // outweigh.
  if (rows.height() >= kUnlockedAppend && rows.height() * 4 >= self.df.height()) {
    // Records the frame so that holds can tell whether self.df changed while the lock was
    // released.
    const Unchanged before(self.df);
    const DataFrame add = rows;  // the source frame may change meanwhile too
    DataFrame work = self.df;
    core::Result<void> r;
    {
      nb::gil_scoped_release unlocked;
      r = work.append(add);
    }
    // Raised only once the lock is held again, since raising needs it.
    unwrap(std::move(r));
    if (before.holds(self.df)) {
      self.df = std::move(work);
      return;
    }
    // Retried against the frame as it now is. add is a snapshot, so the same rows are appended,
    // possibly again through the unlocked path.
    append_rows(self, add);
    return;
  }
  unwrap(self.df.append(rows));
}

// column_pos finds the column, and the Series keeps the key as given rather than the resolved
// name. It shares the column and the index pointer instead of copying them.
PySeries series_from_frame(const PyDataFrame& self, const std::string& key) {
  auto pos = self.df.column_pos(key);
  if (!pos) pyerr(core::KadmoError::column_not_found(key));
  return PySeries{self.df.column_at(*pos), key, self.df.index_ptr()};
}

// Defines the class and its core methods, then adds the other method groups through the add_*
// helpers, with display added last.
void register_dataframe(nb::module_& m) {
  nb::class_<PyDataFrame> cls(m, "DataFrame",
                              "DataFrame(data, time_frame=None, cumulators=None)\n--\n\n"
                              "A columnar table of market bars with cached directive (indicator) columns.\n"
                              "\n"
                              "data is a dict {name: values} (lists, NumPy arrays or Series), another kadmo\n"
                              "DataFrame (its rows are shared copy-on-write), a pandas DataFrame or an Arrow\n"
                              "table (any object with __arrow_c_stream__). Reading df[\"ma:20\"] evaluates a\n"
                              "directive and caches it as a column; appended bars make cached columns stale\n"
                              "until they are read again or fulfill() runs.\n"
                              "\n"
                              "With time_frame (a TimeFrame or text such as \"5m\"), appended bars are folded\n"
                              "into bars of that period; cumulators maps a column to how it folds (\"first\",\n"
                              "\"max\", \"min\", \"last\", \"sum\"), the usual open/high/low/close/volume rules\n"
                              "otherwise. See cumulate().\n"
                              "\n"
                              "Raises TypeError for another kind of data or a column name that is not str,\n"
                              "ValueError for columns of unequal lengths, for cumulators without time_frame,\n"
                              "or for time_frame on a frame without a datetime index.\n"
                              "\n"
                              ">>> df = kd.DataFrame({\"close\": [10.0, 11.0, 12.0, 13.0]})\n"
                              ">>> df.shape\n"
                              "(4, 1)\n"
                              ">>> df[\"ma:2\"].to_list()\n"
                              "[nan, 10.5, 11.5, 12.5]");
  cls.def(
          "__init__",
          [](PyDataFrame* self, nb::handle data, nb::handle time_frame, std::optional<nb::dict> cumulators) {
            DataFrame df;
            std::optional<time::TfState> tf;
            // A kadmo source shares its rows and copies its time-frame state, pending bars
            // included.
            if (nb::isinstance<PyDataFrame>(data)) {
              const auto& src = nb::cast<PyDataFrame&>(data);
              df = src.df;
              tf = src.tf;
            } else if (PyDict_Check(data.ptr())) {
              df = frame_from_dict(data);
            } else if (is_pandas_frame(data)) {
              df = frame_from_pandas(data, false);
            } else if (is_arrow_source(data)) {
              df = frame_from_arrow(data, std::nullopt, false);
            } else {
              raise(PyExc_TypeError,
                    "DataFrame(data): data must be a dict of columns or a kadmo DataFrame, or else a pandas DataFrame or "
                    "an Arrow table (an object with __arrow_c_stream__)");
            }
            if (time_frame.is_none()) {
              if (cumulators) raise(PyExc_ValueError, "cumulators requires time_frame");
            } else {
              // The time frame is resolved before the index is checked, so an unrecognised
              // time_frame is reported even for a frame without a datetime index. A time_frame
              // given here replaces any state copied from a kadmo source.
              const time::TimeFrame target = resolve_time_frame(time_frame);
              if (df.index().kind() != core::Index::Kind::Datetime)
                raise(PyExc_ValueError,
                      "time_frame requires a DatetimeIndex (build one with to_datetime(df[col]) then "
                      "df.set_index(col))");
              // Existing rows are all completed periods: no pending bars.
              tf = time::TfState{std::nullopt, build_agg_spec(cumulators ? nb::handle(*cumulators) : nb::none()),
                                 target};
            }
            // Placement new constructs the object in the storage nanobind provides to __init__.
            new (self) PyDataFrame{std::move(df), std::move(tf)};
          },
          nb::arg("data").none(), nb::arg("time_frame").none() = nb::none(), nb::arg("cumulators").none() = nb::none())
      .def("__len__", [](const PyDataFrame& s) { return s.df.height(); })
      .def("__bool__",
           [](const PyDataFrame&) -> bool {
             // Always raises, so `if df:` fails loudly instead of picking a meaning, as pandas
             // does.
             raise(PyExc_ValueError,
                   "The truth value of a DataFrame is ambiguous \xe2\x80\x94 use len(df) or an explicit reduction");
           })
      .def_prop_ro("columns", [](const PyDataFrame& s) { return name_list(s.df); },
          "The column names as a new list, in order (cached directive columns included).\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [10.0, 11.0, 12.0]})\n"
          ">>> df.columns\n"
          "['close']")
      .def_prop_ro("dtypes",
                   [](const PyDataFrame& s) {
                     // Names and dtypes first: building the dict runs the GC.
                     std::vector<std::pair<std::string, std::string_view>> items;
                     for (std::size_t i = 0; i < s.df.width(); ++i)
                       items.emplace_back(s.df.names()[i], core::dtype_name(s.df.column_at(i).dtype()));
                     nb::dict d;
                     for (const auto& [n, dn] : items) d[nb::str(n.data(), n.size())] = nb::str(dn.data(), dn.size());
                     return d;
                   },
                   "A dict {column: dtype name} ('float64', 'int64', 'bool', 'datetime64[ns]', 'object').\n"
                   "\n"
                   ">>> kd.DataFrame({\"close\": [1.0], \"n\": [2]}).dtypes\n"
                   "{'close': 'float64', 'n': 'int64'}")
      .def_prop_ro("shape", [](const PyDataFrame& s) { return nb::make_tuple(s.df.height(), s.df.width()); },
          "(rows, columns) as a tuple.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [10.0, 11.0, 12.0]})\n"
          ">>> df.shape\n"
          "(3, 1)")
      .def_prop_ro("index",
                   [](const PyDataFrame& s) {
                     const std::shared_ptr<core::Index> idx = s.df.index_ptr();  // held while converting
                     return index_to_numpy(*idx);
                   },
                   "The row labels as a new NumPy array: int64 positions (a range index),\n"
                   "datetime64[ns] in UTC (a datetime index, whatever its zone) or text.\n"
                   "\n"
                   ">>> df = kd.DataFrame({\"close\": [10.0, 11.0, 12.0]})\n"
                   ">>> df.index.tolist()\n"
                   "[0, 1, 2]")
      .def_prop_rw(
          "index_name",
          [](const PyDataFrame& s) -> nb::object {
            const std::string& n = s.df.index_name();
            // An empty name stands for unnamed in both directions: None is read back for it, and
            // assigning None stores the empty string.
            if (n.empty()) return nb::none();
            return nb::str(n.data(), n.size());
          },
          [](PyDataFrame& s, std::optional<std::string> name) { s.df.set_index_name(name.value_or("")); },
          "The row index's name (None when unnamed): the header of the index in to_csv, the column reset_index\n"
          "restores and the pandas index name. Assign a str to name it, None to clear it.\n"
          "\n"
          ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02\"]), \"close\": [1.0]}).set_index(\"t\")\n"
          ">>> df.index_name\n"
          "'t'\n"
          ">>> df.index_name = \"time\"\n"
          ">>> df.reset_index().columns\n"
          "['time', 'close']")
      .def_prop_ro("tz",
                   [](const PyDataFrame& s) -> nb::object {
                     auto tz = s.df.index().tz();
                     // UTC is reported as None, the same as naive and non-datetime indexes.
                     if (!tz || tz->is_utc()) return nb::none();
                     return nb::str(tz->name().c_str());
                   },
                   "The zone name of a zoned datetime index; None for UTC, naive or non-datetime indexes.\n"
                   "\n"
                   ">>> df = kd.DataFrame({\"t\": kd.to_datetime([\"2024-01-02 09:30:00\"]), \"close\": [1.0]}).set_index(\"t\")\n"
                   ">>> df.tz is None, df.tz_localize(\"Asia/Tokyo\").tz\n"
                   "(True, 'Asia/Tokyo')")
      .def(
          "get_column",
          [](PyDataFrame& s, const std::string& key) {
            // A stale cached column is brought up to date first, as df[key] does.
            if (auto pos = s.df.column_pos(key)) {
              // computed_meta is keyed by the column's own name, so an alias key is first mapped
              // to it. The copy stays valid while refreshing rewrites the frame.
              const std::string target = s.df.names()[*pos];
              // Only a cached directive column with fewer computed rows than the frame is
              // refreshed, for example 10 computed rows on an 11-row frame.
              if (const auto* m = s.df.computed_meta(target); m && m->rows < s.df.height()) {
                if (auto r = directive::refresh_computed(s.df, target); !r) {
                  // A refresh failure maps by stage: a parse failure raises DirectiveSyntaxError,
                  // anything else goes through value_err.
                  if (r.error().stage == directive::CacheError::Stage::Syntax) syntax_err(r.error().error);
                  value_err(r.error().error);
                }
              }
            }
            return series_from_frame(s, key);
          },
          nb::arg("key"),
          "The column named key (or its alias) as a Series sharing the frame's storage; a cached directive column\n"
          "made stale by an append is refreshed first.\n"
          "\n"
          "Unlike df[key], key is never evaluated as a directive.\n"
          "Raises KeyError when there is no such column, DirectiveError when refreshing\n"
          "a stale directive column fails.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.0, 2.0]})\n"
          ">>> df.get_column(\"close\").to_list()\n"
          "[1.0, 2.0]")
      .def("__contains__", [](const PyDataFrame& s, const std::string& key) { return s.df.has_column(key); },
           nb::arg("key"))
      .def("__iter__", [](const PyDataFrame& s) { return nb::iter(name_list(s.df)); })
      .def("to_numpy", [](const PyDataFrame& s, std::optional<std::string> dtype) { return frame_to_numpy(s.df, dtype); },
           nb::arg("dtype").none() = nb::none(),
           "The values as a new 2-D NumPy array (rows x columns).\n"
           "\n"
           "float64 (ints, bools and datetimes as numbers) unless a column holds text,\n"
           "then dtype object; dtype casts the result (NumPy's astype). The index is not\n"
           "included.\n"
           "Raises ValueError when cached directive columns are stale (call fulfill()\n"
           "first) or when a text column is asked for as a float dtype.\n"
           "\n"
           ">>> kd.DataFrame({\"a\": [1.0, 2.0], \"b\": [3, 4]}).to_numpy().tolist()\n"
           "[[1.0, 3.0], [2.0, 4.0]]")
      .def("to_pandas", [](const PyDataFrame& s) { return frame_to_pandas(s.df); },
           "The frame as a pandas DataFrame: same columns, dtypes, index, index name and zone.\n"
           "\n"
           "Needs pandas (ImportError otherwise). Raises ValueError when cached directive\n"
           "columns are stale (call fulfill() first).\n"
           "\n"
           ">>> pdf = kd.DataFrame({\"close\": [1.0, 2.0]}).to_pandas()\n"
           ">>> pdf[\"close\"].tolist()\n"
           "[1.0, 2.0]")
      .def(
          "append",
          [](nb::handle self, nb::handle other) -> nb::handle {
            auto& me = nb::cast<PyDataFrame&>(self);
            const DataFrame* rows = nullptr;
            std::optional<DataFrame> bar;  // built only off the lean path: a frame allocates
            // A Row carries a one-row frame, which is appended like any other frame.
            if (nb::isinstance<PyDataFrame>(other)) rows = &nb::cast<PyDataFrame&>(other).df;
            else if (nb::isinstance<PyRow>(other)) rows = &nb::cast<PyRow&>(other).frame;
            else if (PyDict_Check(other.ptr())) {
              // The lean path returns early. When it declines, the bar is built into a one-row
              // frame held in bar until the append finishes.
              if (lean_dict_bar(me, other)) return self;
              rows = &bar.emplace(frame_from_bar(me.df, other));
            }
            else raise(PyExc_TypeError, "append expects a DataFrame, a Row or a dict of one bar's values");
            // Both snapshot a self-append themselves.
            append_rows(me, *rows);
            return self;
          },
          nb::arg("other").none(),
          "Append the rows of another DataFrame or a single Row **in place** and return the same frame (amortized\n"
          "O(1), like ``list.append``: the live single-bar hot path, no full-column copy).\n"
          "\n"
          "A live bar may also come as a dict {column: value}, without building a frame;\n"
          "on a frame with labels (a datetime index) the bar's label goes under the\n"
          "index's name, e.g. {\"time\": ts, \"close\": 1.5, ...}: a Timestamp, text in\n"
          "the index's zone, or epoch nanoseconds.\n"
          "\n"
          "The rows need the frame's columns and dtypes and the same index kind; on a\n"
          "datetime index they may not be earlier than the last bar. Cached directive\n"
          "columns become stale (NaN in the new rows) until read again or fulfill().\n"
          "On a frame with a time_frame, bars are folded into the current period.\n"
          "A failed append leaves the frame unchanged.\n"
          "Raises TypeError when other is not a DataFrame, Row or dict, or its dtypes or\n"
          "index kind differ; ValueError for a column the frame lacks, a bar earlier than\n"
          "the last one, or a dict bar without the index's label.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.0, 2.0]})\n"
          ">>> df.append(kd.DataFrame({\"close\": [3.0]})) is df\n"
          "True\n"
          ">>> _ = df.append({\"close\": 4.0})\n"
          ">>> df[\"close\"].to_list()\n"
          "[1.0, 2.0, 3.0, 4.0]")
      .def(
          "alias",
          [](PyDataFrame& s, const std::string& as_name, const std::string& src_name) {
            if (s.df.has_column(as_name))
              pyerr(core::KadmoError::value("column \"" + as_name + "\" already exists"));
            if (!s.df.has_column(src_name)) pyerr(core::KadmoError::value("column \"" + src_name + "\" not exists"));
            // Store the final target so an alias of an alias resolves in one step.
            s.df.set_alias(as_name, std::string(s.df.resolve(src_name)));
          },
          nb::arg("as_name"), nb::arg("src_name"),
          "Make as_name a second name of the column src_name (no copy).\n"
          "\n"
          "df[as_name] and directives that name as_name read src_name, so a frame with\n"
          "\"Close\" can serve \"close\". An alias of an alias resolves to the column.\n"
          "Raises ValueError when as_name already exists or src_name does not.\n"
          "\n"
          ">>> df = kd.DataFrame({\"Close\": [1.0, 2.0, 3.0]})\n"
          ">>> df.alias(\"close\", \"Close\")\n"
          ">>> df[\"ma:2\"].to_list()\n"
          "[nan, 1.5, 2.5]");
  add_directive_methods(cls);
  add_frame_indexers(cls);
  add_csv_methods(cls);
  add_reshape_methods(cls);
  add_cumulate_methods(cls);
  add_frame_pickle(cls);
  add_frame_arrow(cls);
  add_frame_parquet(cls);
  // np.asarray(df): the values, as to_numpy gives them.
  cls.def(
      "__array__",
      [](const PyDataFrame& s, nb::handle dtype, nb::handle copy) {
        // The values are exported without a dtype and cast afterwards, so a requested dtype always
        // goes through astype.
        nb::object m = frame_to_numpy(s.df, std::nullopt);
        return dtype.is_none() ? m : m.attr("astype")(dtype);
      },
      nb::arg("dtype").none() = nb::none(), nb::arg("copy").none() = nb::none());
  add_frame_display(cls);
}

}  // namespace kadmo::py
