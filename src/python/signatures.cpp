// Signatures that inspect can read. nanobind's function objects carry their
// signature only as nanobind's own text, which inspect does not know, and
// they take no attributes. So every public function and method is wrapped in
// a thin forwarding object with a __text_signature__ derived from that text,
// and each constructible class gets a __signature__ from its __init__ (its
// __text_signature__ is the first line of its docstring, as for builtins). The wrapper forwards calls as they come (vectorcall,
// self in place for methods), so a call costs one more C call.

#include <nanobind/nanobind.h>

#include <cstdlib>
#include <structmember.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects.hpp"

namespace kadmo::py {

namespace {

struct Signed {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* func;
  PyObject* text_signature;
};

Signed* as_signed(PyObject* o) { return reinterpret_cast<Signed*>(o); }

PyObject* signed_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  PyObject* f = as_signed(self)->func;
  if (!f) {
    PyErr_SetString(PyExc_RuntimeError, "the function was cleared");
    return nullptr;
  }
  return PyObject_Vectorcall(f, args, nargsf, kwnames);
}

// Methods bind to an instance like Python functions; plain functions (module
// functions, static methods) never bind.
PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
  if (!obj) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}
PyObject* function_get(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

bool is_name(PyObject* name, const char* text) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

PyObject* signed_getattro(PyObject* self, PyObject* name) {
  Signed* s = as_signed(self);
  if (is_name(name, "__text_signature__")) return Py_NewRef(s->text_signature);
  if (s->func && (is_name(name, "__doc__") || is_name(name, "__name__") || is_name(name, "__qualname__") ||
                  is_name(name, "__module__")))
    return PyObject_GetAttr(s->func, name);
  PyObject* r = PyObject_GenericGetAttr(self, name);
  if (r || !s->func || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
  PyErr_Clear();
  return PyObject_GetAttr(s->func, name);
}

PyObject* signed_repr(PyObject* self) {
  Signed* s = as_signed(self);
  if (!s->func) return PyUnicode_FromString("<kadmo_rs function>");
  nb::object q = nb::steal(PyObject_GetAttrString(s->func, "__qualname__"));
  if (!q.is_valid()) return nullptr;
  return PyUnicode_FromFormat("<kadmo_rs function %U>", q.ptr());
}

int signed_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_signed(self)->func);
  Py_VISIT(as_signed(self)->text_signature);
  return 0;
}

int signed_clear(PyObject* self) {
  Py_CLEAR(as_signed(self)->func);
  Py_CLEAR(as_signed(self)->text_signature);
  return 0;
}

void signed_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  signed_clear(self);
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyMemberDef signed_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(Signed, vectorcall)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// A __doc__ on the type, so that help() and pydoc, which read the
// docstring past any __getattr__ (object.__getattribute__), find the
// wrapped function's.
PyObject* signed_doc(PyObject* self, void*) {
  Signed* s = as_signed(self);
  if (!s->func) Py_RETURN_NONE;
  return PyObject_GetAttrString(s->func, "__doc__");
}

PyGetSetDef signed_getset[] = {
    {"__doc__", signed_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* make_type(const char* name, bool method) {
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(signed_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(signed_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(signed_clear)},
      {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
      {Py_tp_descr_get, reinterpret_cast<void*>(method ? method_get : function_get)},
      {Py_tp_getattro, reinterpret_cast<void*>(signed_getattro)},
      {Py_tp_repr, reinterpret_cast<void*>(signed_repr)},
      {Py_tp_members, signed_members},
      {Py_tp_getset, signed_getset},
      {0, nullptr},
  };
  // The method flag lets the interpreter call an unbound method with self
  // in place instead of building a bound method first.
  unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (method) flags |= Py_TPFLAGS_METHOD_DESCRIPTOR;
  PyType_Spec spec = {name, static_cast<int>(sizeof(Signed)), 0, static_cast<unsigned int>(flags), slots};
  PyObject* t = PyType_FromSpec(&spec);
  if (!t) throw nb::python_error();
  return reinterpret_cast<PyTypeObject*>(t);
}

struct Param {
  std::string name;                 // with its * or ** prefix; "*" and "/" markers as they are
  std::optional<nb::object> value;  // the default, when there is one
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The parameters of nanobind's signature text "def f(a: T, b: U = \0) -> R",
// defaults taken from its defaults tuple. None when the function has
// overloads or the text is not of that form.
std::optional<std::vector<Param>> parameters_of(nb::handle func) {
  nb::object sigs = nb::steal(PyObject_GetAttrString(func.ptr(), "__nb_signature__"));
  if (!sigs.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyTuple_Check(sigs.ptr()) || PyTuple_GET_SIZE(sigs.ptr()) != 1) return std::nullopt;
  nb::handle entry = PyTuple_GET_ITEM(sigs.ptr(), 0);
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(entry.ptr(), 0), &len);
  if (!text) throw nb::python_error();
  nb::handle defaults = PyTuple_GET_ITEM(entry.ptr(), 2);
  const std::string_view sig(text, static_cast<std::size_t>(len));
  std::size_t open = sig.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = open + 1, close = std::string_view::npos;
  for (std::size_t i = open + 1; i < sig.size() && close == std::string_view::npos; ++i) {
    const char c = sig[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ']' || c == '}') || (c == ')' && depth > 0)) --depth;
    else if (c == ')') close = i;
    if ((c == ',' && depth == 0) || close == i) {
      if (auto item = trim(sig.substr(start, i - start)); !item.empty()) items.push_back(item);
      start = i + 1;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<Param> out;
  for (std::string_view item : items) {
    Param p;
    const std::size_t end = item.find_first_of(":=");
    p.name = std::string(trim(item.substr(0, end)));
    if (const std::size_t eq = item.find(" = "); eq != std::string_view::npos) {
      std::string_view d = trim(item.substr(eq + 3));
      if (d.size() < 2 || d[0] != '\\' || !PyTuple_Check(defaults.ptr())) return std::nullopt;
      const long k = std::strtol(std::string(d.substr(1)).c_str(), nullptr, 10);
      if (k < 0 || k >= PyTuple_GET_SIZE(defaults.ptr())) return std::nullopt;
      p.value = nb::borrow(PyTuple_GET_ITEM(defaults.ptr(), k));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// "($self, a, b=None)": the form CPython's builtins carry.
std::string text_of(const std::vector<Param>& params, bool method, bool drop_self) {
  std::string t = "(";
  bool first = true;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const bool self = i == 0 && params[i].name == "self";
    if (self && drop_self) continue;
    if (!first) t += ", ";
    first = false;
    if (self && method) t += '$';
    t += params[i].name;
    if (params[i].value) {
      nb::object r = nb::steal(PyObject_Repr(params[i].value->ptr()));
      if (!r.is_valid()) throw nb::python_error();
      t += '=';
      t += PyUnicode_AsUTF8(r.ptr());
    }
  }
  return t + ")";
}

bool has_type_name(nb::handle o, const char* name) { return std::strcmp(Py_TYPE(o.ptr())->tp_name, name) == 0; }

struct Types {
  PyTypeObject* method = nullptr;
  PyTypeObject* function = nullptr;
};

Types& types() {
  static Types t;
  return t;
}

// The wrapped callable, or nothing when nanobind's text does not give one.
std::optional<nb::object> wrap(nb::handle func, bool method) {
  auto params = parameters_of(func);
  if (!params) return std::nullopt;
  PyTypeObject* tp = method ? types().method : types().function;
  Signed* s = PyObject_GC_New(Signed, tp);
  if (!s) throw nb::python_error();
  s->vectorcall = signed_vectorcall;
  s->func = Py_NewRef(func.ptr());
  s->text_signature = nullptr;
  nb::object out = nb::steal(reinterpret_cast<PyObject*>(s));
  nb::str text(text_of(*params, method, false).c_str());
  s->text_signature = text.release().ptr();
  PyObject_GC_Track(out.ptr());
  return out;
}

bool is_public(const std::string& name) { return !name.empty() && name[0] != '_'; }

// A class's own public functions and methods, and its constructor's
// signature on the class itself.
void sign_class(nb::handle cls, nb::module_& inspect) {
  nb::dict own = nb::borrow<nb::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
  std::vector<std::pair<std::string, nb::object>> items;
  for (auto [k, v] : own) items.emplace_back(nb::cast<std::string>(k), nb::borrow(v));
  for (auto& [name, v] : items) {
    if (name == "__init__" && has_type_name(v, "nanobind.nb_method")) {
      auto params = parameters_of(v);
      if (!params) continue;
      // The class's __text_signature__ comes from its docstring's first
      // line; inspect looks at __init__ first, so the signature goes on
      // the class as well.
      nb::list ps;
      nb::object kind = inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD");
      for (std::size_t i = 1; i < params->size(); ++i) {
        const Param& p = (*params)[i];
        if (p.value) ps.append(inspect.attr("Parameter")(p.name.c_str(), kind, nb::arg("default") = *p.value));
        else ps.append(inspect.attr("Parameter")(p.name.c_str(), kind));
      }
      cls.attr("__signature__") = inspect.attr("Signature")(ps);
      continue;
    }
    if (!is_public(name)) continue;
    const bool method = has_type_name(v, "nanobind.nb_method");
    if (!method && !has_type_name(v, "nanobind.nb_func")) continue;
    if (auto w = wrap(v, method)) cls.attr(name.c_str()) = *w;
  }
}

}  // namespace

void add_signatures(nb::module_& m) {
  // The stub generator reads nanobind's own function objects.
  if (const char* v = std::getenv("KADMO_STUBGEN"); v && *v == '1') return;
  types().method = make_type("kadmo_rs.method", true);
  types().function = make_type("kadmo_rs.function", false);
  nb::module_ inspect = nb::module_::import_("inspect");
  nb::dict d = nb::borrow<nb::dict>(PyModule_GetDict(m.ptr()));
  std::vector<std::pair<std::string, nb::object>> items;
  for (auto [k, v] : d) items.emplace_back(nb::cast<std::string>(k), nb::borrow(v));
  for (auto& [name, v] : items) {
    if (!is_public(name)) continue;
    if (has_type_name(v, "nanobind.nb_func")) {
      if (auto w = wrap(v, false)) m.attr(name.c_str()) = *w;
    } else if (PyType_Check(v.ptr()) && nb::type_check(v)) {
      sign_class(v, inspect);
    }
  }
}

}  // namespace kadmo::py
