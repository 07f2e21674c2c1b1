/*
 * Builds the kadmo_rs extension module: it sets the module docstring and version attribute, then
 * calls each registration function in turn to add classes, exceptions and module-level functions.
 * The calls share only the module object. add_signatures runs last, because it annotates what the
 * earlier calls have already added.
 */
#include <nanobind/nanobind.h>

#include "csv.hpp"
#include "display.hpp"
#include "errors.hpp"
#include "indexers.hpp"
#include "arrow.hpp"
#include "objects.hpp"
#include "pandas_in.hpp"
#include "row_timestamp.hpp"
#include "timeframe.hpp"

namespace nb = nanobind;

NB_MODULE(kadmo_rs, m) {
  m.doc() = "Columnar market-bar frames with a built-in technical-indicator engine.";
  m.attr("__version__") = KADMO_VERSION;
  // Classes, then exceptions, then functions: the order users see in dir().
  kadmo::py::register_dataframe(m);
  kadmo::py::register_series(m);
  kadmo::py::register_row(m);
  kadmo::py::register_timestamp(m);
  kadmo::py::register_indexer_classes(m);
  kadmo::py::register_timeframe(m);
  kadmo::py::register_universe(m);
  kadmo::py::register_exceptions(m);
  kadmo::py::register_read_csv(m);
  kadmo::py::register_conversion_functions(m);
  kadmo::py::register_directive_functions(m);
  kadmo::py::register_arrow_functions(m);
  kadmo::py::register_pandas_functions(m);
  kadmo::py::register_parquet_functions(m);
  kadmo::py::register_command_functions(m);
  kadmo::py::register_zone_search(m);
  kadmo::py::add_signatures(m);
}
