/*
 * Creates the three directive exception types once, keeps their pointers in a function-local
 * static, and turns core KadmoError values into Python exceptions according to their error kind.
 * register_exceptions must run before value_err or syntax_err raise anything, because those read
 * the stored type pointers. Every raising helper sets a Python error and then throws
 * nb::python_error, so nanobind hands the exception back to Python. Messages go through utf8_str,
 * so text holding stray bytes still becomes a str.
 */
#include "errors.hpp"

namespace kadmo::py {

using core::ErrorKind;
using core::KadmoError;

Exceptions& exceptions() {
  static Exceptions e;
  return e;
}

void register_exceptions(nb::module_& m) {
  auto& e = exceptions();
  // Each type is created with its docstring and base class and bound on the module under its short
  // name. The returned pointer is kept so that later types can derive from it.
  auto make = [&](const char* qual, const char* short_name, const char* doc, PyObject* base) {
    PyObject* t = PyErr_NewExceptionWithDoc(qual, doc, base, nullptr);
    if (!t) throw std::runtime_error("Failed to initialize new exception type.");
    m.attr(short_name) = nb::handle(t);
    return t;
  };
  e.directive_error = make("kadmo_rs.DirectiveError", "DirectiveError",
           "Base class for kadmo directive errors.\n"
           "\n"
           "A ValueError, so code that catches ValueError also catches it. Raised by\n"
           "df[directive], exec, fulfill and the functions that read directive text.\n"
           "\n"
           ">>> df = kd.DataFrame({\"close\": [1.0, 2.0]})\n"
           ">>> try:\n"
           "...     df[\"zzz:3\"]\n"
           "... except kd.DirectiveError as e:\n"
           "...     print(type(e).__name__, e)\n"
           "DirectiveValueError unknown command \"zzz\"",
           PyExc_ValueError);
  // Derives from directive_error, so catching DirectiveError also catches this type. This only
  // works because the base pointer was stored by the call above, which therefore has to come
  // first.
  e.directive_syntax_error =
      make("kadmo_rs.DirectiveSyntaxError", "DirectiveSyntaxError",
           "A directive string could not be parsed (with line / column).\n"
           "\n"
           ">>> kd.directive_stringify(\"ma:20 >\")\n"
           "Traceback (most recent call last):\n"
           "...\n"
           "kadmo_rs.DirectiveSyntaxError: unexpected end of directive (line 1, column 8)",
           e.directive_error);
  e.directive_value_error =
      make("kadmo_rs.DirectiveValueError", "DirectiveValueError",
           "A directive has an unknown command / sub-command or an invalid argument.\n"
           "\n"
           ">>> kd.DataFrame({\"close\": [1.0, 2.0]})[\"ma\"]\n"
           "Traceback (most recent call last):\n"
           "...\n"
           "kadmo_rs.DirectiveValueError: missing required argument #0",
           e.directive_error);
}

nb::str utf8_str(std::string_view s) {
  // Text from users may carry lone surrogates (as their UTF-8 bytes); give
  // them back as they came, and never fail on stray bytes.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  // surrogatepass still fails on bytes that are not UTF-8 of any form. The error is cleared and
  // backslashreplace writes each such byte as an escape instead.
  if (!o) {
    PyErr_Clear();
    o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "backslashreplace");
  }
  if (!o) throw nb::python_error();
  return nb::steal<nb::str>(o);
}

// The message becomes the exception's only argument. The throw unwinds the C++ frames while the
// Python error stays set.
void raise(PyObject* type, const std::string& msg) {
  nb::str text = utf8_str(msg);
  PyErr_SetObject(type, text.ptr());
  throw nb::python_error();
}

bool signal_pending() {
  // Takes the interpreter lock itself, so it serves with the lock released
  // or held; a handler's exception (KeyboardInterrupt) stays set.
  nb::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

// Only valid with the interpreter lock held; it skips the acquire that signal_pending pays for.
bool signal_pending_held() { return PyErr_CheckSignals() != 0; }

namespace {
std::string not_found(const KadmoError& e) { return "column \"" + e.message + "\" not found"; }
}  // namespace

// For ColumnNotFound the message holds only the column name, which not_found wraps into the
// KeyError text.
void pyerr(const KadmoError& e) {
  // An interrupted call already holds its KeyboardInterrupt.
  if (PyErr_Occurred()) throw nb::python_error();
  switch (e.kind) {
    case ErrorKind::ColumnNotFound: raise(PyExc_KeyError, not_found(e));
    case ErrorKind::DType: raise(PyExc_TypeError, e.message);
    default: raise(PyExc_ValueError, e.message);
  }
}

// Unlike pyerr, a missing column and a Value error both become DirectiveValueError rather than
// KeyError or ValueError. Dtype errors stay TypeError.
void value_err(const KadmoError& e) {
  // An interrupted call already holds its KeyboardInterrupt.
  if (PyErr_Occurred()) throw nb::python_error();
  switch (e.kind) {
    case ErrorKind::ColumnNotFound: raise(exceptions().directive_value_error, not_found(e));
    case ErrorKind::DType: raise(PyExc_TypeError, e.message);
    case ErrorKind::Value: raise(exceptions().directive_value_error, e.message);
    default: raise(PyExc_ValueError, e.message);
  }
}

// Every kind maps to DirectiveSyntaxError. Kinds other than ColumnNotFound and Value use e.text()
// instead of the bare message.
void syntax_err(const KadmoError& e) {
  // An interrupted call already holds its KeyboardInterrupt.
  if (PyErr_Occurred()) throw nb::python_error();
  PyObject* t = exceptions().directive_syntax_error;
  switch (e.kind) {
    case ErrorKind::ColumnNotFound: raise(t, not_found(e));
    case ErrorKind::Value: raise(t, e.message);
    default: raise(t, e.text());
  }
}

}  // namespace kadmo::py
