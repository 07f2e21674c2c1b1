#pragma once
// pandas frames and the standard library's / NumPy's / pandas' instants
// coming in.

#include <nanobind/nanobind.h>

#include <optional>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/tz.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

namespace nb = nanobind;

// The zone of a tzinfo: its IANA name (zoneinfo, pytz) or else the fixed
// offset it has at the datetime `at`.
core::Tz zone_from_tzinfo(nb::handle tzinfo, nb::handle at);

// A datetime.datetime, pandas.Timestamp or numpy.datetime64 as an instant:
// naive values are wall times in `tz` (UTC when not given), aware ones keep
// their instant and, unless `tz` is given, their zone. Nothing for other
// objects.
std::optional<PyTimestamp> timestamp_from_foreign(nb::handle obj, const std::optional<core::Tz>& tz);

bool is_pandas_frame(nb::handle obj);
core::DataFrame frame_from_pandas(nb::handle pdf, bool null_as_nan);
void register_pandas_functions(nb::module_& m);

}  // namespace kadmo::py
