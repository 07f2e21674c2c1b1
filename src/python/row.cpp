/*
 * Exposes one row of a frame to Python as the Row class. make_row takes a single position out of a
 * frame into a frame of height one, so every accessor afterwards reads position 0 of that one-row
 * frame. Lookups by name go through row_column, which raises the core column-not-found error for
 * an unknown name. to_numpy fills a new NumPy array through the frame's row-major export. Pickling
 * and display hooks are added only after the Python methods are defined.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <array>

#include "convert.hpp"
#include "display.hpp"
#include "errors.hpp"
#include "pickle.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

// The bounds check comes before take, so take is never given a bad position; in a 3-row frame, pos
// 3 raises IndexError.
nb::object make_row(const core::DataFrame& frame, std::size_t pos) {
  if (pos >= frame.height()) raise(PyExc_IndexError, "row position out of range");
  // A one-element position list makes take build a frame of height 1, which is why each Row
  // accessor reads position 0.
  const std::array<std::size_t, 1> at{pos};
  return nb::cast(PyRow{frame.take(at)});
}

namespace {

// Shared by __getitem__: a name that is not in the row's frame raises through pyerr with the core
// column_not_found error.
const core::Column& row_column(const PyRow& r, const std::string& key) {
  auto p = r.frame.column_pos(key);
  if (!p) pyerr(core::KadmoError::column_not_found(key));
  return r.frame.column_at(*p);
}

// Allocates a 1 x width float64 array with numpy.empty and views it as a C-contiguous 2-D double
// ndarray, with conversion turned off (the false argument). The frame then writes its row straight
// into that buffer, so a row of close 2.5 and vol 20 fills [[2.5, 20.0]].
nb::object row_to_numpy(const PyRow& r) {
  const std::size_t w = r.frame.width();
  nb::object arr = numpy().attr("empty")(nb::make_tuple(1, w), "float64");
  nb::ndarray<double, nb::ndim<2>, nb::c_contig> view;
  // If the new array cannot be viewed without conversion, a RuntimeError is raised before anything
  // is written through the view.
  if (!nb::try_cast(arr, view, false)) raise(PyExc_RuntimeError, "could not allocate the export array");
  r.frame.to_row_major_f64(view.data());
  return arr;
}

}  // namespace

void register_row(nb::module_& m) {
  nb::class_<PyRow> cls(m, "Row",
      "One row of a kadmo DataFrame: typed values by column name and the row's index label.\n"
      "\n"
      "A Row comes from df.iloc[i] or df.loc[label] and is a snapshot: later writes\n"
      "to the frame do not change it. row[name] raises KeyError for an unknown\n"
      "column. df.append(row) appends it to a frame with the same columns.\n"
      "\n"
      ">>> row = kd.DataFrame({\"close\": [1.5, 2.5], \"vol\": [10, 20]}).iloc[1]\n"
      ">>> row[\"close\"], row.name\n"
      "(2.5, 1)");
  // Reads label 0 of the one-row frame's index, which is the label the row had in its source
  // frame: 1 for iloc[1], not 0.
  cls.def_prop_ro("name", [](const PyRow& r) { return label_to_py(r.frame.index(), 0); },
      "The row's index label: a position on a range index, the wall-clock text on a datetime index.\n"
      "\n"
      ">>> row = kd.DataFrame({\"close\": [1.5, 2.5], \"vol\": [10, 20]}).iloc[1]\n"
      ">>> row.name\n"
      "1")
      .def(
          "__getitem__", [](const PyRow& r, const std::string& key) { return scalar_to_py(row_column(r, key), 0); },
          nb::arg("key"))
      .def("to_dict",
           [](const PyRow& r) {
             nb::dict d;
             const auto& names = r.frame.names();
             // Names and columns share positions, so column_at(i) pairs with names[i] and the dict
             // keeps the column order.
             for (std::size_t i = 0; i < names.size(); ++i)
               d[nb::str(names[i].data(), names[i].size())] = scalar_to_py(r.frame.column_at(i), 0);
             return d;
           },
           "The values as a dict {column: Python scalar}, in column order.\n"
           "\n"
           "Raises nothing.\n"
           "\n"
           ">>> row = kd.DataFrame({\"close\": [1.5, 2.5], \"vol\": [10, 20]}).iloc[1]\n"
           ">>> row.to_dict()\n"
           "{'close': 2.5, 'vol': 20}")
      .def("to_numpy", &row_to_numpy,
          "The values as a 1 x width float64 NumPy array (text reads as NaN).\n"
          "\n"
          "Raises nothing.\n"
          "\n"
          ">>> row = kd.DataFrame({\"close\": [1.5, 2.5], \"vol\": [10, 20]}).iloc[1]\n"
          ">>> row.to_numpy().tolist()\n"
          "[[2.5, 20.0]]");
  // Pickle and display hooks are attached to the class only after all the other methods are
  // defined.
  add_row_pickle(cls);
  add_row_display(cls);
}

}  // namespace kadmo::py
