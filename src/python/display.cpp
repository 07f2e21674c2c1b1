/*
 * Attaches text, HTML, summary, plotting and pandas-conversion methods to the DataFrame, Series
 * and Row bindings. Each text method passes the wrapped core object to a core formatter, with
 * display options built by options(), and wraps the returned text as a Python str. describe and
 * to_pandas build new objects from the data. plot forwards its arguments to a Python module that
 * is imported on first call.
 */
#include "display.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/core/display.hpp"

namespace kadmo::py {

namespace {

// Only the row limit and the line width are set; every other field keeps its DisplayOptions
// default.
core::DisplayOptions options(std::size_t max_rows, std::size_t width) {
  core::DisplayOptions o;
  o.max_rows = max_rows;
  o.width = width;
  return o;
}

// The view points into the Series' own name string, so it is valid only while s is alive.
std::optional<std::string_view> name_of(const PySeries& s) {
  if (!s.name) return std::nullopt;
  return std::string_view(*s.name);
}

// pandas is imported on each call and raises ImportError when it is missing. For a zoned index
// other than UTC, the index values are marked as UTC and then converted, so the pandas index shows
// local times. A UTC index is left without a zone.
nb::object series_to_pandas(const PySeries& s) {
  nb::module_ pd = nb::module_::import_("pandas");
  nb::object name = s.name ? nb::object(utf8_str(*s.name)) : nb::none();
  nb::object out = pd.attr("Series")(column_to_numpy(s.column), nb::arg("index") = index_to_numpy(*s.index),
                                     nb::arg("name") = name);
  if (auto tz = s.index->tz(); tz && !tz->is_utc())
    out.attr("index") = out.attr("index").attr("tz_localize")("UTC").attr("tz_convert")(tz->name());
  return out;
}

// kadmo.plot is plain Python beside the extension, imported on first use so
// that matplotlib is only needed by those who plot.
nb::object plot_module() {
  // Only an ImportError gets the install hint, with its own message appended; other errors from
  // the module propagate unchanged.
  try {
    return nb::module_::import_("kadmo.plot");
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    raise(PyExc_ImportError,
          std::string("DataFrame.plot needs the kadmo Python package and matplotlib (pip install 'kadmo[plot]'): ") +
              e.what());
  }
}

constexpr const char* kToStringDoc =
    "The table as text: all rows when there are at most max_rows, else the first and last max_rows/2;\n"
    "middle columns are left out so that no line is wider than width characters.\n\n"
    ">>> df = kd.DataFrame({\"close\": [1.0, 2.0, 3.0, 4.0, 5.0], \"vol\": [10, 20, 30, 40, 50]})\n"
    ">>> print(df.to_string(max_rows=4, width=40))\n"
    "       close    vol\n"
    "     float64  int64\n"
    "0        1.0     10\n"
    "1        2.0     20\n"
    "...      ...    ...\n"
    "3        4.0     40\n"
    "4        5.0     50\n"
    "[5 rows x 2 columns]";

}  // namespace

void add_frame_display(nb::class_<PyDataFrame>& cls) {
  cls.def("__repr__", [](const PyDataFrame& s) { return utf8_str(core::frame_text(s.df)); })
      .def("_repr_html_", [](const PyDataFrame& s) { return utf8_str(core::frame_html(s.df)); },
           "The table as HTML, for notebooks.")
      .def(
          "to_string",
          [](const PyDataFrame& s, std::size_t max_rows, std::size_t width) {
            // With max_rows=4 the text keeps the first and last two rows, as in the docstring
            // example.
            return utf8_str(core::frame_text(s.df, options(max_rows, width)));
          },
          nb::arg("max_rows") = 10, nb::arg("width") = 100, kToStringDoc)
      .def(
          "describe",
          [](const PyDataFrame& s) {
            // Checked first, so describe never summarises stale computed columns.
            stale_guard(s.df.has_stale_computed());
            return PyDataFrame{unwrap(core::describe(s.df))};
          },
          "Summary statistics of the float and int columns: count, mean, std (ddof 1), min, the 25%, 50% and\n"
          "75% quantiles (linear interpolation) and max, NaN skipped; a frame indexed by those names.\n"
          "Raises ValueError when the frame has no float or int column, or stale computed columns (call\n"
          "fulfill() first).\n\n"
          ">>> kd.DataFrame({'x': [1.0, 2.0, 4.0]}).describe()['x'].to_list()[:2]\n[3.0, 2.3333333333333335]")
      .def(
          "plot",
          [](nb::handle self, nb::handle directives, nb::handle last, bool volume, nb::handle panels,
             nb::handle path, nb::handle size) {
            // last, volume, panels and path are always forwarded, None included. size is forwarded
            // only when given, so otherwise the plotting function's own default applies.
            nb::dict kw;
            kw["last"] = last;
            kw["volume"] = volume;
            kw["panels"] = panels;
            kw["path"] = path;
            if (!size.is_none()) kw["size"] = size;
            // self is passed as a handle, so the Python function receives the DataFrame object
            // itself.
            return plot_module().attr("plot")(self, directives, **kw);
          },
          nb::arg("directives").none() = nb::tuple(), nb::kw_only(), nb::arg("last").none() = nb::none(),
          nb::arg("volume") = true, nb::arg("panels").none() = nb::none(), nb::arg("path").none() = nb::none(),
          nb::arg("size").none() = nb::none(),
          "A candlestick chart of the frame (of its last `last` rows) with a volume panel and each directive\n"
          "drawn as a line: price-like ones over the candles, oscillators in panels of their own. `panels`\n"
          "maps a directive to a panel name to override that choice. Returns the matplotlib Figure; with\n"
          "`path` it is also saved as PNG; size is (width, height) in pixels, (1280, 720) by default. Needs matplotlib (pip install 'kadmo[plot]'), else ImportError.\n\n"
          ">>> fig = df.plot(['ma:20', 'boll.upper:20', 'rsi:14'], last=120, path='chart.png')  # doctest: +SKIP");
}

void add_series_display(nb::class_<PySeries>& cls) {
  // __repr__ uses the default display options; to_string fixes the width at 100 and lets only
  // max_rows vary.
  cls.def("__repr__", [](const PySeries& s) { return utf8_str(core::series_text(name_of(s), s.column, *s.index)); })
      .def(
          "to_string",
          [](const PySeries& s, std::size_t max_rows) {
            return utf8_str(core::series_text(name_of(s), s.column, *s.index, options(max_rows, 100)));
          },
          nb::arg("max_rows") = 10,
          "The Series as text: all rows when there are at most max_rows, else the first and last max_rows/2.\n\n"
          ">>> s = kd.DataFrame({'close': [1.0, 2.0, 3.0, 4.0, 5.0]})['close']\n"
          ">>> print(s.to_string(max_rows=4))\n"
          "0      1.0\n"
          "1      2.0\n"
          "...    ...\n"
          "3      4.0\n"
          "4      5.0\n"
          "Name: close, Length: 5, dtype: float64")
      .def("to_pandas", &series_to_pandas,
           "The Series as a pandas Series with the same name and index (zoned indexes keep their zone).\n"
           "Needs pandas (pip install 'kadmo[pandas]'), else ImportError.\n\n"
           ">>> kd.DataFrame({'close': [1.0, 2.0]})['close'].to_pandas().tolist()\n"
           "[1.0, 2.0]")
      .def_prop_ro(
          "values", [](const PySeries& s) { return column_to_numpy(s.column); },
          "The values as a new NumPy array (float64, int64, bool, datetime64[ns] or object).\n\n"
          ">>> kd.DataFrame({'n': [1, 2]})['n'].values.tolist()\n"
          "[1, 2]");
}

void add_row_display(nb::class_<PyRow>& cls) {
  // A row is rendered from its frame alone, with no display options passed.
  cls.def("__repr__", [](const PyRow& r) { return utf8_str(core::row_text(r.frame)); });
}

}  // namespace kadmo::py
