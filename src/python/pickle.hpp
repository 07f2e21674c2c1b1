#pragma once
// Pickling and copying of the extension's objects. A pickled object is a
// versioned binary description of its metadata plus one raw buffer per
// numeric column (out-of-band PickleBuffers from protocol 5 on), read back
// field by field: a truncated or altered payload is a ValueError.

#include <nanobind/nanobind.h>

#include "objects.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

namespace nb = nanobind;

void add_frame_pickle(nb::class_<PyDataFrame>& cls);
void add_series_pickle(nb::class_<PySeries>& cls);
void add_row_pickle(nb::class_<PyRow>& cls);
void add_timestamp_pickle(nb::class_<PyTimestamp>& cls);

}  // namespace kadmo::py
