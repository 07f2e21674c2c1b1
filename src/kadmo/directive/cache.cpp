#include "kadmo/directive/cache.hpp"
#include "kadmo/directive/interrupt.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kadmo/compute/kernels.hpp"
#include "kadmo/directive/exec.hpp"
#include "kadmo/directive/exec_resume.hpp"
#include "kadmo/directive/lookback.hpp"
#include "kadmo/directive/parser.hpp"
#include "kadmo/directive/spec.hpp"

namespace kadmo::directive {

using core::Column;
using core::DataFrame;
using core::KadmoError;

namespace {

std::unexpected<CacheError> syntax(KadmoError e) { return std::unexpected(CacheError{CacheError::Stage::Syntax, std::move(e)}); }
std::unexpected<CacheError> eval(KadmoError e) { return std::unexpected(CacheError{CacheError::Stage::Eval, std::move(e)}); }

// Recursion guard for refreshes that refresh what they read.
constexpr int kMaxRefreshDepth = 64;

CacheResult<void> refresh_one(DataFrame& frame, const std::string& name, int depth);

// Names of columns a tree reads: identifiers and the default input columns of
// its commands.
void collect_names(const Node& node, std::vector<std::string_view>& out) {
  if (auto x = node.as<Ident>()) {
    if (!x->name.empty()) out.push_back(x->name);
    return;
  }
  if (auto x = node.as<Unary>()) return collect_names(*x->operand, out);
  if (auto x = node.as<Binary>()) {
    collect_names(*x->left, out);
    collect_names(*x->right, out);
    return;
  }
  auto c = node.as<Command>();
  if (!c) return;
  std::string_view lname = c->name == "cdl" ? std::string_view("style") : std::string_view(c->name);
  std::optional<std::string_view> sub;
  if (c->sub) sub = *c->sub;
  if (auto spec = command_spec(lname, canon_sub(lname, sub))) {
    for (std::size_t i = 0; i < spec->series.size(); ++i) {
      const bool given = i < c->series.size() && !(c->series[i].is<Ident>() && c->series[i].as<Ident>()->name.empty());
      if (!given && !spec->series[i].empty()) out.push_back(spec->series[i]);
    }
  }
  for (const Node& s : c->series) collect_names(s, out);
}

// Every stale computed column the tree reaches by name is refreshed first,
// so that an evaluation never reads a NaN-padded tail as data.
CacheResult<void> refresh_reached(DataFrame& frame, const Node& node, std::string_view self, int depth) {
  if (frame.computed().empty()) return {};
  std::vector<std::string_view> names;
  collect_names(node, names);
  for (const auto& n : names) {
    auto pos = frame.column_pos(n);
    if (!pos) continue;
    const std::string& target = frame.names()[*pos];
    if (target == self) continue;
    const core::ComputedMeta* m = frame.computed_meta(target);
    if (m && m->rows < frame.height()) {
      auto r = refresh_one(frame, target, depth + 1);
      if (!r) return r;
    }
  }
  return {};
}

// Rows before a value that the tree reads. The lookback counts NaN warm-up
// rows, which the window check can see; a cross also reads the previous row
// of its operands, and increase:p p rows, with false (not NaN) before that;
// under a comparison the NaN rows of any operand turn into false as well.
std::uint64_t history(const DataFrame& frame, const Node& node) {
  if (auto x = node.as<Unary>()) return history(frame, *x->operand);
  if (auto x = node.as<Binary>()) {
    const std::uint64_t h = std::max(history(frame, *x->left), history(frame, *x->right));
    const bool cross = x->op == BinOp::CrossUp || x->op == BinOp::CrossDown || x->op == BinOp::Cross;
    return cross ? sat_add(h, 1) : h;
  }
  if (auto x = node.as<Ident>()) {
    if (frame.has_column(x->name)) return 0;
    return sat_add(lookback(node), x->name == "increase" ? 1 : 0);
  }
  auto c = node.as<Command>();
  if (!c) return 0;
  std::uint64_t inner = 0;
  for (const Node& s : c->series) inner = std::max(inner, history(frame, s));
  std::optional<std::string_view> sub;
  if (c->sub) sub = *c->sub;
  std::uint64_t own = own_lookback(c->name, sub, c->args).value_or(0);
  if ((c->name == "apo" || c->name == "ppo") && !c->args.empty()) {
    // Their lookback counts the slow average only; a longer fast one reads more.
    std::vector<std::optional<std::string>> swapped = c->args;
    swapped.resize(std::max<std::size_t>(swapped.size(), 2));
    std::swap(swapped[0], swapped[1]);
    own = std::max(own, own_lookback(c->name, sub, swapped).value_or(0));
  }
  return sat_add(inner, sat_add(own, c->name == "increase" ? 1 : 0));
}

// The frame as an evaluation sees it while refreshing column `self`: the
// column itself is hidden, so its canonical name evaluates as a directive.
DataFrame without(const DataFrame& frame, std::string_view self) {
  auto pos = frame.column_pos(self);
  if (!pos || frame.names()[*pos] != self) return frame;
  return frame.without_column(*pos);
}

// Single-row formulas of a few price commands, straight from the columns.
std::optional<std::vector<double>> shortcut(const DataFrame& frame, std::string_view text, std::size_t r) {
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  const std::size_t n = frame.height();
  auto col = [&](std::string_view nm) -> const core::Buffer<double>* {
    const Column* c = frame.column_ptr(nm);
    return c ? c->f64_values() : nullptr;
  };
  const auto *o = col("open"), *h = col("high"), *l = col("low"), *c = col("close");
  std::vector<double> out;
  out.reserve(n - r);
  auto need = [&](std::initializer_list<const core::Buffer<double>*> v) {
    for (auto* p : v)
      if (!p) return false;
    return true;
  };
  if (text == "tr") {
    if (!need({h, l, c})) return std::nullopt;
    for (std::size_t i = r; i < n; ++i) {
      if (i == 0) {
        out.push_back(core::kNaN);
        continue;
      }
      const double pc = (*c)[i - 1];
      // NaN-ignoring maximum, as the true range kernel takes it.
      out.push_back(compute::nan_max(compute::nan_max((*h)[i] - (*l)[i], std::fabs((*h)[i] - pc)),
                                     std::fabs((*l)[i] - pc)));
    }
    return out;
  }
  if (text == "medprice" || text == "typprice" || text == "wclprice") {
    if (!need({h, l}) || (text != "medprice" && !c)) return std::nullopt;
    for (std::size_t i = r; i < n; ++i) {
      if (text == "medprice") out.push_back(((*h)[i] + (*l)[i]) / 2.0);
      else if (text == "typprice") out.push_back(((*h)[i] + (*l)[i] + (*c)[i]) / 3.0);
      else out.push_back(((*h)[i] + (*l)[i] + 2.0 * (*c)[i]) * 0.25);
    }
    return out;
  }
  if (text == "avgprice") {
    if (!need({o, h, l, c})) return std::nullopt;
    for (std::size_t i = r; i < n; ++i) out.push_back(((*o)[i] + (*h)[i] + (*l)[i] + (*c)[i]) * 0.25);
    return out;
  }
  for (std::string_view cmd : {"mom", "roc", "rocp", "rocr", "rocr100"}) {
    auto p = default_period(text, cmd);
    if (!p) continue;
    // Period 0 is all NaN by evaluation; only the general path gives that.
    if (*p == 0) return std::nullopt;
    if (!c) return std::nullopt;
    for (std::size_t i = r; i < n; ++i) {
      if (i < *p) {
        out.push_back(core::kNaN);
        continue;
      }
      const double x = (*c)[i], y = (*c)[i - *p];
      double v;
      if (cmd == "mom") v = x - y;
      else if (y == 0.0) v = 0.0;
      else if (cmd == "roc") v = (x / y - 1.0) * 100.0;
      else if (cmd == "rocp") v = x / y - 1.0;
      else if (cmd == "rocr") v = x / y;
      else v = x / y * 100.0;
      out.push_back(v);
    }
    return out;
  }
  return std::nullopt;
}

KadmoError tail_dtype_error(const Column& values, std::string_view name, const Column& col) {
  return KadmoError::dtype("computed tail dtype " + std::string(core::dtype_name(values.dtype())) +
                           " does not match column \"" + std::string(name) + "\" dtype " +
                           std::string(core::dtype_name(col.dtype())));
}

CacheResult<void> write_tail(DataFrame& frame, const std::string& name, std::size_t start, const Column& values) {
  const Column* col = frame.column_ptr(name);
  if (col && col->dtype() != values.dtype()) return eval(tail_dtype_error(values, name, *col));
  auto r = frame.update_computed_tail(name, start, values);
  if (!r) return eval(r.error());
  return {};
}

// The saved state of a cached column, read apart. A column of a frame whose
// last row is rewritten in place keeps, after its state proper, the state one
// row earlier; layout: state, earlier state, their sizes (-1: unknown), and a
// NaN of a payload of its own that marks the layout. The sizes must add up,
// so a state that merely ends in NaN is never taken for the layout.
constexpr std::uint64_t kKeptMark = 0x7FF8'6B61'646D'6F31ULL;

// Plain scalars, read through accessors: spans in optionals were built in
// memory piece by piece and copied back whole, a store-forwarding stall on
// every column of every fold.
struct Saved {
  const double* base = nullptr;
  std::int64_t na = -1, nb = -1;  // sizes of the state and the earlier one; -1: none
  bool keeps_earlier = false;
  std::optional<std::span<const double>> state() const {
    if (na < 0) return std::nullopt;
    return std::span<const double>(base, static_cast<std::size_t>(na));
  }
  std::optional<std::span<const double>> earlier() const {  // after row rows - 2
    if (nb < 0) return std::nullopt;
    return std::span<const double>(base + (na < 0 ? 0 : na), static_cast<std::size_t>(nb));
  }
};

[[gnu::always_inline]] inline Saved read_saved(const std::vector<double>& v) {
  const Saved plain{v.data(), static_cast<std::int64_t>(v.size()), -1, false};
  if (v.size() < 3 || std::bit_cast<std::uint64_t>(v.back()) != kKeptMark) return plain;
  const double a = v[v.size() - 3], b = v[v.size() - 2];
  const auto size = [](double x) { return x < 0 ? 0.0 : x; };
  if (!(a >= -1 && b >= -1 && a == std::floor(a) && b == std::floor(b)) ||
      size(a) + size(b) != static_cast<double>(v.size() - 3))
    return plain;
  return Saved{v.data(), static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), true};
}

std::vector<double> keeping_earlier(std::optional<std::span<const double>> state,
                                    std::optional<std::span<const double>> earlier) {
  std::vector<double> v;
  v.reserve((state ? state->size() : 0) + (earlier ? earlier->size() : 0) + 3);
  if (state) v.insert(v.end(), state->begin(), state->end());
  if (earlier) v.insert(v.end(), earlier->begin(), earlier->end());
  v.push_back(state ? static_cast<double>(state->size()) : -1.0);
  v.push_back(earlier ? static_cast<double>(earlier->size()) : -1.0);
  v.push_back(std::bit_cast<double>(kKeptMark));
  return v;
}

// Evaluation of rows from..n-1 together with the states after rows n-2 and
// n-1: the frame without its last row from scratch, then that row resumed
// (resumed values equal evaluated ones bit for bit).
std::optional<std::pair<Column, std::vector<double>>> evaluate_keeping_earlier(const DataFrame& evalf,
                                                                               const Node& tree, std::size_t from) {
  const std::size_t n = evalf.height();
  if (n < 2 || from >= n) return std::nullopt;
  auto head = execute_with_state(evalf.slice(0, n - 1), tree);
  if (!head) return std::nullopt;
  auto last = execute_resume(evalf, tree, head->second, n - 1, 0);
  if (!last) return std::nullopt;
  Column values = head->first.slice(from, n - 1);
  values.append_values(last->first);
  return std::pair{std::move(values), keeping_earlier(last->second, head->second)};
}

// A cached column's refresh made ready once per layout of the frame: its
// parsed directive, its position, and its command resolved with the
// positions of the columns it reads. Only a resumable command over plain
// float columns has one; the state stays in the column's entry.
struct PreparedRefresh final : core::ComputedPrepared {
  std::uint64_t layout = 0;
  std::size_t self_pos = 0;
  std::shared_ptr<const ParsedDirective> parsed;  // owns what the command views
  PreparedResume resume;
  // The window path of a tree that reads only plain columns: its span of
  // rows before the first new one, and the frame's plain columns (positions
  // and names), from which the window is cut.
  bool window = false;
  std::uint64_t span = 0;
  std::vector<std::size_t> plain_pos;
  std::vector<std::string> plain_names;
  // A window tree that is one command reading window columns as they are:
  // the command resolved once (frame and inputs unset) and the positions of
  // its inputs among the window's columns.
  bool window_command = false;
  CommandInput window_in;
  std::vector<std::size_t> window_input_pos;
};

const PreparedRefresh* prepared_of(const DataFrame& frame, const core::ComputedMeta& m) {
  const auto* p = static_cast<const PreparedRefresh*>(m.prepared.get());
  return p && p->layout == frame.layout_id() ? p : nullptr;
}

// Whether every identifier of the tree is a column of the frame (none is a
// command, whose default inputs collect_names does not list).
bool idents_are_columns(const DataFrame& frame, const Node& node) {
  if (auto x = node.as<Ident>()) return x->name.empty() || frame.has_column(x->name);
  if (auto x = node.as<Unary>()) return idents_are_columns(frame, *x->operand);
  if (auto x = node.as<Binary>()) return idents_are_columns(frame, *x->left) && idents_are_columns(frame, *x->right);
  if (auto c = node.as<Command>()) {
    for (const Node& sn : c->series)
      if (!idents_are_columns(frame, sn)) return false;
  }
  return true;
}

// Per-thread room for a prepared window command's input (see scratch_input
// in the resume module for why it is behind a call).
[[gnu::noinline]] CommandInput& scratch_command() {
  thread_local CommandInput in;
  return in;
}

// Window frames per thread, each refilled in place while a later window has
// the same float columns and length (the columns of a universe's frames all
// do): no frame built per refresh. Behind a call, as the resume module's
// scratch_input.
struct WindowScratch {
  std::array<std::optional<DataFrame>, 8> frames;
  std::size_t next = 0;
};
[[gnu::noinline]] WindowScratch& window_scratch() {
  thread_local WindowScratch w;
  return w;
}

// The rows s..n-1 of the frame's columns at `pos`, named `names`.
const DataFrame* window_of(const DataFrame& frame, const std::vector<std::size_t>& pos,
                           const std::vector<std::string>& names, std::size_t s, std::size_t n) {
  WindowScratch& ws = window_scratch();
  bool all_f64 = true;
  for (std::size_t p : pos) all_f64 = all_f64 && frame.column_at(p).f64_values();
  if (all_f64) {
    for (std::optional<DataFrame>& w : ws.frames) {
      if (!w || w->height() != n - s || w->names() != names) continue;
      bool filled = true;
      for (std::size_t j = 0; j < pos.size() && filled; ++j) {
        auto* dst = w->f64_column_mut(j);
        filled = dst && dst->size() == n - s;
        if (!filled) break;
        const double* src = frame.column_at(pos[j]).f64_values()->data();
        std::copy(src + s, src + n, dst->begin());
      }
      if (filled) return &*w;
      w.reset();
    }
  }
  std::vector<Column> cols;
  cols.reserve(pos.size());
  for (std::size_t p : pos) cols.push_back(frame.column_at(p).slice(s, n));
  auto made = DataFrame::make(names, std::move(cols));
  if (!made) return nullptr;
  std::optional<DataFrame>& w = ws.frames[ws.next];
  ws.next = (ws.next + 1) % ws.frames.size();
  w = std::move(*made);
  return &*w;
}

// The command of a one-command window tree resolved against a window of the
// frame, as execute resolves it on every call.
void prepare_window_command(const DataFrame& frame, PreparedRefresh& p) {
  const Node& tree = p.parsed->node;
  const std::size_t n = frame.height();
  if (n == 0) return;
  core::Result<CommandInput> in = core::fail(core::KadmoError::value(""));
  // A window as long as a refresh of one row takes (resolving reads no
  // length, but nothing is left to chance).
  const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(n, sat_add(p.span, 1)));
  const DataFrame* w = window_of(frame, p.plain_pos, p.plain_names, n - rows, n);
  if (!w) return;
  if (const Command* c = tree.as<Command>()) {
    std::optional<std::string_view> sub;
    if (c->sub) sub = *c->sub;
    in = prepare_command(*w, c->name, sub, c->args, c->series);
  } else if (const Ident* id = tree.as<Ident>(); id && !id->name.empty() && !w->has_column(id->name)) {
    in = prepare_command(*w, id->name, std::nullopt, {}, {});
  }
  if (!in || !eval_hook(in->spec)) return;
  std::vector<std::size_t> pos;
  for (const Column& c : in->inputs) {
    std::size_t at = w->width(), matches = 0;
    for (std::size_t j = 0; j < w->width(); ++j)
      if (w->column_at(j).storage_id() == c.storage_id()) at = j, ++matches;
    if (matches != 1 || !w->column_at(at).f64_values()) return;
    pos.push_back(at);
  }
  in->inputs.clear();
  in->frame = nullptr;
  p.window_in = std::move(*in);
  p.window_input_pos = std::move(pos);
  p.window_command = true;
}

// The command of a prepared window run over `window`: what execute gives
// there. The inputs are borrowed from the window (no reference taken).
// Rows before `from` are not read afterwards and may stay NaN.
core::Result<Column> run_window_command(const PreparedRefresh& p, const DataFrame& window, std::size_t from) {
  if (interrupt_requested()) return core::fail(interrupted_error());
  const ScratchInput scratch = fill_scratch(scratch_command(), p.window_in, window, p.window_input_pos);
  scratch.in.from = from;
  return eval_hook(scratch.in.spec)->run(scratch.in);
}

// The window path made ready: the tree must reach plain columns only, so
// that a window of the frame's plain columns evaluates it as the frame
// without the column itself does.
void prepare_window(const DataFrame& frame, const core::ComputedMeta& m,
                    const std::shared_ptr<const ParsedDirective>& parsed, std::size_t self_pos, PreparedRefresh& p) {
  const Node& tree = parsed->node;
  const DataFrame evalf = frame.without_column(self_pos);
  if (!tree_finite_window(evalf, tree)) return;
  std::vector<std::string_view> names;
  collect_names(tree, names);
  for (std::string_view nm : names)
    if (frame.computed_meta(nm)) return;
  if (idents_are_columns(frame, tree)) {
    // Only the columns it names (its commands' default inputs included).
    for (std::string_view nm : names) {
      auto pos = frame.column_pos(nm);
      if (!pos || std::find(p.plain_pos.begin(), p.plain_pos.end(), *pos) != p.plain_pos.end()) continue;
      p.plain_pos.push_back(*pos);
      p.plain_names.push_back(frame.names()[*pos]);
    }
  } else {
    for (std::size_t j = 0; j < frame.width(); ++j) {
      if (frame.computed_meta(frame.names()[j])) continue;
      p.plain_pos.push_back(j);
      p.plain_names.push_back(frame.names()[j]);
    }
  }
  p.span = std::max(sat_mul(2, m.lookback), sat_add(history(evalf, tree), 1));
  p.self_pos = self_pos;
  p.parsed = parsed;
  p.window = true;
  prepare_window_command(frame, p);
}

// The window branch of refresh_one through a prepared window: the same rows
// evaluated, the same check and the same values written; false (nothing
// changed) wherever that branch would not write the window's values.
bool refresh_window(DataFrame& frame, core::ComputedMeta& m, const PreparedRefresh& p) {
  const std::size_t n = frame.height();
  const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(m.rows, n));
  if (r == 0 || r >= n || m.state || p.span >= r) return false;
  const std::size_t s = r - static_cast<std::size_t>(p.span);
  const DataFrame* window = window_of(frame, p.plain_pos, p.plain_names, s, n);
  if (!window) return false;
  // Only row r - 1 (compared) and the rows after it are read.
  auto res = p.window_command ? run_window_command(p, *window, r - 1 - s) : execute(*window, p.parsed->node);
  if (!res || res->len() != n - s) return false;
  const Column& old = frame.column_at(p.self_pos);
  if (old.dtype() != res->dtype() || old.len() < n) return false;
  const std::size_t at = r - 1 - s;
  double nv, ov;
  if (const auto* f = res->f64_values()) nv = (*f)[at];
  else if (const auto* b = res->bool_values()) nv = (*b)[at] ? 1.0 : 0.0;
  else return false;
  if (const auto* f = old.f64_values()) ov = (*f)[r - 1];
  else ov = (*old.bool_values())[r - 1] ? 1.0 : 0.0;
  if (!(std::isfinite(nv) && std::fabs(nv - ov) <= std::max(std::fabs(ov), 1.0) * 1e-9)) return false;
  if (const auto* f = res->f64_values()) {
    if (!frame.write_f64_tail(p.self_pos, r, std::span<const double>(*f).subspan(r - s))) return false;
  } else if (!frame.update_computed_tail(frame.names()[p.self_pos], r, res->slice(r - s, n - s))) {
    return false;
  }
  m.rows = n;
  return true;
}

// After a refresh through the general path: prepare the next ones for this
// layout. A column that cannot take the prepared path is marked so (no
// hook), and is not looked at again until the layout changes.
void prepare_refresh(DataFrame& frame, const std::string& name) {
  core::ComputedMeta* m = frame.computed_meta_mut(name);
  if (!m || prepared_of(frame, *m)) return;
  auto p = std::make_shared<PreparedRefresh>();
  p->layout = frame.layout_id();
  auto pos = frame.column_pos(name);
  auto parsed = parse_shared(m->directive);
  // Price shortcuts take their own path.
  if (pos && frame.names()[*pos] == name && frame.column_at(*pos).f64_values() && parsed &&
      !shortcut(frame.slice(0, 0), m->directive, 0)) {
    if (auto resume = prepare_resume(frame, (*parsed)->node)) {
      p->self_pos = *pos;
      p->parsed = std::move(*parsed);
      p->resume = std::move(*resume);
    }
  }
  if (!p->resume.hook && pos && frame.names()[*pos] == name && parsed && !m->state && frame.aliases().empty() &&
      !shortcut(frame.slice(0, 0), m->directive, 0))
    prepare_window(frame, *m, (*parsed), *pos, *p);
  m->prepared = std::move(p);
}

// Per-thread room for a state read out of its kept layout (see
// scratch_input in the resume module for why it is behind a call).
[[gnu::noinline]] ResumeState& scratch_state() {
  thread_local ResumeState s;
  return s;
}

// Rows a step takes at once (its values wait on the stack until they are
// known good); a longer tail takes the general resume.
constexpr std::size_t kStepRows = 64;
// Longest state a step keeps a copy of (the one row earlier, see Saved).
constexpr std::size_t kStepState = 64;

// The resume branch in its live form: the kernel's step advances the state
// in place and its values go straight into the column. No allocation once
// the state has its room. False, with the entry and the column as they were,
// wherever the step does not apply; the general resume then runs.
bool refresh_stepped(DataFrame& frame, core::ComputedMeta& m, const PreparedRefresh& p, std::size_t r,
                     std::size_t n) {
  const StepFn step = p.resume.hook->step;
  const std::size_t k = n - r;
  if (!step || k > kStepRows || p.resume.input_pos.size() > 5) return false;
  StepCall c;
  c.n = n;
  c.values = p.resume.in.values;
  c.origin = m.origin;
  for (std::size_t i = 0; i < p.resume.input_pos.size(); ++i) {
    const auto* v = frame.column_at(p.resume.input_pos[i]).f64_values();
    if (!v || v->size() < n) return false;
    // A missing value among the new rows is a gap the state never saw.
    for (std::size_t t = r; t < n; ++t)
      if (std::isnan((*v)[t])) return false;
    c.in[i] = v->data();
  }
  std::vector<double>& v = *m.state;
  const bool kept = v.size() >= 3 && std::bit_cast<std::uint64_t>(v.back()) == kKeptMark;
  std::span<double> st(v);
  if (kept) {
    const Saved saved = read_saved(v);
    if (!saved.keeps_earlier) return false;  // a state that merely ends in the mark
    if (!saved.state() || saved.state()->size() > kStepState) return false;
    st = std::span<double>(v.data(), saved.state()->size());
  }
  if (st.empty()) return false;
  for (double x : st)
    if (std::isnan(x)) return false;
  double before[kStepState];
  if (kept) std::copy(st.begin(), st.end(), before);
  double out[kStepRows];
  if (!step(c, st, r, out)) return false;
  if (!frame.write_f64_tail(p.self_pos, r, std::span<const double>(out, k))) {
    if (kept) std::copy(before, before + st.size(), st.begin());  // put the state back
    return false;
  }
  m.rows = n;
  if (kept) {
    // The layout of keeping_earlier: one resumed row keeps the state it
    // started from as the one before it.
    const std::size_t na = st.size();
    if (k == 1) {
      v.resize(2 * na + 3);
      std::copy(before, before + na, v.begin() + static_cast<std::ptrdiff_t>(na));
      v[2 * na] = v[2 * na + 1] = static_cast<double>(na);
    } else {
      v.resize(na + 3);
      v[na] = static_cast<double>(na);
      v[na + 1] = -1.0;
    }
    v.back() = std::bit_cast<double>(kKeptMark);
  }
  return true;
}

// The resume branch of refresh_one through a prepared refresh: the same
// values and state; false (nothing changed) wherever that branch would not
// resume, so the general path then runs as before.
bool refresh_prepared(DataFrame& frame, core::ComputedMeta& m, const PreparedRefresh& p) {
  const std::size_t n = frame.height();
  const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(m.rows, n));
  if (!p.resume.hook || r == 0 || r >= n || !m.state) return false;
  if (refresh_stepped(frame, m, p, r, n)) return true;
  const Saved saved = read_saved(*m.state);
  ResumeState& before = scratch_state();
  const ResumeState* from = &*m.state;
  if (saved.keeps_earlier) {
    if (!saved.state()) return false;
    before.assign(saved.state()->begin(), saved.state()->end());
    from = &before;
  }
  auto t = run_prepared_resume(p.resume, frame, *from, r, m.origin);
  if (!t || !frame.write_f64_tail(p.self_pos, r, t->first)) return false;
  m.rows = n;
  if (saved.keeps_earlier) {
    // One resumed row: the state it started from is the one before it. The
    // layout of keeping_earlier, written into the entry's own buffer (its
    // old contents were copied out above).
    std::vector<double>& v = *m.state;
    v.clear();
    v.insert(v.end(), t->second.begin(), t->second.end());
    if (r + 1 == n) v.insert(v.end(), before.begin(), before.end());
    v.push_back(static_cast<double>(t->second.size()));
    v.push_back(r + 1 == n ? static_cast<double>(before.size()) : -1.0);
    v.push_back(std::bit_cast<double>(kKeptMark));
  } else {
    m.state = std::move(t->second);
  }
  return true;
}

CacheResult<void> refresh_one(DataFrame& frame, const std::string& name, int depth) {
  if (depth > kMaxRefreshDepth) return eval(KadmoError::value("computed columns depend on each other too deeply"));
  const core::ComputedMeta* meta = frame.computed_meta(name);
  if (!meta) return {};
  const std::size_t n = frame.height();
  const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(meta->rows, n));
  if (r >= n) return {};
  const std::string text = meta->directive;
  const std::uint64_t L = meta->lookback;
  const std::uint64_t origin = meta->origin;
  const bool has_state = meta->state.has_value();

  if (auto values = shortcut(frame, text, r)) {
    const Column* col = frame.column_ptr(name);
    if (r + 1 == n && col && col->dtype() != core::DType::Float64)
      return eval(KadmoError::dtype("computed scalar dtype F64 does not match column \"" + name + "\" dtype " +
                                    std::string(core::dtype_name(col->dtype()))));
    return write_tail(frame, name, r, Column::f64(std::move(*values)));
  }

  auto parsed = parse_shared(text);
  if (!parsed) return eval(parsed.error());
  const Node& tree = (*parsed)->node;
  if (auto rr = refresh_reached(frame, tree, name, depth); !rr) return rr;

  // Incremental: continue the saved indicator state over the new rows.
  // Refreshing what the tree reads never erases entries, but look again.
  meta = frame.computed_meta(name);
  const bool keep = has_state && meta && meta->state && read_saved(*meta->state).keeps_earlier;
  if (has_state && meta && meta->state && r > 0) {
    std::optional<std::pair<Column, ResumeState>> resumed;
    std::optional<ResumeState> before;  // the state resumed from, when kept
    if (!keep) {
      resumed = execute_resume(frame, tree, *meta->state, r, origin);
    } else if (const Saved saved = read_saved(*meta->state); saved.state()) {
      before.emplace(saved.state()->begin(), saved.state()->end());
      resumed = execute_resume(frame, tree, *before, r, origin);
    }
    if (resumed) {
      auto w = write_tail(frame, name, r, resumed->first);
      if (!w) return w;
      std::vector<double> next = std::move(resumed->second);
      if (keep) {
        // One resumed row: the state it started from is the one before it.
        std::optional<std::span<const double>> earlier;
        if (r + 1 == n) earlier = std::span<const double>(*before);
        next = keeping_earlier(std::span<const double>(next), earlier);
      }
      frame.set_computed_state(name, std::move(next));
      return {};
    }
  }

  const DataFrame evalf = without(frame, name);
  std::optional<Column> tail;
  // Window: only when every value of the tree depends on recent rows alone,
  // and long enough that row r - 1, the one compared, has all it reads.
  const std::uint64_t span = std::max(sat_mul(2, L), sat_add(history(evalf, tree), 1));
  if (r > 0 && span < r && tree_finite_window(evalf, tree)) {
    const std::size_t s = r - static_cast<std::size_t>(span);
    DataFrame window = evalf.slice(s, n);
    auto res = execute(window, tree);
    if (!res) return eval(res.error());
    const Column* old = frame.column_ptr(name);
    const std::size_t at = r - 1 - s;
    double nv = res->to_f64_vec()[at];
    double ov = old ? old->slice(r - 1, r).to_f64_vec()[0] : core::kNaN;
    if (std::isfinite(nv) && std::fabs(nv - ov) <= std::max(std::fabs(ov), 1.0) * 1e-9)
      tail = res->slice(r - s, n - s);
  }
  std::optional<ResumeState> new_state;
  bool have_state = false;
  std::size_t from = r;
  bool renumbered = false;
  if (!tail) {
    renumbered = origin != 0 && values_are_positions(tree);
    if (auto kept = keep && !renumbered ? evaluate_keeping_earlier(evalf, tree, from) : std::nullopt) {
      tail = std::move(kept->first);
      new_state = std::move(kept->second);
      have_state = true;
    } else {
      // A full evaluation rewrites the whole column. Row positions computed
      // over a frame cut from the front are numbered from its new first row
      // (one numbering per column), and an earlier row's value can depend on
      // the rows after it (a DM line whose period equalled the row count has
      // no value until one more row arrives).
      from = 0;
      if (auto both = execute_with_state(evalf, tree)) {
        tail = both->first.slice(from, n);
        new_state = std::move(both->second);
        have_state = true;
      } else {
        auto res = execute(evalf, tree);
        if (!res) return eval(res.error());
        tail = res->slice(from, n);
      }
    }
  }
  auto w = write_tail(frame, name, from, *tail);
  if (!w) return w;
  if (renumbered) frame.computed_meta_mut(name)->origin = 0;
  std::optional<ResumeState> state = have_state ? std::move(new_state) : initial_state(evalf, tree);
  if (keep && state && !read_saved(*state).keeps_earlier)
    state = keeping_earlier(std::span<const double>(*state), std::nullopt);
  frame.set_computed_state(name, std::move(state));
  return {};
}

// Before a first evaluation: what the tree reads is brought up to date. A
// frame without stale cached columns (the usual case, a frame gaining one
// indicator after another) has nothing to walk the tree for.
CacheResult<void> refresh_read(DataFrame& frame, const Node& node) {
  if (!frame.has_stale_computed()) return {};
  return refresh_reached(frame, node, {}, 0);
}

CacheResult<Column> evaluate_and_cache(DataFrame& frame, const ParsedDirective& p) {
  if (auto rr = refresh_read(frame, p.node); !rr) return std::unexpected(rr.error());
  std::optional<ResumeState> state;
  Column result;
  if (auto both = execute_with_state(frame, p.node)) {
    result = std::move(both->first);
    state = std::move(both->second);
  } else {
    auto res = execute(frame, p.node);
    if (!res) return eval(res.error());
    result = std::move(*res);
    state = initial_state(frame, p.node);
  }
  auto set = frame.set_column(p.canonical, result);
  if (!set) return eval(set.error());
  frame.set_computed(p.canonical, p.canonical, lookback(p.node));
  if (state) frame.set_computed_state(p.canonical, std::move(*state));
  return result;
}

// Refresh `name` when it is a stale computed column.
CacheResult<void> refresh_if_stale(DataFrame& frame, std::string_view resolved) {
  const core::ComputedMeta* m = frame.computed_meta(resolved);
  if (m && m->rows < frame.height()) return refresh_one(frame, std::string(resolved), 0);
  return {};
}

}  // namespace

// Whether the directive's own values are row positions (maxindex and kin).
bool values_are_positions(const Node& node) {
  auto view = as_command(node);
  if (!view) return false;
  const CommandRow* row = find_command(view->name);
  return row && row->window == Window::Positions;
}

bool tree_finite_window(const DataFrame& frame, const Node& node) {
  if (node.is<Number>()) return true;
  if (auto x = node.as<Ident>()) return frame.has_column(x->name) || finite_window(x->name, std::nullopt, {});
  if (auto x = node.as<Unary>()) return tree_finite_window(frame, *x->operand);
  if (auto x = node.as<Binary>()) return tree_finite_window(frame, *x->left) && tree_finite_window(frame, *x->right);
  const Command& c = *node.as<Command>();
  std::optional<std::string_view> sub;
  if (c.sub) sub = *c.sub;
  if (!finite_window(c.name, sub, c.args)) return false;
  for (const Node& s : c.series)
    if (!tree_finite_window(frame, s)) return false;
  return true;
}

CacheResult<std::string> materialize(DataFrame& frame, std::string_view key) {
  if (auto pos = frame.column_pos(key)) {
    const std::string target = frame.names()[*pos];
    if (auto r = refresh_if_stale(frame, target); !r) return std::unexpected(r.error());
    return std::string(key);
  }
  auto parsed = parse_shared(key);
  if (!parsed) return syntax(parsed.error());
  const ParsedDirective& p = **parsed;
  if (frame.column_pos(p.canonical)) {
    if (auto r = refresh_if_stale(frame, frame.names()[*frame.column_pos(p.canonical)]); !r)
      return std::unexpected(r.error());
    return p.canonical;
  }
  auto res = evaluate_and_cache(frame, p);
  if (!res) return std::unexpected(res.error());
  return p.canonical;
}

CacheResult<Column> exec_directive(DataFrame& frame, std::string_view text, bool create_column) {
  if (auto pos = frame.column_pos(text)) {
    // A stale cached column is brought up to date before it is handed out.
    const std::string target = frame.names()[*pos];
    if (auto r = refresh_if_stale(frame, target); !r) return std::unexpected(r.error());
    return frame.column_at(*frame.column_pos(text));
  }
  auto parsed = parse_shared(text);
  if (!parsed) return syntax(parsed.error());
  const ParsedDirective& p = **parsed;
  if (create_column) {
    if (auto pos = frame.column_pos(p.canonical)) {
      const std::string target = frame.names()[*pos];
      if (auto r = refresh_if_stale(frame, target); !r) return std::unexpected(r.error());
      return frame.column_at(*frame.column_pos(p.canonical));
    }
    return evaluate_and_cache(frame, p);
  }
  if (auto rr = refresh_read(frame, p.node); !rr) return std::unexpected(rr.error());
  auto res = execute(frame, p.node);
  if (!res) return eval(res.error());
  return std::move(*res);
}

CacheResult<Column> evaluate_uncached(DataFrame& frame, std::string_view text) {
  auto parsed = parse_shared(text);
  if (!parsed) return syntax(parsed.error());
  if (auto rr = refresh_read(frame, (*parsed)->node); !rr) return std::unexpected(rr.error());
  auto res = execute(frame, (*parsed)->node);
  if (!res) return eval(res.error());
  return std::move(*res);
}

FoldSaved save_computed(DataFrame& frame) {
  FoldSaved saved;
  saved.entries.reserve(frame.computed().size());
  // The entries are moved out of a frame that is not const; the keys stay.
  for (const auto& [name, m] : frame.computed()) {
    auto& mm = const_cast<core::ComputedMeta&>(m);
    core::ComputedMeta k;
    k.rows = mm.rows;
    k.origin = mm.origin;
    k.lookback = mm.lookback;
    k.state = std::move(mm.state);
    k.prepared = std::move(mm.prepared);
    mm.state.reset();
    saved.entries.emplace_back(name, std::move(k));
  }
  return saved;
}

void restore_computed(DataFrame& frame, FoldSaved&& saved, std::optional<std::size_t> row) {
  for (auto& [name, m] : saved.entries) {
    core::ComputedMeta* cur = frame.computed_meta_mut(name);
    if (!cur) continue;  // written by the fold: a plain column now
    cur->rows = m.rows;
    cur->origin = m.origin;
    cur->prepared = std::move(m.prepared);
    cur->state = std::move(m.state);
    if (!row) continue;
    if (m.rows > *row) {
      cur->rows = *row;
      if (cur->state) {
        const Saved s = read_saved(*cur->state);
        // Without a state one row back the refresh starts over, and keeps
        // one from then on.
        cur->state = keeping_earlier(m.rows == *row + 1 ? s.earlier() : std::nullopt, std::nullopt);
      }
    } else if (m.rows == *row && cur->state && !read_saved(*cur->state).keeps_earlier) {
      cur->state = keeping_earlier(std::span<const double>(*cur->state), std::nullopt);
    }
  }
}

void rewind_computed(DataFrame& frame, std::size_t row) {
  // The map's entries are written in place through a frame that is not const.
  for (const auto& [name, cm] : frame.computed()) {
    auto& m = const_cast<core::ComputedMeta&>(cm);
    if (m.rows > row) {
      const bool one_back = m.rows == row + 1;
      m.rows = row;
      if (!m.state) continue;
      std::vector<double>& v = *m.state;
      const Saved s = read_saved(v);
      if (one_back && s.earlier()) {
        // The earlier state moves to the front, where the state goes.
        const std::size_t ne = s.earlier()->size();
        const std::size_t at = static_cast<std::size_t>(s.earlier()->data() - v.data());
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + ne),
                  v.begin());
        v.resize(ne + 3);
        v[ne] = static_cast<double>(ne);
        v[ne + 1] = -1.0;
      } else {
        v.assign(3, -1.0);
      }
      v.back() = std::bit_cast<double>(kKeptMark);
    } else if (m.rows == row && m.state && !read_saved(*m.state).keeps_earlier) {
      std::vector<double>& v = *m.state;
      const std::size_t na = v.size();
      v.push_back(static_cast<double>(na));
      v.push_back(-1.0);
      v.push_back(std::bit_cast<double>(kKeptMark));
    }
  }
}

CacheResult<void> refresh_computed(DataFrame& frame, std::optional<std::string_view> name) {
  std::vector<std::string> todo;
  if (name) {
    const core::ComputedMeta* m = frame.computed_meta(*name);
    if (m && m->rows < frame.height()) todo.emplace_back(*name);
  } else {
    // Refreshes never add or remove entries, so the map is walked in place;
    // an entry is written through the frame, which is not const.
    for (const auto& [n, cm] : frame.computed()) {
      if (cm.rows >= frame.height()) continue;
      auto& m = const_cast<core::ComputedMeta&>(cm);
      if (const PreparedRefresh* p = prepared_of(frame, m);
          p && (p->window ? refresh_window(frame, m, *p) : refresh_prepared(frame, m, *p)))
        continue;
      todo.push_back(n);
    }
  }
  for (const auto& n : todo) {
    if (interrupt_requested()) return std::unexpected(CacheError{CacheError::Stage::Eval, interrupted_error()});
    auto r = refresh_one(frame, n, 0);
    if (!r) return r;
    prepare_refresh(frame, n);
  }
  return {};
}

}  // namespace kadmo::directive
