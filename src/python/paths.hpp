#pragma once
// File-system path arguments: str or any os.PathLike, as the os module
// reads them (os.fspath); bytes paths are not taken.

#include <nanobind/nanobind.h>

#include <string>

namespace kadmo::py {

struct PathArg {
  std::string value;
};

}  // namespace kadmo::py

namespace nanobind::detail {

template <>
struct type_caster<kadmo::py::PathArg> {
  NB_TYPE_CASTER(kadmo::py::PathArg, const_name("str | os.PathLike[str]"))

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    PyObject* p = PyOS_FSPath(src.ptr());
    if (!p) {
      PyErr_Clear();
      return false;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_Check(p) ? PyUnicode_AsUTF8AndSize(p, &n) : nullptr;
    if (!s) PyErr_Clear();
    else value.value.assign(s, static_cast<std::size_t>(n));
    Py_DECREF(p);
    return s != nullptr;
  }

  static handle from_cpp(const kadmo::py::PathArg& v, rv_policy, cleanup_list*) noexcept {
    return PyUnicode_FromStringAndSize(v.value.data(), static_cast<Py_ssize_t>(v.value.size()));
  }
};

}  // namespace nanobind::detail
