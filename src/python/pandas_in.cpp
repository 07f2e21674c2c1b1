// pandas and the standard library's time types coming in: from_pandas and
// the reading of datetime / pandas.Timestamp / numpy.datetime64 instants.

#include "pandas_in.hpp"

#include <nanobind/ndarray.h>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "objects.hpp"

namespace kadmo::py {

using core::Column;
using core::DataFrame;
using core::Index;

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Walks the MRO of obj's type, so subclasses match too. The module test is a prefix match, so
// "pandas" also accepts classes defined in pandas submodules. Matching by name means pandas and
// numpy never have to be imported just to test a type. Classes without __module__ are skipped.
bool type_is(nb::handle obj, const char* module_prefix, const char* name) {
  nb::handle t = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
  for (nb::handle cls : nb::borrow<nb::tuple>(t.attr("__mro__"))) {
    if (!nb::hasattr(cls, "__module__")) continue;
    const std::string mod = nb::cast<std::string>(nb::str(cls.attr("__module__")));
    if (mod.rfind(module_prefix, 0) == 0 && nb::cast<std::string>(nb::str(cls.attr("__name__"))) == name) return true;
  }
  return false;
}

// NumPy booleans too.
bool truthy(nb::handle obj) {
  // PyObject_IsTrue returns -1 when __bool__ raises. The pending Python error is rethrown rather
  // than being read as false.
  const int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw nb::python_error();
  return r == 1;
}

std::string qualname_of(nb::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// The instant of a wall clock (nanoseconds since the epoch as if UTC) in tz.
std::int64_t wall_in(std::int64_t wall_ns, const core::Tz& tz) {
  // Both modulo steps give a non-negative sub-second part, so instants before 1970 still floor to
  // a whole second. For example, wall_ns = -1 gives sub = 999'999'999 and a whole second of
  // -1'000'000'000. That whole second is split into civil fields as UTC, mapped through tz, and
  // then sub is added back.
  if (tz.is_utc()) return wall_ns;
  const std::int64_t sub = ((wall_ns % kNsPerSecond) + kNsPerSecond) % kNsPerSecond;
  const core::CivilParts p = core::civil_parts_tz(wall_ns - sub, core::Tz::utc());
  auto at = tz.wall_to_utc_ns(p.year, p.month, p.day, p.hour, p.minute, p.second);
  // wall_to_utc_ns returns no value for a wall time skipped by a transition or out of range, and
  // that becomes a ValueError.
  if (!at) raise(PyExc_ValueError, "the wall time does not exist in " + tz.name() + " (a gap) or is out of range");
  return *at + sub;
}

}  // namespace

// A named zone (zoneinfo's key, pytz's zone) is tried first, so transitions are kept. If the name
// is absent or does not parse, the offset that utcoffset reports at `at` becomes a fixed zone,
// losing any later transitions.
core::Tz zone_from_tzinfo(nb::handle tzinfo, nb::handle at) {
  for (const char* attr : {"key", "zone"}) {  // zoneinfo, pytz
    if (nb::hasattr(tzinfo, attr)) {
      nb::object name = tzinfo.attr(attr);
      if (PyUnicode_Check(name.ptr())) {
        auto tz = core::Tz::parse(nb::cast<std::string>(name));
        if (tz) return *tz;
      }
    }
  }
  // datetime.timezone and other fixed zones: the offset in force.
  nb::object off = tzinfo.attr("utcoffset")(at);
  if (off.is_none()) return core::Tz::utc();
  const double secs = nb::cast<double>(off.attr("total_seconds")());
  // Offsets must be whole seconds and less than a day. +05:30 gives 19800 and is accepted; an
  // offset of 0.5 s is refused.
  if (secs != std::floor(secs) || std::fabs(secs) >= 86400)
    raise(PyExc_ValueError, "unsupported UTC offset of the time zone " + nb::cast<std::string>(nb::repr(tzinfo)));
  return core::Tz::fixed(static_cast<std::int32_t>(secs));
}

// Returns nullopt for inputs this function does not handle, so the caller can use its own parsing.
// If tz is given, it is the zone of the result. Naive inputs are read as wall clocks in that zone,
// or in UTC when tz is absent.
std::optional<PyTimestamp> timestamp_from_foreign(nb::handle obj, const std::optional<core::Tz>& tz) {
  // Text, numbers and the library's own Timestamps take the usual path.
  if (obj.is_none() || PyUnicode_Check(obj.ptr()) || PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()) ||
      nb::isinstance<PyTimestamp>(obj))
    return std::nullopt;
  const core::Tz shown = tz.value_or(core::Tz::utc());
  if (type_is(obj, "numpy", "datetime64")) {
    // NumPy stores NaT as the minimum int64, which is why that value is refused.
    nb::object ns = obj.attr("astype")("datetime64[ns]").attr("astype")("int64");
    const auto v = nb::cast<std::int64_t>(ns);
    if (v == std::numeric_limits<std::int64_t>::min()) raise(PyExc_ValueError, "NaT is not a point in time");
    return PyTimestamp{shown, wall_in(v, shown)};
  }
  if (type_is(obj, "pandas", "Timestamp")) {
    const auto v = nb::cast<std::int64_t>(obj.attr("value"));
    nb::object tzinfo = obj.attr("tzinfo");
    // A naive pandas value is a wall clock, so it goes through wall_in. An aware value is already
    // a UTC instant, so only the zone is chosen and the nanoseconds are kept as they are.
    if (tzinfo.is_none()) return PyTimestamp{shown, wall_in(v, shown)};
    return PyTimestamp{tz ? *tz : zone_from_tzinfo(tzinfo, obj), v};
  }
  if (type_is(obj, "pandas", "NaTType")) raise(PyExc_ValueError, "NaT is not a point in time");
  if (type_is(obj, "datetime", "datetime")) {
    const auto f = [&](const char* a) { return nb::cast<std::int64_t>(obj.attr(a)); };
    // The fields are encoded as if in UTC purely to get wall-clock nanoseconds; the zone is
    // applied afterwards.
    auto wall = core::Tz::utc().wall_to_utc_ns(f("year"), f("month"), f("day"), f("hour"), f("minute"), f("second"));
    if (!wall) raise(PyExc_ValueError, "datetime out of the datetime64[ns] range (1677-09-21 to 2262-04-11)");
    const std::int64_t wall_ns = *wall + f("microsecond") * 1000;
    nb::object tzinfo = obj.attr("tzinfo");
    nb::object off = tzinfo.is_none() ? nb::none() : obj.attr("utcoffset")();
    if (off.is_none()) return PyTimestamp{shown, wall_in(wall_ns, shown)};
    // Floor-dividing the timedelta by one microsecond gives whole microseconds. For example, 12:00
    // at +02:00 gives off_us = 7'200'000'000, and the result is the instant 10:00 UTC.
    const auto off_us = nb::cast<std::int64_t>(off.attr("__floordiv__")(
        nb::module_::import_("datetime").attr("timedelta")(nb::arg("microseconds") = 1)));
    return PyTimestamp{tz ? *tz : zone_from_tzinfo(tzinfo, obj), wall_ns - off_us * 1000};
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void unsupported(const std::string& col, nb::handle dtype) {
  raise(PyExc_TypeError, "column " + core::quoted(col) + " has the unsupported dtype " +
                             nb::cast<std::string>(nb::str(dtype)));
}

// Dispatches on dtype.kind. The isna().any() pass is only run where missing values can exist:
// extension dtypes and datetimes. Plain NumPy int, bool, float and object columns skip it.
Column pandas_column(const std::string& name, nb::handle s, bool null_as_nan) {
  nb::object dtype = s.attr("dtype");
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  // NumPy int, bool and float columns have no missing values to look for
  // (NaN stays NaN); extension dtypes and datetimes (NaT) may.
  static nb::object* np_dtype = new nb::object(numpy().attr("dtype"));
  const bool numpy_dtype = PyObject_IsInstance(dtype.ptr(), np_dtype->ptr()) == 1;
  // These pandas extension dtypes are refused before the kind dispatch.
  if (!numpy_dtype)
    for (const char* t : {"CategoricalDtype", "PeriodDtype", "IntervalDtype", "SparseDtype"})
      if (type_is(dtype, "pandas", t)) unsupported(name, dtype);
  const bool plain = numpy_dtype && kind != "M";
  const bool has_na = !plain && truthy(s.attr("isna")().attr("any")());
  if (kind == "M") {
    if (has_na) raise(PyExc_ValueError, "column " + core::quoted(name) + " (datetime) holds NaT and has no missing value");
    nb::object v = nb::borrow(s);
    // A tz-aware column is converted to UTC and its zone dropped, so the column holds UTC instants
    // and the zone is not kept.
    if (nb::hasattr(dtype, "tz") && !dtype.attr("tz").is_none())
      v = s.attr("dt").attr("tz_convert")("UTC").attr("dt").attr("tz_localize")(nb::none());
    return pyany_to_column(v.attr("to_numpy")(nb::arg("dtype") = "datetime64[ns]"));
  }
  if (kind == "f") {
    if (plain) return pyany_to_column(s.attr("to_numpy")());
    // Nullable float extension columns turn their missing values into NaN.
    return pyany_to_column(s.attr("to_numpy")(nb::arg("dtype") = "float64", nb::arg("na_value") = NAN));
  }
  if (kind == "i" || kind == "u" || kind == "b") {
    // Nullable int or bool columns holding NA can only become float64 with NaN, and only when
    // null_as_nan allows it.
    if (has_na) {
      if (!null_as_nan)
        raise(PyExc_ValueError, "column " + core::quoted(name) + " (" + nb::cast<std::string>(nb::str(dtype)) +
                                    ") holds missing values and has none itself; pass null_as_nan=True to read it as "
                                    "float");
      return pyany_to_column(s.attr("to_numpy")(nb::arg("dtype") = "float64", nb::arg("na_value") = NAN));
    }
    if (kind == "b") return pyany_to_column(s.attr("to_numpy")(nb::arg("dtype") = "bool"));
    // An unsigned column whose maximum exceeds the int64 maximum cannot be stored as int64. The
    // max() check is skipped for an empty series.
    if (kind == "u" && nb::len(s) > 0) {
      if (truthy(s.attr("max")().attr("__gt__")(nb::int_(std::numeric_limits<std::int64_t>::max()))))
        raise(PyExc_ValueError, "column " + core::quoted(name) + " holds an unsigned value beyond int64");
    }
    return pyany_to_column(s.attr("to_numpy")(nb::arg("dtype") = "int64"));
  }
  if (kind == "O" || kind == "U") {
    if (has_na) raise(PyExc_ValueError, "column " + core::quoted(name) + " (string) holds missing values");
    // Every element must be a str. A plain NumPy object column skipped the upfront missing-value
    // check, so a None in it is refused here with a TypeError instead.
    nb::object values = s.attr("tolist")();
    std::vector<std::string> out;
    out.reserve(nb::len(values));
    for (nb::handle v : values) {
      if (!PyUnicode_Check(v.ptr()))
        raise(PyExc_TypeError, "column " + core::quoted(name) + " holds a " + qualname_of(v) + "; only str objects are read");
      out.push_back(nb::cast<std::string>(v));
    }
    return Column::str(std::move(out));
  }
  // unsupported never returns, so this path needs no return value.
  unsupported(name, dtype);
}

// The labels of a 1-D int64 (or datetime64[ns]) array, copied once.
std::vector<std::int64_t> int64_labels(nb::handle arr) {
  nb::ndarray<nb::ro, nb::ndim<1>> a;
  // Viewing the array as int64 reinterprets datetime64[ns] bits as their nanosecond counts. The
  // cast passes false so nothing is converted, and the dtype is checked again afterwards.
  if (!nb::try_cast(arr.attr("view")("int64"), a, false) || a.dtype() != nb::dtype<std::int64_t>())
    raise(PyExc_TypeError, "cannot read the index labels as int64");
  const auto* p = static_cast<const std::int64_t*>(a.data());
  const std::size_t n = a.shape(0);
  // nanobind strides count elements, so a stride of 1 means contiguous memory that can be copied
  // in one step. Any other stride is gathered element by element.
  if (a.stride(0) == 1) return std::vector<std::int64_t>(p, p + n);
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = p[static_cast<std::int64_t>(i) * a.stride(0)];
  return out;
}

// Converts a pandas index into one of four kinds: datetime, range, integer, or string. A datetime
// index keeps its zone but has its labels stored as UTC nanoseconds.
Index pandas_index(nb::handle idx) {
  nb::object dtype = idx.attr("dtype");
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  const std::size_t n = nb::len(idx);
  if (kind == "M") {
    if (truthy(idx.attr("hasnans"))) raise(PyExc_ValueError, "the index holds NaT");
    core::Tz tz = core::Tz::utc();
    nb::object v = nb::borrow(idx);
    nb::object zone = idx.attr("tz");
    if (!zone.is_none()) {
      // The first label is the instant at which a fixed-offset zone is read. An empty index passes
      // None, for which fixed zones such as datetime.timezone still report their offset.
      tz = zone_from_tzinfo(zone, n ? nb::object(idx[0]) : nb::object(nb::none()));
      v = idx.attr("tz_convert")("UTC").attr("tz_localize")(nb::none());
    }
    return Index::datetime(int64_labels(v.attr("to_numpy")(nb::arg("dtype") = "datetime64[ns]")), tz);
  }
  // Only a RangeIndex of start 0 and step 1 becomes a range index. Any other RangeIndex has kind
  // "i" and is copied as integer labels.
  if (type_is(idx, "pandas", "RangeIndex") && nb::cast<std::int64_t>(idx.attr("start")) == 0 &&
      nb::cast<std::int64_t>(idx.attr("step")) == 1)
    return Index::range(n);
  if (kind == "i" || kind == "u") {
    return Index::integer(int64_labels(idx.attr("to_numpy")(nb::arg("dtype") = "int64")));
  }
  if (kind == "O") {
    std::vector<std::string> labels;
    for (nb::handle v : idx) {
      if (!PyUnicode_Check(v.ptr())) raise(PyExc_TypeError, "an object index must hold str labels, not " + qualname_of(v));
      labels.push_back(nb::cast<std::string>(v));
    }
    return Index::strings(std::move(labels));
  }
  raise(PyExc_TypeError, "cannot use an index of dtype " + nb::cast<std::string>(nb::str(dtype)) +
                             " (only datetime / int / string)");
}

}  // namespace

bool is_pandas_frame(nb::handle obj) { return type_is(obj, "pandas", "DataFrame"); }

// Columns are converted before the index, so a bad column is reported before a bad index.
core::DataFrame frame_from_pandas(nb::handle pdf, bool null_as_nan) {
  if (!is_pandas_frame(pdf))
    raise(PyExc_TypeError, "from_pandas expects a pandas DataFrame, not " + qualname_of(pdf));
  nb::object columns = pdf.attr("columns");
  if (nb::cast<int>(columns.attr("nlevels")) != 1) raise(PyExc_TypeError, "MultiIndex columns are not supported");
  std::vector<std::string> names;
  std::vector<Column> cols;
  // items() by position, so repeated labels each give their own column.
  for (nb::handle item : pdf.attr("items")()) {
    nb::object label = item[0], s = item[1];
    // Non-str labels are stringified; for example, the column label 0 becomes "0".
    std::string name = PyUnicode_Check(label.ptr()) ? nb::cast<std::string>(label) : nb::cast<std::string>(nb::str(label));
    cols.push_back(pandas_column(name, s, null_as_nan));
    names.push_back(std::move(name));
  }
  nb::object idx = pdf.attr("index");
  if (nb::cast<int>(idx.attr("nlevels")) != 1) raise(PyExc_TypeError, "a MultiIndex index is not supported");
  Index index = pandas_index(idx);
  // A frame of no columns has no rows either.
  DataFrame df = cols.empty() ? DataFrame() : unwrap(DataFrame::make(std::move(names), std::move(cols), std::move(index)));
  nb::object name = idx.attr("name");
  // The index name is also stringified, as column labels are.
  if (!name.is_none()) df.set_index_name(nb::cast<std::string>(nb::str(name)));
  return df;
}

void register_pandas_functions(nb::module_& m) {
  m.def(
      "from_pandas",
      [](nb::handle pdf, bool null_as_nan) { return PyDataFrame{frame_from_pandas(pdf, null_as_nan), std::nullopt}; },
      nb::arg("pdf").none(), nb::arg("null_as_nan") = false,
      "A DataFrame from a pandas DataFrame: float, int, bool, datetime64 (any unit; tz-aware read as UTC instants)\n"
      "and str columns; a DatetimeIndex (with its zone and name) or an int / str index becomes the index. Missing\n"
      "values of int and bool columns are refused unless null_as_nan=True (the column then reads as float).\n"
      "\n"
      "Raises TypeError when pdf is not a pandas DataFrame or holds a column of\n"
      "another dtype, ValueError for missing values refused as above.\n"
      "\n"
      ">>> import pandas as pd\n"
      ">>> pdf = pd.DataFrame({\"close\": [1.0, 2.0]}, index=pd.date_range(\"2024-01-02\", periods=2, tz=\"UTC\"))\n"
      ">>> df = kd.from_pandas(pdf)\n"
      ">>> df.shape, df.dtypes\n"
      "((2, 1), {'close': 'float64'})");
}

}  // namespace kadmo::py
