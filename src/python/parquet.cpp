// read_parquet and DataFrame.to_parquet, through pyarrow (an optional
// dependency, imported when first needed) and the Arrow export of arrow.cpp.

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "arrow.hpp"
#include "errors.hpp"
#include "paths.hpp"

namespace kadmo::py {

namespace {

nb::module_ import_pyarrow(const char* module, const char* what) {
  try {
    return nb::module_::import_(module);
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    raise(PyExc_ImportError, std::string(what) + " needs pyarrow: pip install kadmo[arrow]");
  }
}

// f(), then closes `stream` (also when f fails; a failure to close is then
// passed over for f's error).
template <class F>
void closing(const nb::object& stream, F f) {
  try {
    f();
  } catch (...) {
    try {
      stream.attr("close")();
    } catch (nb::python_error&) {
    }
    throw;
  }
  stream.attr("close")();
}

void to_parquet(nb::handle self, const PathArg& path) {
  nb::module_ pa = import_pyarrow("pyarrow", "to_parquet");
  nb::module_ pq = import_pyarrow("pyarrow.parquet", "to_parquet");
  nb::module_ os = nb::module_::import_("os");
  nb::object target = nb::cast(path);
  nb::object table = pa.attr("table")(self);
  // Written beside the target and renamed into place: a reader never sees
  // half a file, and a failed write leaves the old one.
  nb::object dir = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(target));
  nb::object base = os.attr("path").attr("basename")(target);
  nb::object made = nb::module_::import_("tempfile")
                        .attr("mkstemp")(nb::arg("dir") = dir, nb::arg("prefix") = nb::str(".") + nb::str(base) + nb::str("."),
                                         nb::arg("suffix") = ".tmp");
  os.attr("close")(made[0]);
  nb::object tmp = made[1];
  try {
    // Through a large write buffer: the writer emits many small pieces (page
    // headers, statistics), one system call each when written unbuffered.
    nb::object sink = pa.attr("output_stream")(tmp, nb::arg("buffer_size") = 1 << 20);
    closing(sink, [&] { pq.attr("write_table")(table, sink); });
    os.attr("replace")(tmp, target);
  } catch (...) {
    try {
      os.attr("unlink")(tmp);
    } catch (nb::python_error&) {
    }
    throw;
  }
}

PyDataFrame read_parquet(const PathArg& path, std::optional<std::vector<std::string>> columns,
                         std::optional<std::string> index) {
  nb::module_ pq = import_pyarrow("pyarrow.parquet", "read_parquet");
  nb::object p = nb::cast(path);
  nb::object cols = nb::none();
  if (columns) {
    std::vector<std::string> want = *columns;
    // The recorded (or requested) index column comes along with a column
    // selection.
    std::optional<std::string> idx = index;
    if (!idx) {
      nb::object meta = pq.attr("read_schema")(p).attr("metadata");
      if (!meta.is_none()) {
        nb::object v = meta.attr("get")(nb::bytes("kadmo.index"));
        if (!v.is_none()) idx = nb::cast<std::string>(v.attr("decode")("utf-8"));
      }
    }
    if (idx && std::find(want.begin(), want.end(), *idx) == want.end()) want.insert(want.begin(), *idx);
    cols = nb::cast(want);
  }
  // A single file is read whole, one array per row group, which the frame
  // then borrows; read_table would cut it into small batches to be copied
  // together again. A directory (a partitioned dataset) takes read_table.
  nb::object table;
  nb::module_ os = nb::module_::import_("os");
  if (nb::cast<bool>(os.attr("path").attr("isfile")(p))) {
    nb::object file = pq.attr("ParquetFile")(p);
    closing(file, [&] {
      // A column the file lacks: read_table raises as it always has.
      bool all_there = true;
      if (columns) {
        nb::object names = file.attr("schema_arrow").attr("names");
        for (nb::handle c : cols) all_there = all_there && names.attr("__contains__")(c).equal(nb::bool_(true));
      }
      table = all_there ? file.attr("read")(nb::arg("columns") = cols)
                        : pq.attr("read_table")(p, nb::arg("columns") = cols);
    });
  } else {
    table = pq.attr("read_table")(p, nb::arg("columns") = cols);
  }
  return PyDataFrame{frame_from_arrow(table, index, false), std::nullopt};
}

}  // namespace

void add_frame_parquet(nb::class_<PyDataFrame>& cls) {
  cls.def("to_parquet", &to_parquet, nb::arg("path"),
      "Write the frame as a Parquet file (through pyarrow), the index first under its name and with its zone.\n"
      "The file is written beside the target and renamed into place.\n"
      "\n"
      "read_parquet(path) reads it back with the same index, zone and columns.\n"
      "Raises ImportError without pyarrow (the [arrow] extra), ValueError when\n"
      "cached directive columns are stale (call fulfill() first), OSError when the\n"
      "file cannot be written.\n"
      "\n"
      ">>> import os, tempfile\n"
      ">>> path = os.path.join(tempfile.mkdtemp(), \"bars.parquet\")\n"
      ">>> kd.DataFrame({\"close\": [1.0, 2.0]}).to_parquet(path)\n"
      ">>> kd.read_parquet(path)[\"close\"].to_list()\n"
      "[1.0, 2.0]");
}

void register_parquet_functions(nb::module_& m) {
  m.def("read_parquet", &read_parquet, nb::arg("path"), nb::arg("columns").none() = nb::none(),
        nb::arg("index").none() = nb::none(),
        "Read a Parquet file (through pyarrow). columns selects columns; index names the column that becomes the\n"
        "index (by default the index written by to_parquet).\n"
        "\n"
        "Column types follow from_arrow.\n"
        "Raises ImportError without pyarrow (the [arrow] extra), FileNotFoundError\n"
        "or another OSError from pyarrow when the file cannot be read, KeyError for an\n"
        "index column that is not there, ValueError for nulls in an int or bool column.\n"
        "\n"
        ">>> import os, tempfile\n"
        ">>> path = os.path.join(tempfile.mkdtemp(), \"bars.parquet\")\n"
        ">>> kd.DataFrame({\"close\": [1.0, 2.0], \"vol\": [5, 6]}).to_parquet(path)\n"
        ">>> kd.read_parquet(path, columns=[\"vol\"]).columns\n"
        "['vol']");
}

}  // namespace kadmo::py
