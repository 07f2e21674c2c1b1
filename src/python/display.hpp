#pragma once
// How frames, series and rows show themselves (repr, notebook HTML,
// to_string), describe(), the pandas and NumPy views of a Series, and the
// plot method that hands over to the kadmo.plot module.

#include <nanobind/nanobind.h>

#include "objects.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

void add_frame_display(nb::class_<PyDataFrame>& cls);
void add_series_display(nb::class_<PySeries>& cls);
void add_row_display(nb::class_<PyRow>& cls);

// kd.commands() and kd.describe(), read from the command registry.
void register_command_functions(nb::module_& m);
// Sets where zone files are found (Python's search order) and adds
// kd.zone_search_path().
void register_zone_search(nb::module_& m);

}  // namespace kadmo::py
