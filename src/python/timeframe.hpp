#pragma once
// The Python TimeFrame class and the reading of time_frame= arguments.

#include <nanobind/nanobind.h>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/error.hpp"
#include "kadmo/time/time_frame.hpp"

namespace kadmo::py {

namespace nb = nanobind;

struct PyTimeFrame {
  time::TimeFrame tf;
};

void register_timeframe(nb::module_& m);

// A TimeFrame object or a label string ("5m", "1D", ...). Anything else is a
// DType error (TypeError under the general mapping), an unknown label a
// Value error naming it.
core::Result<time::TimeFrame> timeframe_from_py(nb::handle obj);

// timeframe_from_py with its failure raised through the general mapping.
time::TimeFrame resolve_time_frame(nb::handle obj);

// The class constant of a time frame (the same object every time).
nb::object timeframe_to_py(time::TimeFrame tf);

struct PyDataFrame;
// DataFrame.append on a tf-aware frame: folds the rows in, then lets the
// cached columns resume from the row before the one the fold rewrote.
void fold_into(PyDataFrame& self, const core::DataFrame& rows);

}  // namespace kadmo::py
