#pragma once
// Conversions between core values and Python objects.

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <memory>
#include <string_view>
#include <vector>

#include "kadmo/core/column.hpp"
#include "kadmo/core/index.hpp"

namespace kadmo::py {

namespace nb = nanobind;

nb::module_ numpy();

// Whether reading the object runs no Python code: an exact int, float, bool,
// str or None.
bool inert_scalar(PyObject* o);

// Whether o is a NumPy array; false (without importing NumPy) while NumPy
// has not been imported, since nothing can be an array then.
bool is_ndarray(nb::handle o);

// The items of a sequence, safe to walk while converting them even when the
// conversion runs Python code (__index__, __float__) that changes the
// sequence: a tuple owning the items (the object itself when it is a tuple),
// or, for a list of inert scalars, whose walk runs no Python code, the list
// in place. Not valid (error cleared) when the object cannot be iterated.
struct SequenceItems {
  nb::object owner;
  PyObject* const* data = nullptr;
  Py_ssize_t size = 0;
  bool valid() const { return owner.is_valid(); }
};
SequenceItems sequence_items(nb::handle obj);

// Python data for one column: datetime arrays, 1-D float64/int64/bool arrays,
// lists of bools, ints, floats or strs, or a Series (its dtype kept).
// Raises TypeError otherwise.
core::Column pyany_to_column(nb::handle obj);

nb::object column_to_numpy(const core::Column& c);
nb::object index_to_numpy(const core::Index& idx);
nb::object scalar_to_py(const core::Column& c, std::size_t pos);
nb::object datetime64_scalar(std::int64_t ns);

// A keepalive for borrowed memory: holds a reference to obj and gives it back
// with the last holder, taking the interpreter lock to do so (and leaving it
// alone once the interpreter is finalizing on another thread, or gone).
std::shared_ptr<const void> py_keepalive(nb::handle obj);

// Runs fn(p) holding the interpreter lock, for what releases foreign memory
// from whichever thread drops its last user; skipped (the memory left to the
// process exit) when the interpreter is gone or finalizing on another thread.
void release_with_gil(void (*fn)(void*), void* p) noexcept;

// The data of a NumPy array may be borrowed when nothing can write it while we
// hold it: the array and every array it is a view of are read-only, and the
// memory belongs to an immutable owner (bytes, an Arrow buffer, or a read-only
// array that owns its data). A read-only view of a writable array (what
// pandas hands out of its blocks) does not qualify: its owner may still write.
bool immutable_array(nb::handle arr);

// A freshly owned 1-D NumPy array over a moved-in vector or buffer (no copy;
// borrowed values are copied first, the array being writable).
template <class T>
nb::object vec_to_numpy(std::vector<T>&& v) {
  auto* holder = new std::vector<T>(std::move(v));
  nb::capsule owner(holder, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  std::size_t shape[1] = {holder->size()};
  return nb::cast(nb::ndarray<nb::numpy, T, nb::ndim<1>>(holder->data(), 1, shape, owner));
}
template <class T>
nb::object vec_to_numpy(core::Buffer<T>&& v) {
  auto* holder = new core::Buffer<T>(std::move(v));
  holder->make_owned();
  nb::capsule owner(holder, [](void* p) noexcept { delete static_cast<core::Buffer<T>*>(p); });
  std::size_t shape[1] = {holder->size()};
  return nb::cast(nb::ndarray<nb::numpy, T, nb::ndim<1>>(holder->data(), 1, shape, owner));
}
nb::object bool_vec_to_numpy(std::vector<std::uint8_t>&& v);
nb::object bool_vec_to_numpy(core::Buffer<std::uint8_t>&& v);

core::DType parse_dtype(std::string_view name);

// A Python label against an index (string labels only for a string index,
// points in time otherwise, in the index zone for a datetime index).
core::Label parse_label(nb::handle obj, const core::Index& idx);
nb::object label_to_py(const core::Index& idx, std::size_t pos);
// A Timestamp, text in the zone, or an integer of epoch nanoseconds.
std::int64_t parse_ts_in_tz(nb::handle obj, const core::Tz& tz);

// Raises the stale-columns ValueError of bulk and positional reads.
void stale_guard(bool stale);

// Whether obj's type comes from `library` (its __module__ starts with it).
bool type_from_library(nb::handle obj, const char* library);

}  // namespace kadmo::py
