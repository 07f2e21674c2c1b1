// Zone files are searched in the order Python's zoneinfo uses: $TZDIR, the
// folders of zoneinfo.TZPATH (the system zoneinfo; PYTHONTZPATH replaces
// them), then the files of the tzdata package, so a slim system without
// zone files still knows its zones.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

#include "display.hpp"
#include "kadmo/core/tz.hpp"

namespace kadmo::py {

namespace {

std::vector<std::string> python_zone_dirs() {
  std::vector<std::string> dirs;
  for (nb::handle d : nb::module_::import_("zoneinfo").attr("TZPATH")) dirs.push_back(nb::cast<std::string>(d));
  // Located without importing it: the package holds data only.
  nb::object spec = nb::module_::import_("importlib.util").attr("find_spec")("tzdata");
  if (!spec.is_none() && !spec.attr("submodule_search_locations").is_none())
    for (nb::handle d : spec.attr("submodule_search_locations")) dirs.push_back(nb::cast<std::string>(d) + "/zoneinfo");
  return dirs;
}

}  // namespace

void register_zone_search(nb::module_& m) {
  try {
    core::set_zone_search_path(python_zone_dirs());
  } catch (nb::python_error&) {
    // Without zoneinfo (a trimmed interpreter) the system folder stays.
  }
  m.def("zone_search_path", [] { return core::zone_search_path(); },
      "The folders searched for time-zone files after $TZDIR, in order: Python's zoneinfo.TZPATH, then\n"
      "the tzdata package's zoneinfo folder.\n"
      "\n"
      "A zone name is looked up in $TZDIR first when it is set. Raises nothing.\n"
      "\n"
      ">>> paths = kd.zone_search_path()\n"
      ">>> isinstance(paths, list) and all(isinstance(p, str) for p in paths)\n"
      "True");
}

}  // namespace kadmo::py
