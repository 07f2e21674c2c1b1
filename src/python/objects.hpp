#pragma once
// The Python-visible objects that several files of the extension share.

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/time/cumulate.hpp"

namespace kadmo::py {

namespace nb = nanobind;

struct PyDataFrame {
  core::DataFrame df;
  // Present on a tf-aware frame: appended bars fold into its last period.
  std::optional<time::TfState> tf = std::nullopt;
  // The index's name as a Python str, kept for dict bars: its hash is then
  // computed once, not per bar.
  nb::object label_key = {};
};

struct PySeries {
  core::Column column;
  std::optional<std::string> name;
  std::shared_ptr<core::Index> index;
};

// df.append(rows): a tf-aware frame folds them, a plain one checks their order
// and appends them. Throws the mapped Python error; the frame is then unchanged.
void append_rows(PyDataFrame& self, const core::DataFrame& rows);

PySeries series_from_frame(const PyDataFrame& self, const std::string& key);

void register_dataframe(nb::module_& m);
void add_directive_methods(nb::class_<PyDataFrame>& cls);
void add_cumulate_methods(nb::class_<PyDataFrame>& cls);
// The aggregation of DataFrame(..., cumulators=) and cumulate(): the defaults
// overridden by a dict of column name -> aggregator name (None: defaults).
time::AggSpec build_agg_spec(nb::handle cumulators);
void register_series(nb::module_& m);
void register_conversion_functions(nb::module_& m);
void register_directive_functions(nb::module_& m);
void register_universe(nb::module_& m);
// Last: gives every public function, method and constructible class of the
// module a signature inspect can read.
void add_signatures(nb::module_& m);

}  // namespace kadmo::py
