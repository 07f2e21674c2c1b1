#pragma once
// Arrow in and out through the PyCapsule interface over the Arrow C data
// interface (the C structs and their release callbacks; no Arrow library).

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "objects.hpp"

namespace kadmo::py {

namespace nb = nanobind;

// __arrow_c_schema__ / __arrow_c_stream__ on DataFrame, __arrow_c_schema__ /
// __arrow_c_array__ on Series.
void add_frame_arrow(nb::class_<PyDataFrame>& cls);
void add_series_arrow(nb::class_<PySeries>& cls);

// Whether obj exports Arrow data (__arrow_c_stream__ or __arrow_c_array__).
bool is_arrow_source(nb::handle obj);

// A frame from any Arrow source. `index` names the column that becomes the
// index (else the one recorded by an export of this library, if any);
// `null_as_nan` turns int and bool columns holding nulls into float columns.
core::DataFrame frame_from_arrow(nb::handle obj, const std::optional<std::string>& index, bool null_as_nan);

// from_arrow, read_parquet.
void register_arrow_functions(nb::module_& m);
void add_frame_parquet(nb::class_<PyDataFrame>& cls);
void register_parquet_functions(nb::module_& m);

}  // namespace kadmo::py
