/*
 * Converts Python lists, NumPy arrays or Series of epoch numbers or datetime text into a datetime
 * Series, and registers it as the module's to_datetime. A plain list of str with no format takes a
 * direct path that parses each Python string in UTC. Every other input first becomes a Series,
 * then is converted by column dtype: Object columns are text, read with the strptime format or as
 * UTC text, and any other dtype is read as epoch numbers in unit.
 */
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "convert.hpp"
#include "errors.hpp"
#include "objects.hpp"

namespace kadmo::py {

namespace {

// Expects an Object-dtype column of strings. The first string that does not match format raises
// ValueError naming it, so no partial column is ever returned.
core::Column strings_with_format(const core::Column& c, const std::string& format) {
  const auto& strs = *c.str_values();
  std::vector<std::int64_t> out;
  out.reserve(strs.size());
  for (const auto& s : strs) {
    auto ns = core::parse_with_format(s, format);
    if (!ns) raise(PyExc_ValueError, "\"" + s + "\" does not match format \"" + format + "\"");
    out.push_back(*ns);
  }
  return core::Column::datetime(std::move(out));
}

// A list of str parsed straight from the Python strings, without building a
// string column first; nothing when the list holds anything else.
std::optional<core::Column> parse_str_list(nb::handle obj) {
  // An empty list or any non-list yields nothing, so the caller takes the general path.
  if (!PyList_Check(obj.ptr()) || PyList_GET_SIZE(obj.ptr()) == 0) return std::nullopt;
  const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
  // Every item is checked before any is parsed. A mixed list such as ["2024-01-02", 5] therefore
  // falls back instead of raising partway through.
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(PyList_GET_ITEM(obj.ptr(), i))) return std::nullopt;
  std::vector<std::int64_t> out(n);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(obj.ptr(), i), &len);
    // If UTF-8 conversion fails, for example on a lone surrogate, the Python error is cleared and
    // the general path gets the list instead.
    if (!s) {
      PyErr_Clear();
      return std::nullopt;
    }
    std::string_view text(s, static_cast<std::size_t>(len));
    auto ns = core::parse_ns_in_tz(text, core::Tz::utc());
    if (!ns) value_err(core::KadmoError::value("could not parse datetime " + core::quoted(text)));
    out[i] = *ns;
  }
  return core::Column::datetime(std::move(out));
}

PySeries to_datetime(nb::handle obj, const std::string& unit, std::optional<std::string> format) {
  PySeries in;
  // The direct path is only for ISO-like text, so a given format skips it.
  if (!format) {
    if (auto c = parse_str_list(obj)) {
      in.index = std::make_shared<core::Index>(core::Index::range(c->len()));
      in.column = std::move(*c);
      return in;
    }
  }
  // A Series keeps its own index; any other input gets a 0..n-1 range index.
  if (nb::isinstance<PySeries>(obj)) {
    in = nb::cast<PySeries&>(obj);
  } else {
    in.column = pyany_to_column(obj);
    in.index = std::make_shared<core::Index>(core::Index::range(in.column.len()));
  }
  const core::DType d = in.column.dtype();
  if (d == core::DType::Object) {
    if (format) {
      in.column = strings_with_format(in.column, *format);
    } else {
      auto r = in.column.to_datetime_tz(core::Tz::utc());
      if (!r) value_err(r.error());
      in.column = std::move(*r);
    }
  } else {
    // Epoch numbers are read in unit; for example, [0, 60] with unit "s" gives 0 and 60000000000
    // ns.
    auto r = in.column.epoch_to_datetime_rounded(unit);
    if (!r) value_err(r.error());
    in.column = std::move(*r);
  }
  return in;
}

}  // namespace

void register_conversion_functions(nb::module_& m) {
  m.def("to_datetime", &to_datetime, nb::arg("obj").none(), nb::arg("unit") = "ns", nb::arg("format").none() = nb::none(),
      "Convert epoch numbers or datetime strings to a datetime64[ns] Series (naive text is UTC).\n"
      "\n"
      "obj is a list, a NumPy array or a Series. Numbers are epoch times in unit\n"
      "('s', 'ms', 'us' or 'ns'). Text is ISO-like (\"2024-01-02\", \"2024-01-02\n"
      "09:30:00\", with an optional fraction and UTC offset) or, with format, read by\n"
      "that strptime pattern.\n"
      "Raises DirectiveValueError for text it cannot read as a time or an unknown\n"
      "unit, ValueError for text that does not match format, TypeError for obj of\n"
      "another kind.\n"
      "\n"
      ">>> kd.to_datetime([0, 60], unit=\"s\").astype(\"int64\").to_list()\n"
      "[0, 60000000000]\n"
      ">>> kd.to_datetime([\"02/01/2024 09:30\"], format=\"%d/%m/%Y %H:%M\").to_list()\n"
      "[np.datetime64('2024-01-02T09:30:00.000000000')]");
}

}  // namespace kadmo::py
