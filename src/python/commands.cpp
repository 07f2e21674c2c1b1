// kd.commands() and kd.describe(): the command registry as Python data and
// as text. Both walk the registry rows; nothing here lists a command.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "errors.hpp"
#include "kadmo/directive/exec.hpp"
#include "kadmo/directive/registry.hpp"
#include "kadmo/directive/spec.hpp"
#include "display.hpp"

namespace kadmo::py {

namespace {

namespace dir = kadmo::directive;
using SV = std::string_view;

// One row of the listing for each (command, sub-command) pair. `row` is compared by address with
// the pointer that `find_command` returns in `describe_name`, so it must point at the registry's
// own row and not at a copy.
struct Entry {
  SV command;
  std::optional<SV> sub;
  dir::CommandSpec spec;
  const dir::CommandRow* row;
  std::vector<std::string> aliases;
  // A formula over the argument names, taken from `lookback_text`. It is shown verbatim both in
  // the dict and in the describe text.
  std::string lookback;
  bool resumable = false;
  // This stays `Defaults` when the spec has no eval hook (see `make_entry`).
  dir::SeriesRule series_rule = dir::SeriesRule::Defaults;
};

// Joins a command and its sub-command with a dot: ("boll", "upper") gives "boll.upper", and a
// missing sub gives plain "boll".
std::string full_name(SV command, std::optional<SV> sub) {
  std::string s(command);
  if (sub) (s += '.') += *sub;
  return s;
}

// Dereferences the `command_spec` result unchecked, so each pair walked by `entries()` must have a
// spec. Aliases come from two sources: this row's sub-command aliases whose canonical sub equals
// `sub`, written as command.written; and the command-name aliases of this row, written as
// written.sub.
Entry make_entry(const dir::CommandRow& row, std::optional<SV> sub) {
  Entry e{row.name, sub, *dir::command_spec(row.name, sub), &row, {}, dir::lookback_text(row, sub)};
  for (const dir::Alias& a : row.aliases)
    if (a.canonical == sub) e.aliases.push_back(full_name(row.name, a.written));
  for (const dir::NameAlias& a : dir::command_name_aliases())
    if (a.name == row.name) e.aliases.push_back(full_name(a.written, sub));
  // Resumable only when the spec carries a variant and that variant's `resume` is set.
  e.resumable = e.spec.variant && e.spec.variant->resume;
  if (const dir::EvalHook* h = dir::eval_hook(e.spec)) e.series_rule = h->series;
  return e;
}

// Every (command, sub-command) pair in registry order; candlestick patterns
// follow the rows of the command that takes them.
const std::vector<Entry>& entries() {
  // Built once, on first call, as a function-local static. Later calls return the same vector, so
  // callers may keep references and pointers into it.
  static const std::vector<Entry> all = [] {
    std::vector<Entry> out;
    for (const dir::CommandRow& row : dir::command_rows()) {
      for (const dir::Variant& v : row.variants) out.push_back(make_entry(row, v.sub));
      // Rows flagged `pattern_subs` get one extra entry per candlestick pattern, named by the
      // pattern and placed after the row's own variants.
      if (row.pattern_subs)
        for (const dir::CandlePatternInfo& p : dir::candle_patterns()) out.push_back(make_entry(row, p.name));
    }
    return out;
  }();
  return all;
}

// The trailing "?" is only reached for a value outside the listed enumerators.
SV kind_name(dir::ArgKind k) {
  switch (k) {
    case dir::ArgKind::Required: return "required";
    case dir::ArgKind::Usize: return "usize";
    case dir::ArgKind::F64: return "f64";
    case dir::ArgKind::I64: return "i64";
    case dir::ArgKind::Text: return "text";
  }
  return "?";
}

SV window_name(dir::Window w) {
  switch (w) {
    case dir::Window::Finite: return "finite";
    case dir::Window::Recursive: return "recursive";
    // Unlike the other names, this one is a phrase, because it is printed as-is on the describe
    // "window:" line.
    case dir::Window::FiniteIfMaTypesFinite: return "finite when every ma_type is sma, wma or trima";
    case dir::Window::Positions: return "positions";
  }
  return "?";
}

// Series slots: the defaults, then a slot that must be given (None).
std::vector<std::optional<SV>> series_slots(const Entry& e) {
  // Starts from the default columns. `PlusRequired` then appends one slot to be given, so defaults
  // [close] become [close, None]. `Bool` replaces everything with a single slot to be given.
  std::vector<std::optional<SV>> out(e.spec.series.begin(), e.spec.series.end());
  if (e.series_rule == dir::SeriesRule::PlusRequired) out.emplace_back(std::nullopt);
  if (e.series_rule == dir::SeriesRule::Bool) out.assign(1, std::nullopt);
  return out;
}

// A directive that runs on an OHLCV frame: every argument written out, a
// plausible value for the required ones, and the series that must be given.
std::string example(const Entry& e) {
  // The first argument follows ':' and the rest follow ','. Defaults are written as their text;
  // required ones get "bullish" when named "side", else "14". For ma (period required, ma_type
  // default 0) this gives "ma:14,0". `PlusRequired` appends "@close,open" and `Bool` appends
  // "@(close>open)"; a command with no arguments stays bare.
  std::string s = full_name(e.command, e.sub);
  for (std::size_t i = 0; i < e.spec.args.size(); ++i) {
    const dir::ArgSpec& a = e.spec.args[i];
    s += i ? "," : ":";
    if (a.has_default()) s += a.text;
    else s += a.name == "side" ? "bullish" : "14";
  }
  if (e.series_rule == dir::SeriesRule::PlusRequired) s += "@close,open";
  if (e.series_rule == dir::SeriesRule::Bool) s += "@(close>open)";
  return s;
}

// Required arguments map to None, which is how the dict marks an argument with no default.
nb::object default_value(const dir::ArgSpec& a) {
  switch (a.kind) {
    case dir::ArgKind::Required: return nb::none();
    case dir::ArgKind::Usize: return nb::int_(a.u);
    case dir::ArgKind::F64: return nb::float_(a.f);
    case dir::ArgKind::I64: return nb::int_(a.i);
    case dir::ArgKind::Text: return nb::str(a.text.data(), a.text.size());
  }
  return nb::none();
}

nb::str pystr(SV s) { return nb::str(s.data(), s.size()); }

// Keys follow the `commands()` docstring. `finite_window` is true only for `Window::Finite`, so
// `FiniteIfMaTypesFinite` reports false here even though `window` names its condition.
nb::dict entry_dict(const Entry& e) {
  nb::dict d;
  d["name"] = nb::str(full_name(e.command, e.sub).c_str());
  d["command"] = pystr(e.command);
  d["sub"] = e.sub ? nb::object(pystr(*e.sub)) : nb::none();
  nb::list aliases;
  for (const auto& a : e.aliases) aliases.append(nb::str(a.c_str()));
  d["aliases"] = aliases;
  nb::list args;
  for (const dir::ArgSpec& a : e.spec.args) {
    nb::dict ad;
    ad["name"] = pystr(a.name);
    ad["kind"] = pystr(kind_name(a.kind));
    ad["default"] = default_value(a);
    args.append(ad);
  }
  d["args"] = args;
  nb::list series;
  for (const auto& s : series_slots(e)) series.append(s ? nb::object(pystr(*s)) : nb::none());
  d["series"] = series;
  // Only the `Bool` series rule reports "bool"; every other rule reports "float".
  d["series_kind"] = e.series_rule == dir::SeriesRule::Bool ? "bool" : "float";
  d["result"] = e.spec.result == dir::ResultKind::Bool ? "bool" : "float";
  d["lookback"] = nb::str(e.lookback.c_str());
  d["resumable"] = e.resumable;
  d["window"] = pystr(window_name(e.row->window));
  d["finite_window"] = e.row->window == dir::Window::Finite;
  d["pattern"] = e.spec.pattern != nullptr;
  d["example"] = nb::str(example(e).c_str());
  return d;
}

// One block per entry, always ending in a newline so blocks can be concatenated. Arguments with a
// default print as name=text and required ones as "name (required)". Empty argument or series
// lists print "none".
std::string describe_text(const Entry& e) {
  std::string t = full_name(e.command, e.sub) + "\n  arguments: ";
  if (e.spec.args.empty()) t += "none";
  for (std::size_t i = 0; i < e.spec.args.size(); ++i) {
    const dir::ArgSpec& a = e.spec.args[i];
    if (i) t += ", ";
    t += a.name;
    t += a.has_default() ? "=" + std::string(a.text) : " (required)";
  }
  t += "\n  series: ";
  const auto slots = series_slots(e);
  if (slots.empty()) t += "none";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) t += ", ";
    t += slots[i] ? std::string(*slots[i])
                  : std::string(e.series_rule == dir::SeriesRule::Bool ? "<bool series, required>"
                                                                       : "<series, required>");
  }
  t += "\n  result: ";
  t += e.spec.result == dir::ResultKind::Bool ? "bool" : "float";
  t += "\n  lookback: " + e.lookback;
  t += "\n  window: ";
  t += window_name(e.row->window);
  // The resume note goes on the same line as the window, after a semicolon.
  t += e.resumable ? "; resumes from saved state" : "";
  if (!e.aliases.empty()) {
    t += "\n  also written: ";
    for (std::size_t i = 0; i < e.aliases.size(); ++i) t += (i ? ", " : "") + e.aliases[i];
  }
  t += "\n  example: df[\"" + example(e) + "\"]\n";
  return t;
}

// What kd.describe accepts: a command with or without a sub-command, in any
// of their written forms; a bare command shows all of its sub-commands but
// lists candlestick patterns by name only.
std::string describe_name(const std::string& text) {
  std::string lower;
  // Only ASCII capitals are lowered, and only the lowered copy is used for the command name.
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const std::size_t dot = lower.find('.');
  // With no dot, `find` returns npos and `substr` keeps the whole text as the name.
  std::string name = lower.substr(0, dot);
  // Written command-name aliases are mapped to the registry name before the lookup.
  for (const dir::NameAlias& a : dir::command_name_aliases())
    if (name == a.written) name = a.name;
  const dir::CommandRow* row = dir::find_command(name);
  if (!row) raise(PyExc_KeyError, "unknown command \"" + text + "\"; kd.commands() lists them all");
  std::string out;
  if (dot != std::string::npos) {
    // Sub-commands are case-sensitive: take them as written.
    const std::string written = text.substr(dot + 1);
    // `canon_sub` maps a written sub-command form to its canonical one. The loop then matches the
    // optional exactly, so a sub-command the row lacks falls through to the KeyError.
    const auto sub = dir::canon_sub(row->name, SV(written));
    for (const Entry& e : entries())
      if (e.row == row && e.sub == sub) return describe_text(e);
    raise(PyExc_KeyError, "\"" + std::string(row->name) + "\" has no sub-command \"" + written + "\"");
  }
  std::string patterns;
  for (const Entry& e : entries()) {
    if (e.row != row) continue;
    // Pattern entries are only listed by name here; `*e.sub` holds because each pattern entry is
    // made with the pattern's name as its sub.
    if (e.spec.pattern) patterns += (patterns.empty() ? "" : ", ") + std::string(*e.sub);
    else out += describe_text(e);
  }
  // The pattern names go on one final line after the full blocks of the command's ordinary
  // sub-commands.
  if (!patterns.empty()) out += std::string(row->name) + ".<pattern> for each candlestick pattern: " + patterns + "\n";
  return out;
}

}  // namespace

// `commands()` builds fresh dicts on each call from the cached entries, so callers may mutate the
// result freely.
void register_command_functions(nb::module_& m) {
  m.def(
      "commands",
      [] {
        nb::list l;
        for (const Entry& e : entries()) l.append(entry_dict(e));
        return l;
      },
      "Every command and sub-command of the directive language as a list of dicts: name, command, sub,\n"
      "aliases, args (name, kind, default), series (default input columns; None where one must be given),\n"
      "series_kind, result ('float' or 'bool'), pattern (a candlestick pattern of style), lookback (a formula over the argument names; MA(p, t) is\n"
      "the warm-up of a moving average of type t), resumable, window, finite_window and an example.\n\n"
      ">>> [c['example'] for c in kd.commands() if c['command'] == 'boll']\n"
      "['boll:20', 'boll.upper:20,2', 'boll.lower:20,2']");
  m.def(
      "describe",
      [](const std::string& name) { nb::print(nb::str(describe_name(name).c_str()), nb::str("")); },
      nb::arg("name"),
      "Print the registry entry of one command (all its sub-commands) or of one command.sub: arguments\n"
      "with defaults, input series, result kind, lookback, window and an example. KeyError for an unknown\n"
      "name.\n\n>>> kd.describe('ma')\n"
      "ma\n"
      "  arguments: period (required), ma_type=0\n"
      "  series: close\n"
      "  result: float\n"
      "  lookback: MA(period, ma_type)\n"
      "  window: finite when every ma_type is sma, wma or trima\n"
      "  example: df[\"ma:14,0\"]\n"
      "<BLANKLINE>");
}

}  // namespace kadmo::py
