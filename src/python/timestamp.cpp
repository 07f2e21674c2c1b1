/*
 * Registers the Python Timestamp class, a UTC nanosecond instant paired with the zone it is shown
 * in. The constructor first tries the foreign-object converter and otherwise parses the value as
 * wall-clock time in the zone. The civil-field properties, weekday and strftime read the instant
 * through the zone. value, the six comparisons, the hash and to_numpy use only the raw
 * nanoseconds, so timestamps of different zones that denote the same instant compare and hash
 * equal. Pickle support is attached once all methods are defined.
 */
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/core/calendar.hpp"
#include "pickle.hpp"
#include "pandas_in.hpp"
#include "row_timestamp.hpp"

namespace kadmo::py {

namespace {

// Monday 0 .. Sunday 6 of the civil date in the zone.
std::int64_t weekday(const PyTimestamp& t) { return core::weekday_from_days(core::local_days(t.value, t.tz)); }

// Each comparison reads its right-hand side through this with a UTC zone, so text such as
// "2024-01-02 14:30:00" is taken as a UTC wall-clock time whatever zone this timestamp has.
std::int64_t other_instant(nb::handle other) { return parse_ts_in_tz(other, core::Tz::utc()); }

// UTC timestamps omit the tz argument, and other zones show the wall-clock text in that zone plus
// its name, the same shape of arguments the constructor takes.
std::string ts_repr(const PyTimestamp& t) {
  if (t.tz.is_utc()) return "Timestamp('" + core::format_ns(t.value) + "')";
  return "Timestamp('" + core::format_ns_tz(t.value, t.tz) + "', tz='" + t.tz.name() + "')";
}

}  // namespace

void register_timestamp(nb::module_& m) {
  // The docstring opens with "Timestamp(value, tz=None)" and a "--" line, the builtin-style text
  // signature read from the class's first docstring line.
  nb::class_<PyTimestamp> cls(m, "Timestamp",
                          "Timestamp(value, tz=None)\n--\n\n"
                          "A point in time: UTC nanoseconds with the zone it is shown in. Timestamps of different\n"
                          "zones that denote the same instant compare and hash equal.\n"
                          "\n"
                          "value is datetime text (\"2024-01-02 09:30:00\"), epoch nanoseconds, a Python\n"
                          "datetime, a numpy.datetime64, a pandas Timestamp or a kadmo Timestamp. Text\n"
                          "and naive values are wall-clock times in tz (UTC when tz is None).\n"
                          "Comparisons read text on the other side as UTC.\n"
                          "Raises KeyError for text or a value it cannot read as a time, ValueError for\n"
                          "an unknown zone.\n"
                          "\n"
                          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
                          ">>> t\n"
                          "Timestamp('2024-01-02 09:30:00', tz='America/New_York')\n"
                          ">>> t == kd.Timestamp(\"2024-01-02 14:30:00\")\n"
                          "True");
  cls.def(
          "__init__",
          [](PyTimestamp* self, nb::handle value, std::optional<std::string> tz) {
            // The zone defaults to UTC; an unknown zone name fails in Tz::parse and unwrap raises
            // before the value is looked at.
            core::Tz zone = core::Tz::utc();
            if (tz) zone = unwrap(core::Tz::parse(*tz));
            // The zone is handed on only when the caller gave tz, so with tz=None the converter is
            // not forced to UTC.
            if (auto t = timestamp_from_foreign(value, tz ? std::optional(zone) : std::nullopt)) {
              // nanobind gives __init__ unconstructed storage, so self is built in place exactly
              // once on each path before returning.
              new (self) PyTimestamp{*t};
              return;
            }
            // Here the value is text or epoch nanoseconds read as wall-clock time in zone; per the
            // docstring, "2024-01-02 09:30:00" in America/New_York gives value
            // 1704205800000000000, the same instant as 14:30 UTC.
            const std::int64_t ns = parse_ts_in_tz(value, zone);
            // The aggregate order is zone first, then nanoseconds.
            new (self) PyTimestamp{zone, ns};
          },
          nb::arg("value").none(), nb::arg("tz").none() = nb::none())
      .def_prop_ro("value", [](const PyTimestamp& t) { return t.value; },
          "Nanoseconds since 1970-01-01 00:00 UTC (whatever the zone).\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.value\n"
          "1704205800000000000")
      .def_prop_ro("tz",
                   [](const PyTimestamp& t) -> nb::object {
                     // UTC reports None rather than a name, mirroring the constructor's tz=None
                     // default.
                     if (t.tz.is_utc()) return nb::none();
                     return nb::str(t.tz.name().c_str());
                   },
                   "The zone name, None for UTC.\n"
                   "\n"
                   ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
                   ">>> t.tz\n"
                   "'America/New_York'")
      .def_prop_ro("year", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).year; },
          "The year of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.year\n"
          "2024")
      .def_prop_ro("month", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).month; },
          "The month of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.month\n"
          "1")
      .def_prop_ro("day", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).day; },
          "The day of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.day\n"
          "2")
      .def_prop_ro("hour", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).hour; },
          "The hour of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.hour\n"
          "9")
      .def_prop_ro("minute", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).minute; },
          "The minute of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.minute\n"
          "30")
      .def_prop_ro("second", [](const PyTimestamp& t) { return core::civil_parts_tz(t.value, t.tz).second; },
          "The second of the wall-clock time in the timestamp's zone.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.second\n"
          "0")
      .def("weekday", &weekday,
          "Day of the week of the wall-clock date in the zone: Monday 0 to Sunday 6.\n"
          "\n"
          "Raises nothing.\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.weekday()\n"
          "1")
      .def(
          "strftime",
          [](const PyTimestamp& t, const std::string& fmt) {
            // A typo in the pattern is an error, not literal text in the output.
            if (!core::strftime_format_valid(fmt)) raise(PyExc_ValueError, "invalid strftime format string");
            // The pattern is applied to the wall-clock time in the timestamp's zone, so %Z gives
            // that zone's abbreviation (EST in the docstring example).
            return core::strftime_ns(t.value, t.tz, fmt);
          },
          nb::arg("fmt"),
          "The wall-clock time in the zone formatted by a C strftime pattern.\n"
          "\n"
          "Raises ValueError for an invalid pattern (an unknown % directive).\n"
          "\n"
          ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
          ">>> t.strftime(\"%Y-%m-%d %H:%M %Z\")\n"
          "'2024-01-02 09:30 EST'")
      .def("to_numpy",
           [](const PyTimestamp& t) {
             // The int64 epoch nanoseconds are reinterpreted as datetime64[ns] with no zone shift,
             // so the array always holds the UTC instant, e.g. [1704205800000000000] for 09:30 New
             // York time.
             return vec_to_numpy(std::vector<std::int64_t>{t.value}).attr("astype")("datetime64[ns]");
           },
           "The instant as a one-item datetime64[ns] NumPy array in UTC.\n"
           "\n"
           "Raises nothing.\n"
           "\n"
           ">>> t = kd.Timestamp(\"2024-01-02 09:30:00\", tz=\"America/New_York\")\n"
           ">>> t.to_numpy().tolist()\n"
           "[1704205800000000000]")
      .def("__repr__", &ts_repr)
      // The other operand is read as UTC (text) or as an absolute instant;
      // anything unreadable raises rather than comparing unequal.
      .def(
          "__lt__", [](const PyTimestamp& t, nb::handle o) { return t.value < other_instant(o); },
          nb::arg("other").none())
      .def(
          "__le__", [](const PyTimestamp& t, nb::handle o) { return t.value <= other_instant(o); },
          nb::arg("other").none())
      .def(
          "__eq__", [](const PyTimestamp& t, nb::handle o) { return t.value == other_instant(o); },
          nb::arg("other").none())
      .def(
          "__ne__", [](const PyTimestamp& t, nb::handle o) { return t.value != other_instant(o); },
          nb::arg("other").none())
      .def(
          "__ge__", [](const PyTimestamp& t, nb::handle o) { return t.value >= other_instant(o); },
          nb::arg("other").none())
      .def(
          "__gt__", [](const PyTimestamp& t, nb::handle o) { return t.value > other_instant(o); },
          nb::arg("other").none())
      // -1 is CPython's error marker for hashes.
      .def("__hash__", [](const PyTimestamp& t) -> Py_ssize_t { return t.value == -1 ? -2 : t.value; });
  // Pickling is added to the same class object once every other method is registered.
  add_timestamp_pickle(cls);
}

}  // namespace kadmo::py
