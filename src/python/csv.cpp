/*
 * Binds CSV reading and writing to Python. read_csv turns its keyword arguments into reader
 * options and reads the file with the interpreter lock released. It then converts the parse_dates
 * columns to UTC datetimes. When index_col is given it makes that column the row index, read as
 * zoned datetimes or as epoch numbers when tz or date_unit is set. to_csv renders a snapshot of
 * the frame to text while holding the lock, then returns it as a str or writes it to the file with
 * the lock released. Converted columns are kept per position in a vector of optional columns, so
 * later steps reuse them and the table hands over the rest.
 */
#include "csv.hpp"
#include "paths.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/io/csv_reader.hpp"
#include "kadmo/io/csv_writer.hpp"

namespace kadmo::py {

using core::Column;
using core::KadmoError;

namespace {

// Copies the UTF-8 bytes together with their length, so embedded NUL characters are kept. A str
// that cannot be encoded, such as one holding a lone surrogate, raises the pending Python error.
std::string utf8_of(PyObject* s) {
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &len);
  if (!p) throw nb::python_error();
  return std::string(p, static_cast<std::size_t>(len));
}

// None gives no extra texts, a str gives one, and a list gives each of its items in order. A tuple
// or any other kind, or a list with a non-str item, raises TypeError.
std::vector<std::string> na_values_of(nb::handle obj) {
  std::vector<std::string> out;
  if (obj.is_none()) return out;
  if (PyUnicode_Check(obj.ptr())) {
    out.push_back(utf8_of(obj.ptr()));
    return out;
  }
  const auto bad = [] { raise(PyExc_TypeError, "na_values must be a string or a list of strings"); };
  if (!PyList_Check(obj.ptr())) bad();
  // Read by index: the list may not change under us (no Python code runs),
  // but its items are checked one by one.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj.ptr()); ++i) {
    PyObject* item = PyList_GET_ITEM(obj.ptr(), i);
    if (!PyUnicode_Check(item)) bad();
    out.push_back(utf8_of(item));
  }
  return out;
}

// index_col as a name or as a position within width columns.
struct IndexCol {
  std::optional<std::string> name;
  // Meaningful only when name is empty; by then it has been wrapped and checked against the width.
  std::size_t pos = 0;
};

// A str becomes the name without a check, since it is looked up later. Anything with __index__
// becomes a position, with a negative one counted from the end. With width 3, -1 gives 2, while -4
// gives -1 and raises IndexError. A value too large for long long raises IndexError too.
IndexCol index_col_of(nb::handle obj, std::size_t width) {
  IndexCol out;
  if (PyUnicode_Check(obj.ptr())) {
    out.name = utf8_of(obj.ptr());
    return out;
  }
  PyObject* i = PyNumber_Index(obj.ptr());
  if (!i) {
    PyErr_Clear();
    raise(PyExc_TypeError, "index_col must be a column name or an integer position");
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  const long long w = static_cast<long long>(width);
  if (!overflow && v < 0) v += w;
  if (overflow || v < 0 || v >= w) raise(PyExc_IndexError, "index out of range");
  out.pos = static_cast<std::size_t>(v);
  return out;
}

nb::object read_csv(const PathArg& path, const std::optional<std::string>& sep,
                    const std::optional<std::string>& delimiter, std::optional<bool> header,
                    const std::optional<std::vector<std::string>>& parse_dates, nb::handle index_col,
                    nb::handle na_values, bool keep_default_na, const std::optional<std::string>& tz,
                    const std::optional<std::string>& date_unit) {
  // delimiter takes precedence over sep, and with both None the separator is a comma. The size
  // check counts bytes, so a non-ASCII character, being several UTF-8 bytes, is refused.
  const std::string d = delimiter ? *delimiter : sep ? *sep : std::string(",");
  if (d.size() != 1) raise(PyExc_ValueError, "sep / delimiter must be a single-byte character");
  io::ReadCsvOptions opts;
  opts.na_values = na_values_of(na_values);
  // header=None reads like header=False, so the first line is taken as data.
  opts.has_headers = header.value_or(false);
  opts.keep_default_na = keep_default_na;
  opts.delimiter = d[0];
  // The reader calls this to check for a pending interrupt while it runs without the lock.
  opts.interrupted = signal_pending;
  // Columns bound for datetimes are read straight into instants. The index
  // column's hint comes first so that a parse_dates (UTC) hint on the same
  // column wins, as the conversions below would have it.
  if (!index_col.is_none() && tz && !date_unit) {
    // A zone that does not parse adds no hint here; it is reported when the zone is parsed again
    // below. An index_col that is neither a str nor an integer adds no hint, and its TypeError is
    // left to index_col_of.
    if (auto zone = core::Tz::parse(*tz)) {
      if (PyUnicode_Check(index_col.ptr())) {
        opts.datetime_hints.push_back({utf8_of(index_col.ptr()), *zone});
      } else if (PyObject* i = PyNumber_Index(index_col.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
        Py_DECREF(i);
        // A position hint is passed as given, even when negative. An overflowing one is dropped,
        // and PyErr_Clear discards any error the conversion left, so the real range check happens
        // in index_col_of.
        if (!overflow && !PyErr_Occurred()) opts.datetime_hints.push_back({static_cast<std::int64_t>(v), *zone});
        PyErr_Clear();
      } else {
        PyErr_Clear();
      }
    }
  }
  if (parse_dates)
    for (const auto& name : *parse_dates) opts.datetime_hints.push_back({name, core::Tz::utc()});

  // The file is read without the interpreter lock: a pipe that waits for
  // its writer holds up no other thread.
  core::Result<io::CsvTable> read = [&] {
    nb::gil_scoped_release unlocked;
    return io::read_csv_table(path.value, opts);
  }();
  // unwrap turns a read failure into the Python exception. width() is the number of CSV columns
  // and sizes done, one slot per column.
  io::CsvTable table = unwrap(std::move(read));
  std::vector<std::optional<Column>> done(table.width());

  if (parse_dates) {
    for (const auto& name : *parse_dates) {
      auto p = table.position_of(name);
      if (!p) pyerr(KadmoError::column_not_found(name));
      // A name listed twice is converted again from the column already taken, because the table no
      // longer holds it.
      done[*p] = done[*p] ? unwrap(done[*p]->to_datetime_tz(core::Tz::utc()))
                          : unwrap(table.take_datetime_column(*p, core::Tz::utc()));
    }
  }

  const bool zoned = tz || date_unit;
  if (index_col.is_none()) {
    // This is checked only after the file has been read, so a wrong call still pays for the read.
    if (zoned) raise(PyExc_ValueError, "tz / date_unit require index_col (the column to use as the datetime index)");
    return nb::cast(PyDataFrame{unwrap(table.take_frame(std::move(done)))});
  }

  // Resolved against the parsed width, so a negative position counts back from the last CSV
  // column.
  IndexCol ic = index_col_of(index_col, table.width());
  if (!zoned) {
    if (ic.name) {
      // A named index goes through set_index on the whole frame, because take_frame_indexed takes
      // a position rather than a name.
      auto df = unwrap(table.take_frame(std::move(done)));
      return nb::cast(PyDataFrame{unwrap(df.set_index(*ic.name))});
    }
    return nb::cast(PyDataFrame{unwrap(table.take_frame_indexed(std::move(done), ic.pos))});
  }

  // Reached only when tz or date_unit is set; unwrap raises for a zone that does not parse.
  const core::Tz zone = unwrap(core::Tz::parse(tz.value_or("")));
  if (ic.name) {
    auto p = table.position_of(*ic.name);
    if (!p) pyerr(KadmoError::column_not_found(*ic.name));
    // The name is turned into a position so that done and take_frame_indexed can be addressed by
    // slot.
    ic.pos = *p;
  }
  auto& col = done[ic.pos];
  if (date_unit) {
    if (!col) col = unwrap(table.take_column(ic.pos));
    // With date_unit the column is taken in its parsed dtype and its numbers are read as epoch
    // counts in that unit.
    col = unwrap(col->epoch_to_datetime(*date_unit));
  } else {
    // Without date_unit the text is read as instants in the zone, reusing a column that
    // parse_dates already converted.
    col = col ? unwrap(col->to_datetime_tz(zone)) : unwrap(table.take_datetime_column(ic.pos, zone));
  }
  auto df = unwrap(table.take_frame_indexed(std::move(done), ic.pos));
  // Sets the zone the index is shown in; this is skipped when the zone is UTC.
  if (!zone.is_utc()) df = unwrap(df.tz_convert(zone));
  return nb::cast(PyDataFrame{std::move(df)});
}

nb::object to_csv(const PyDataFrame& self, const std::optional<PathArg>& path, std::string sep, bool index,
                  bool header, std::string na_rep, std::optional<std::vector<std::string>> columns,
                  std::optional<std::string> float_format) {
  // Raises before any text is built when computed columns are stale.
  stale_guard(self.df.has_stale_computed());
  // The text comes from this snapshot (columns shared, copied on write).
  const core::DataFrame frame = self.df;
  io::WriteCsvOptions o;
  o.sep = std::move(sep);
  o.index = index;
  o.header = header;
  o.na_rep = std::move(na_rep);
  o.columns = std::move(columns);
  o.float_format = std::move(float_format);
  // Unlike the file write below, the text is built with the lock held, so signals are checked
  // directly through Python.
  o.interrupted = [] { return PyErr_CheckSignals() != 0; };  // the lock is held here
  io::TextBuffer text = unwrap(io::to_csv_text(frame, o));
  if (!path) {
    const auto v = text.view();
    PyObject* s = PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
    if (!s) throw nb::python_error();
    // steal hands the new reference to the returned object without adding a second one.
    return nb::steal(s);
  }
  core::Result<void> written = [&] {
    nb::gil_scoped_release unlocked;
    // The lock is released for the write, so a slow target holds up no other thread.
    return io::write_file_replacing(path->value, text.view(), signal_pending);
  }();
  unwrap(std::move(written));
  return nb::none();
}

}  // namespace

void register_read_csv(nb::module_& m) {
  // header defaults to True here, while an explicit None is read as False by read_csv.
  m.def("read_csv", &read_csv, nb::arg("path"), nb::arg("sep").none() = nb::none(),
        nb::arg("delimiter").none() = nb::none(), nb::arg("header").none() = true,
        nb::arg("parse_dates").none() = nb::none(), nb::arg("index_col").none() = nb::none(),
        nb::arg("na_values").none() = nb::none(), nb::arg("keep_default_na") = true,
        nb::arg("tz").none() = nb::none(), nb::arg("date_unit").none() = nb::none(),
        "Read a delimited text file into a DataFrame, one typed column per CSV column.\n"
        "\n"
        "Dtypes are inferred per column (int64, then float64, then bool, else str). parse_dates\n"
        "converts the named columns to UTC datetimes; index_col (name or position) becomes the\n"
        "row index, read as datetimes in tz or as epoch numbers in date_unit when either is given.\n"
        "sep (or its alias delimiter) defaults to \",\"; header=False names the\n"
        "columns \"0\", \"1\", ...; na_values adds texts read as NaN to pandas' usual ones\n"
        "(\"\", \"NaN\", \"NA\", \"null\", \"N/A\" ...), or replaces them when keep_default_na=False.\n"
        "\n"
        "Raises ValueError when the file cannot be opened or read, for a sep that is\n"
        "not one byte, or for tz / date_unit without index_col; KeyError for a\n"
        "parse_dates or index_col column that is not there; IndexError for an\n"
        "index_col position out of range; TypeError for na_values or index_col of\n"
        "another kind.\n"
        "\n"
        ">>> import os, tempfile\n"
        ">>> path = os.path.join(tempfile.mkdtemp(), \"bars.csv\")\n"
        ">>> _ = open(path, \"w\").write(\"time,close\\n2024-01-02 09:30:00,10.5\\n2024-01-02 09:31:00,10.7\\n\")\n"
        ">>> df = kd.read_csv(path, index_col=\"time\", tz=\"America/New_York\")\n"
        ">>> df.tz, df[\"close\"].to_list()\n"
        "('America/New_York', [10.5, 10.7])");
}

void add_csv_methods(nb::class_<PyDataFrame>& cls) {
  cls.def("to_csv", &to_csv, nb::arg("path").none() = nb::none(), nb::arg("sep") = ",", nb::arg("index") = true,
          nb::arg("header") = true, nb::arg("na_rep") = "", nb::arg("columns").none() = nb::none(),
          nb::arg("float_format").none() = nb::none(),
          "Write the frame as CSV to path, or return the text when path is None.\n"
          "\n"
          "The row label comes first, headed by the index's name ('index' when it has none); labels\n"
          "of a zoned index carry their UTC offset, datetimes their exact fraction of a second.\n"
          "Float cells follow float_format ('%e', '%f', '%g' with an optional '.<n>'; '%g' as printf\n"
          "has it); NaN and NaT are written as na_rep. sep is one character other than a double\n"
          "quote or a line break; text fields holding it, a double quote or a line break are quoted.\n"
          "A file is replaced only once the new text is complete. index=False leaves the\n"
          "labels out, header=False the header line; columns writes only those columns.\n"
          "\n"
          "Raises ValueError for a bad sep or float_format, stale cached directive\n"
          "columns (call fulfill() first) or a file that cannot be written; KeyError\n"
          "for an unknown name in columns.\n"
          "\n"
          ">>> df = kd.DataFrame({\"close\": [1.5, float(\"nan\")]})\n"
          ">>> print(df.to_csv(na_rep=\"NA\"), end=\"\")\n"
          "index,close\n"
          "0,1.5\n"
          "1,NA\n"
          ">>> print(df.head(1).to_csv(index=False, float_format=\"%.2f\"), end=\"\")\n"
          "close\n"
          "1.50");
}

}  // namespace kadmo::py
