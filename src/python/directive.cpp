/*
 * Exposes two directive helpers to Python, both built on parse_or_raise and neither evaluating
 * anything. One returns the canonical text of the parsed directive, the other the lookback
 * computed from its parsed node.
 */
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "errors.hpp"
#include "kadmo/directive/lookback.hpp"
#include "kadmo/directive/parser.hpp"
#include "objects.hpp"

namespace kadmo::py {

namespace {

// Parse failures become DirectiveSyntaxError through syntax_err. The parsed result is returned as
// a shared pointer, so callers can keep the tree.
std::shared_ptr<const directive::ParsedDirective> parse_or_raise(nb::handle text) {
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
  nb::object bytes;
  if (!s) {
    // Lone surrogates: parse their raw bytes so the parser reports where.
    PyErr_Clear();
    // bytes keeps the encoded copy alive until the parse below has finished reading s.
    bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    s = PyBytes_AS_STRING(bytes.ptr());
    len = PyBytes_GET_SIZE(bytes.ptr());
  }
  auto r = directive::parse_shared(std::string_view(s, static_cast<std::size_t>(len)));
  if (!r) syntax_err(r.error());
  return std::move(*r);
}

}  // namespace

void register_directive_functions(nb::module_& m) {
  m.def(
      "directive_stringify",
      [](nb::str directive) {
        // The canonical text comes from the parse alone, so an unknown command still yields a
        // result.
        auto p = parse_or_raise(directive);
        return utf8_str(p->canonical);
      },
      nb::arg("directive"),
      "The canonical text of a directive: the column name its result is cached under.\n"
      "\n"
      "Only parses: names are lower-cased, defaults dropped and spacing normalised;\n"
      "commands are not looked up. Raises DirectiveSyntaxError when the text does\n"
      "not parse.\n"
      "\n"
      ">>> kd.directive_stringify(\"MA:20\")\n"
      "'ma:20'\n"
      ">>> kd.directive_stringify(\"boll.upper:20\")\n"
      "'boll.upper'");
  m.def(
      "directive_lookback",
      [](nb::str directive) { return directive::lookback(parse_or_raise(directive)->node); }, nb::arg("directive"),
      "The number of leading rows a directive needs before its first value (nothing is evaluated).\n"
      "\n"
      "For an expression, the largest lookback of its parts.\n"
      "Raises DirectiveSyntaxError when the text does not parse; commands are\n"
      "not checked (an unknown one counts 0).\n"
      "\n"
      ">>> kd.directive_lookback(\"ma:20\"), kd.directive_lookback(\"ma:20 > ma:50\")\n"
      "(19, 49)");
}

}  // namespace kadmo::py
