// Universe: many symbols, one frame each, computed on native threads.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "kadmo/directive/cache.hpp"
#include "kadmo/parallel/parallel.hpp"
#include "objects.hpp"
#include "unchanged.hpp"

namespace kadmo::py {

using core::DataFrame;

namespace {

struct PyUniverse {
  std::vector<std::string> symbols;
  std::vector<nb::object> frames;  // kadmo DataFrame objects, owned by the universe
  std::unordered_map<std::string, std::size_t> pos;
  std::string by = "symbol";
  std::optional<std::string> index = "time";

  void add(std::string symbol, nb::object frame) {
    pos.emplace(symbol, symbols.size());
    symbols.push_back(std::move(symbol));
    frames.push_back(std::move(frame));
  }
  PyDataFrame& frame(std::size_t i) const { return nb::cast<PyDataFrame&>(frames[i]); }
};

// A key of the mapping or a symbol cell as text.
std::string symbol_text(nb::handle h) {
  if (PyUnicode_Check(h.ptr())) return nb::cast<std::string>(h);
  if (PyLong_Check(h.ptr())) return nb::cast<std::string>(nb::str(h));
  raise(PyExc_TypeError, "a symbol must be a str, not " + nb::cast<std::string>(nb::type_name(h.type())));
}

// Any table a user may hold, as a kadmo frame: a kadmo frame as it is, else
// the constructor, then the Arrow or pandas readers when the module has them.
nb::object as_kadmo_frame(nb::handle data) {
  if (nb::isinstance<PyDataFrame>(data)) return nb::borrow(data);
  nb::module_ kd = nb::module_::import_("kadmo_rs");
  if (nb::hasattr(data, "__arrow_c_stream__") && nb::hasattr(kd, "from_arrow")) return kd.attr("from_arrow")(data);
  nb::handle t = data.type();
  if (nb::hasattr(t, "__module__") && nb::cast<std::string>(nb::str(t.attr("__module__"))).starts_with("pandas")) {
    if (nb::hasattr(kd, "from_pandas")) return kd.attr("from_pandas")(data);
    raise(PyExc_TypeError, "a pandas table needs kadmo_rs.from_pandas, which this build lacks");
  }
  return kd.attr("DataFrame")(data);
}

// Rows of `df` grouped by the text of column `by`, groups in first-seen order.
struct Groups {
  std::vector<std::string> keys;
  std::vector<std::vector<std::size_t>> rows;
};

Groups group_rows(const DataFrame& df, const std::string& by) {
  const core::Column* c = df.column_ptr(by);
  if (!c) pyerr(core::KadmoError::column_not_found(by));
  Groups g;
  std::unordered_map<std::string, std::size_t> seen;
  auto put = [&](std::string key, std::size_t row) {
    auto [it, fresh] = seen.emplace(std::move(key), g.keys.size());
    if (fresh) {
      g.keys.push_back(it->first);
      g.rows.emplace_back();
    }
    g.rows[it->second].push_back(row);
  };
  if (const auto* s = c->str_values()) {
    for (std::size_t i = 0; i < s->size(); ++i) put((*s)[i], i);
  } else if (const auto* v = c->i64_values()) {
    for (std::size_t i = 0; i < v->size(); ++i) put(std::to_string((*v)[i]), i);
  } else {
    raise(PyExc_TypeError, "the symbol column \"" + by + "\" must hold strings or integers, not " +
                               std::string(core::dtype_name(c->dtype())));
  }
  return g;
}

// One symbol's rows as its own frame: the symbol column dropped, the index
// column (when the table has it) made the index.
DataFrame symbol_frame(const DataFrame& long_df, std::span<const std::size_t> rows, const std::string& by,
                       const std::optional<std::string>& index) {
  const std::size_t by_pos = *long_df.column_pos(by);
  const std::optional<std::size_t> index_pos = index ? long_df.column_pos(*index) : std::nullopt;
  const core::Column* index_col = index_pos ? &long_df.column_at(*index_pos) : nullptr;
  if (index_col && !index_col->i64_values() && !index_col->str_values() && !index_col->datetime_values()) {
    // The general path words the refusal.
    DataFrame part = long_df.take(rows).without_column(by_pos);
    return unwrap(part.set_index(*index));
  }
  // One frame built once: a bar per symbol per round makes this the hot path
  // of a live universe.
  std::vector<std::string> names;
  std::vector<core::Column> cols;
  names.reserve(long_df.width());
  cols.reserve(long_df.width());
  for (std::size_t j = 0; j < long_df.width(); ++j) {
    if (j == by_pos || (index_pos && j == *index_pos)) continue;
    names.push_back(long_df.names()[j]);
    cols.push_back(long_df.column_at(j).take(rows));
  }
  core::Index idx;
  std::string index_name;
  if (index_col) {
    const core::Column taken = index_col->take(rows);
    if (auto* v = taken.i64_values()) idx = core::Index::integer(v->to_vector());
    else if (auto* t = taken.str_values()) idx = core::Index::strings(*t);
    else idx = core::Index::datetime(taken.datetime_values()->to_vector(), core::Tz::utc());
    index_name = *index;
  } else {
    idx = long_df.index().take(rows);
    index_name = long_df.index_name();
  }
  DataFrame part = unwrap(DataFrame::make(std::move(names), std::move(cols), std::move(idx)));
  part.set_index_name(std::move(index_name));
  return part;
}

// The bar of row `row` written over the one-row frame `bar` of the previous
// symbol: the same frame symbol_frame builds when every column but the
// symbol and index columns is float and the index is the table's own or a
// datetime or integer column. False (bar untouched) when there is no such
// frame yet or the columns are of other kinds.
bool refill_bar(std::optional<DataFrame>& bar, const DataFrame& long_df, std::size_t row, const std::string& by,
                const std::optional<std::string>& index) {
  if (!bar || bar->height() != 1) return false;
  const std::size_t by_pos = *long_df.column_pos(by);
  const std::optional<std::size_t> index_pos = index ? long_df.column_pos(*index) : std::nullopt;
  if (bar->width() + 1 + (index_pos ? 1 : 0) != long_df.width()) return false;
  const auto skipped = [&](std::size_t j) { return j == by_pos || (index_pos && j == *index_pos); };
  for (std::size_t j = 0, b = 0; j < long_df.width(); ++j) {
    if (skipped(j)) continue;
    if (!long_df.column_at(j).f64_values() || !bar->column_at(b).f64_values() || bar->names()[b] != long_df.names()[j])
      return false;
    ++b;
  }
  core::Index idx;
  if (index_pos) {
    const core::Column& c = long_df.column_at(*index_pos);
    if (const auto* t = c.datetime_values()) idx = core::Index::datetime({(*t)[row]}, core::Tz::utc());
    else if (const auto* v = c.i64_values()) idx = core::Index::integer({(*v)[row]});
    else return false;
  } else {
    const std::array<std::size_t, 1> at{row};
    idx = long_df.index().take(at);
  }
  for (std::size_t j = 0, b = 0; j < long_df.width(); ++j) {
    if (skipped(j)) continue;
    (*bar->f64_column_mut(b++))[0] = (*long_df.column_at(j).f64_values())[row];
  }
  bar->set_index_value(std::move(idx));
  return true;
}

// One row of a long table appended straight to a plain frame whose first
// columns are the table's value columns in order, all float (the usual
// live round); false, with nothing changed, for any other case.
class LongRow {
 public:
  LongRow(const DataFrame& long_df, const std::string& by, const std::optional<std::string>& index) {
    const std::size_t by_pos = *long_df.column_pos(by);
    const std::optional<std::size_t> index_pos = index ? long_df.column_pos(*index) : std::nullopt;
    for (std::size_t j = 0; j < long_df.width(); ++j) {
      if (j == by_pos || (index_pos && j == *index_pos)) continue;
      const auto* v = long_df.column_at(j).f64_values();
      if (!v) return;
      cols_.push_back({&long_df.names()[j], v->data()});
    }
    if (index_pos) {
      const core::Column& c = long_df.column_at(*index_pos);
      if (const auto* t = c.datetime_values()) labels_ = t->data();
      else if (const auto* i = c.i64_values()) labels_ = i->data();
      else return;
    } else if (long_df.index().kind() != core::Index::Kind::Range) {
      return;
    }
    usable_ = !cols_.empty() && cols_.size() <= kMax;
  }
  bool append_to(DataFrame& f, std::size_t row) const { return unwrap(try_append(f, row)); }
  // The same without the interpreter: an error comes back as a value.
  core::Result<bool> try_append(DataFrame& f, std::size_t row) const {
    if (!usable_ || f.width() < cols_.size()) return false;
    double values[kMax];
    for (std::size_t b = 0; b < cols_.size(); ++b) {
      if (f.names()[b] != *cols_[b].name) return false;
      values[b] = cols_[b].values[row];
    }
    const std::optional<std::int64_t> label = labels_ ? std::optional(labels_[row]) : std::nullopt;
    return f.append_f64_bar(std::span<const double>(values, cols_.size()), label);
  }

 private:
  static constexpr std::size_t kMax = 32;
  struct Col {
    const std::string* name;
    const double* values;
  };
  std::vector<Col> cols_;
  const std::int64_t* labels_ = nullptr;
  bool usable_ = false;
};

// Bars of one round from which u.append spreads the plain frames' appends
// over threads: below, starting them costs more than they save.
constexpr std::size_t kParallelBars = 256;

// Ctrl-C during a universe-wide call: the calling thread, between the frames
// it takes, runs pending signal handlers every few milliseconds; once one
// raised, no thread starts another frame. The exception stays set for the
// caller to raise, and no frame has changed.
class Cancel {
 public:
  explicit Cancel(bool lock_released) : lock_released_(lock_released) {}
  bool requested() {
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (std::this_thread::get_id() != caller_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(5);
    if (!(lock_released_ ? signal_pending() : signal_pending_held())) return false;
    stop_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  bool lock_released_;
  std::thread::id caller_ = std::this_thread::get_id();
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  std::atomic<bool> stop_{false};
};

// The error being raised, raised again as the same type with the symbol
// named first.
[[noreturn]] void reraise_for_symbol(const std::string& symbol, nb::python_error& err) {
  nb::object type = nb::borrow(err.type());
  nb::object args = nb::borrow(err.value()).attr("args");
  std::string msg = nb::len(args) > 0 ? nb::cast<std::string>(nb::str(args[0])) : std::string();
  raise(type.ptr(), "symbol " + core::quoted(symbol) + ": " + msg);
}

[[noreturn]] void raise_for_symbol(const std::string& symbol, const directive::CacheError& e) {
  try {
    if (e.stage == directive::CacheError::Stage::Syntax) syntax_err(e.error);
    value_err(e.error);
  } catch (nb::python_error& err) {
    reraise_for_symbol(symbol, err);
  }
}

// Runs `work` on a copy of every frame with the interpreter lock released,
// then installs the copies. The first failure in (symbol, step) order is
// raised and no frame changes. A frame another thread changed meanwhile (a
// column replaced or written, rows appended, ...) is redone on its new
// contents, so no write of another thread is lost.
void run_on_frames(const PyUniverse& u, std::optional<unsigned> threads,
                   const std::function<std::optional<std::pair<std::size_t, directive::CacheError>>(DataFrame&)>& work) {
  const std::size_t n = u.frames.size();
  std::vector<Unchanged> before;
  std::vector<DataFrame> after(n);
  before.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    after[i] = u.frame(i).df;
    before.emplace_back(after[i]);
  }
  std::vector<std::optional<std::pair<std::size_t, directive::CacheError>>> errors(n);
  Cancel cancel(true);
  {
    nb::gil_scoped_release unlocked;
    parallel::parallel_for(n, threads.value_or(0), [&](std::size_t i) {
      if (cancel.requested()) return;
      errors[i] = work(after[i]);
    });
  }
  if (PyErr_Occurred()) throw nb::python_error();
  // Symbols in their order; within a symbol, each frame stops at its first failing step.
  for (std::size_t i = 0; i < n; ++i)
    if (errors[i]) raise_for_symbol(u.symbols[i], errors[i]->second);
  for (std::size_t i = 0; i < n; ++i) {
    DataFrame& live = u.frame(i).df;
    if (!before[i].holds(live)) {
      DataFrame redo = live;
      if (auto e = work(redo)) raise_for_symbol(u.symbols[i], e->second);
      live = std::move(redo);
    } else {
      live = std::move(after[i]);
    }
  }
}

// The loads of the frames a walk reaches next, each frame's a stage further
// the nearer it is: the one at `next` gets its columns' last values, the
// ones after it what those loads need. `start` issues every stage for the
// first frames of a walk.
void prefetch_ahead(const std::vector<DataFrame*>& frames, std::size_t next, std::size_t end, bool start) {
  constexpr std::size_t kDepth = 3;
  if (start) {
    for (std::size_t s = 0; s < kDepth; ++s)
      for (std::size_t j = next; j <= next + kDepth - s && j < end; ++j)
        if (frames[j]) frames[j]->prefetch_stage(static_cast<int>(s));
    if (next < end && frames[next]) frames[next]->prefetch_tails();
    return;
  }
  if (next < end && frames[next]) frames[next]->prefetch_tails();
  for (std::size_t d = 1; d <= kDepth && next + d < end; ++d)
    if (frames[next + d]) frames[next + d]->prefetch_stage(static_cast<int>(kDepth - d));
}

// Whether each entry is the first of its frame: one frame may stand for two
// symbols, and no two threads may write it at once.
std::vector<bool> first_of_each(const std::vector<DataFrame*>& frames) {
  std::vector<bool> first(frames.size(), true);
  std::unordered_set<const DataFrame*> seen;
  seen.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i] && !seen.insert(frames[i]).second) first[i] = false;
  return first;
}

// Refreshes in place: a refresh on a copy would copy every cached column it
// extends (the copy shares their storage). The interpreter lock stays with
// the caller, so no Python thread can reach a frame while workers write it.
void fulfill_all(const PyUniverse& u, std::optional<unsigned> threads) {
  const std::size_t n = u.frames.size();
  std::vector<DataFrame*> frames(n);
  for (std::size_t i = 0; i < n; ++i) frames[i] = &u.frame(i).df;
  const std::vector<bool> first = first_of_each(frames);
  for (std::size_t i = 0; i < n; ++i)
    if (!first[i]) frames[i] = nullptr;  // refreshed under its first symbol
  std::vector<std::optional<directive::CacheError>> errors(n);
  Cancel cancel(false);
  // Frames in blocks taken in turn, so that each thread knows the frame it
  // refreshes next and can have its columns' tails on the way meanwhile.
  constexpr std::size_t kBlock = 16;
  parallel::parallel_for((n + kBlock - 1) / kBlock, threads.value_or(0), [&](std::size_t b) {
    const std::size_t begin = b * kBlock, end = std::min(n, (b + 1) * kBlock);
    prefetch_ahead(frames, begin, end, true);
    for (std::size_t i = begin; i < end; ++i) {
      prefetch_ahead(frames, i + 1, end, false);
      if (cancel.requested() || !frames[i] || !frames[i]->has_stale_computed()) continue;
      if (auto r = directive::refresh_computed(*frames[i], std::nullopt); !r) errors[i] = r.error();
    }
  });
  if (PyErr_Occurred()) throw nb::python_error();
  for (std::size_t i = 0; i < n; ++i)
    if (errors[i]) raise_for_symbol(u.symbols[i], *errors[i]);
}

std::vector<std::string> directive_list(nb::handle directives) {
  if (PyUnicode_Check(directives.ptr())) return {nb::cast<std::string>(directives)};
  std::vector<std::string> out;
  nb::object seq = nb::steal(PySequence_Tuple(directives.ptr()));
  if (!seq.is_valid()) {
    PyErr_Clear();
    raise(PyExc_TypeError, "directives must be a str or a sequence of str");
  }
  for (nb::handle d : seq) {
    if (!PyUnicode_Check(d.ptr())) raise(PyExc_TypeError, "directives must be a str or a sequence of str");
    out.push_back(nb::cast<std::string>(d));
  }
  return out;
}

std::optional<unsigned> thread_count(std::optional<int> threads) {
  if (!threads) return std::nullopt;
  if (*threads < 1) raise(PyExc_ValueError, "threads must be at least 1, got " + std::to_string(*threads));
  return static_cast<unsigned>(*threads);
}

// The long form of every frame: the symbol column first, then the columns
// (all, in first-seen order, or those asked for); a float column a frame
// lacks is NaN there.
DataFrame to_long(PyUniverse& u, const std::optional<std::vector<std::string>>& columns, std::optional<unsigned> threads) {
  fulfill_all(u, threads);
  std::vector<std::string> names;
  std::unordered_map<std::string, core::DType> kinds;
  if (columns) names = *columns;
  for (std::size_t i = 0; i < u.frames.size(); ++i) {
    const DataFrame& df = u.frame(i).df;
    for (std::size_t j = 0; j < df.width(); ++j) {
      const std::string& nm = df.names()[j];
      if (!kinds.contains(nm)) {
        kinds.emplace(nm, df.column_at(j).dtype());
        if (!columns) names.push_back(nm);
      }
    }
  }
  for (const auto& nm : names) {
    if (nm == u.by) raise(PyExc_ValueError, "column \"" + nm + "\" clashes with the symbol column");
    if (!kinds.contains(nm)) pyerr(core::KadmoError::column_not_found(nm));
  }
  std::optional<DataFrame> out;
  for (std::size_t i = 0; i < u.frames.size(); ++i) {
    const DataFrame& df = u.frame(i).df;
    std::vector<std::string> col_names{u.by};
    std::vector<core::Column> cols{core::Column::str(std::vector<std::string>(df.height(), u.symbols[i]))};
    for (const auto& nm : names) {
      col_names.push_back(nm);
      if (const core::Column* c = df.column_ptr(nm)) cols.push_back(*c);
      else if (kinds.at(nm) == core::DType::Float64) cols.push_back(core::Column::f64(std::vector<double>(df.height(), core::kNaN)));
      else
        raise(PyExc_ValueError, "symbol " + core::quoted(u.symbols[i]) + " has no column \"" + nm +
                                    "\", which has no missing value to stand in for it");
    }
    DataFrame part = unwrap(DataFrame::make(std::move(col_names), std::move(cols), df.index()));
    if (!out) out = std::move(part);
    else unwrap(out->append(part));
  }
  if (!out) {
    std::vector<std::string> col_names{u.by};
    std::vector<core::Column> cols{core::Column::str({})};
    out = unwrap(DataFrame::make(std::move(col_names), std::move(cols)));
  }
  return std::move(*out);
}

}  // namespace

void register_universe(nb::module_& m) {
  nb::class_<PyUniverse>(m, "Universe",
      "Many symbols, one kadmo DataFrame each, evaluated together on native threads.\n"
      "\n"
      "Universe(mapping) takes {symbol: DataFrame}; Universe.from_long(data, by='symbol',\n"
      "index='time') splits a long table. The frames are shared, not copied:\n"
      "u[symbol] is the frame itself. len(u), `symbol in u` and iteration over the\n"
      "symbols work as for a dict.\n"
      "Raises TypeError when mapping is not a dict of str (or int) to DataFrame;\n"
      "u[symbol] raises KeyError for a symbol that is not there.\n"
      "\n"
      ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
      "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
      ">>> u = kd.Universe.from_long(bars, index=None)\n"
      ">>> u.compute([\"ma:2\"])\n"
      ">>> u[\"A\"][\"ma:2\"].to_list()\n"
      "[nan, 1.5, 2.5]\n"
      ">>> kd.Universe({\"X\": kd.DataFrame({\"close\": [1.0]})}).symbols\n"
      "['X']")
      .def(
          "__init__",
          [](PyUniverse* self, nb::handle mapping) {
            new (self) PyUniverse();
            if (!PyDict_Check(mapping.ptr()))
              raise(PyExc_TypeError, "Universe(mapping): mapping must be a dict of symbol -> DataFrame");
            nb::object items = nb::steal(PyDict_Items(mapping.ptr()));
            for (nb::handle kv : items) {
              nb::handle k = kv[0], v = kv[1];
              std::string s = symbol_text(k);
              if (!nb::isinstance<PyDataFrame>(v))
                raise(PyExc_TypeError, "Universe(mapping): the value for " + core::quoted(s) + " is not a DataFrame");
              if (self->pos.contains(s)) raise(PyExc_ValueError, "Universe(mapping): symbol " + core::quoted(s) + " twice");
              self->add(std::move(s), nb::borrow(v));
            }
          },
          nb::arg("mapping").none(), nb::sig("def __init__(self, mapping: dict) -> None"))
      .def_static(
          "from_long",
          [](nb::handle data, std::string by, std::optional<std::string> index) {
            nb::object src = as_kadmo_frame(data);
            DataFrame long_df = nb::cast<PyDataFrame&>(src).df;
            if (long_df.has_stale_computed())
              if (auto r = directive::refresh_computed(long_df, std::nullopt); !r) value_err(r.error().error);
            Groups g = group_rows(long_df, by);
            PyUniverse u;
            u.by = by;
            u.index = index;
            for (std::size_t k = 0; k < g.keys.size(); ++k)
              u.add(g.keys[k], nb::cast(PyDataFrame{symbol_frame(long_df, g.rows[k], by, index)}));
            return u;
          },
          nb::arg("data").none(), nb::arg("by") = "symbol", nb::arg("index").none() = "time",
          "Split a long table (a kadmo, pandas or Arrow-capable frame) into one frame per symbol, in first-seen\n"
          "order with rows in their order; the `index` column, when present, becomes each frame's index.\n"
          "\n"
          "The symbol column is left out of the frames; later appends go through the\n"
          "same by and index columns.\n"
          "Raises KeyError when the by column is not there, TypeError when it holds\n"
          "neither text nor integers or data is no table.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> u.symbols, u[\"B\"][\"close\"].to_list()\n"
          "(['A', 'B'], [10.0, 20.0, 30.0])")
      .def("__getitem__",
           [](const PyUniverse& u, const std::string& s) {
             auto it = u.pos.find(s);
             if (it == u.pos.end()) raise(PyExc_KeyError, "symbol " + core::quoted(s) + " not in the universe");
             return u.frames[it->second];
           })
      .def("__len__", [](const PyUniverse& u) { return u.symbols.size(); })
      .def("__contains__", [](const PyUniverse& u, nb::handle s) {
        return PyUnicode_Check(s.ptr()) && u.pos.contains(nb::cast<std::string>(s));
      })
      .def("__iter__", [](const PyUniverse& u) { return nb::iter(nb::cast(u.symbols)); })
      .def_prop_ro("symbols", [](const PyUniverse& u) { return u.symbols; },
          "The symbols in their order, as a new list.\n"
          "\n"
          ">>> kd.Universe({\"X\": kd.DataFrame({\"close\": [1.0]})}).symbols\n"
          "['X']")
      .def("__repr__",
           [](const PyUniverse& u) {
             std::string s = "Universe(" + std::to_string(u.symbols.size()) + " symbols";
             for (std::size_t i = 0; i < u.symbols.size() && i < 5; ++i) s += (i ? ", " : ": ") + u.symbols[i];
             if (u.symbols.size() > 5) s += ", ...";
             return s + ")";
           })
      .def(
          "compute",
          [](PyUniverse& u, nb::handle directives, std::optional<int> threads) {
            const std::vector<std::string> ds = directive_list(directives);
            run_on_frames(u, thread_count(threads),
                          [&](DataFrame& df) -> std::optional<std::pair<std::size_t, directive::CacheError>> {
                            for (std::size_t k = 0; k < ds.size(); ++k)
                              if (auto r = directive::materialize(df, ds[k]); !r) return std::pair{k, r.error()};
                            return std::nullopt;
                          });
          },
          nb::arg("directives").none(), nb::arg("threads").none() = nb::none(),
          "Evaluate and cache each directive on every frame, on `threads` native threads (default: the\n"
          "machine's cores). A failure raises the error of the first failing (symbol, directive), the symbol\n"
          "named, and changes no frame.\n"
          "\n"
          "directives is one directive text or a sequence of them.\n"
          "Raises TypeError when directives is not a str or sequence of str, ValueError\n"
          "when threads < 1, DirectiveError (syntax or value) for a directive a frame\n"
          "cannot evaluate.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> u.compute([\"ma:2\", \"ma:3\"], threads=2)\n"
          ">>> u[\"B\"][\"ma:3\"].to_list()\n"
          "[nan, nan, 20.0]")
      .def(
          "fulfill",
          [](PyUniverse& u, std::optional<int> threads) { fulfill_all(u, thread_count(threads)); },
          nb::arg("threads").none() = nb::none(),
          "Refresh every stale cached column of every frame in parallel, on native threads (the calling thread\n"
          "keeps the interpreter lock, so no other Python thread sees a frame mid-refresh).\n"
          "\n"
          "Raises ValueError when threads < 1, DirectiveError when a refresh fails.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> u.compute(\"ma:2\")\n"
          ">>> u.append(kd.DataFrame({\"symbol\": [\"A\"], \"close\": [4.0]}))\n"
          ">>> u.fulfill()\n"
          ">>> u[\"A\"][\"ma:2\"].to_list()\n"
          "[nan, 1.5, 2.5, 3.5]")
      .def(
          "append",
          [](PyUniverse& u, nb::handle bars) {
            nb::object src = as_kadmo_frame(bars);
            const DataFrame long_df = nb::cast<PyDataFrame&>(src).df;
            Groups g = group_rows(long_df, u.by);
            // What undoes the appends if a later symbol's bars are refused: the
            // height and cached-column records of a plain frame (a full copy
            // would make every append copy the columns it shares), the whole
            // frame when it is tf-aware (a fold rewrites its last row).
            // An append leaves the cached-column records as they were, so
            // they are read back from the frame itself when undoing.
            struct Undo {
              std::size_t index;
              std::size_t height;
              std::optional<PyDataFrame> whole;
            };
            std::vector<Undo> undo;
            undo.reserve(g.keys.size());
            const std::size_t old_count = u.frames.size();
            // One symbol's single bar, written into one frame reused from
            // symbol to symbol (appends copy what they take).
            std::optional<DataFrame> bar;
            // The frames the bars go to (null for a new symbol), known up
            // front so that their loads can be asked for ahead of the appends.
            constexpr std::size_t kNew = static_cast<std::size_t>(-1);
            std::vector<std::size_t> at(g.keys.size(), kNew);
            std::vector<DataFrame*> targets(g.keys.size(), nullptr);
            for (std::size_t k = 0; k < g.keys.size(); ++k)
              if (auto it = u.pos.find(g.keys[k]); it != u.pos.end()) {
                at[k] = it->second;
                targets[k] = &u.frame(it->second).df;
              }
            const LongRow lr(long_df, u.by, u.index);
            // One bar for each of many plain frames (the live round): those
            // bars go in on native threads first, each thread to frames of
            // its own, with the interpreter lock kept by this thread so that
            // no Python code reaches a frame meanwhile. What they decline or
            // refuse is taken up below in symbol order, the first failure
            // there undoing every append.
            enum : std::uint8_t { kLater, kDone, kRefused };
            std::vector<std::uint8_t> lean(g.keys.size(), kLater);
            std::vector<std::optional<core::KadmoError>> refused(g.keys.size());
            std::vector<bool> recorded(g.keys.size(), false);  // in `undo` already
            std::size_t k = 0;  // the symbol being appended to, named in an error
            try {
              // Inside the try: a thread's failure (out of memory) undoes the round too.
              if (g.keys.size() >= kParallelBars && parallel::default_threads() > 1) {
                std::vector<DataFrame*> plain(g.keys.size(), nullptr);  // what the threads may write
                const std::vector<bool> first = first_of_each(targets);
                for (std::size_t i = 0; i < g.keys.size(); ++i)
                  if (at[i] != kNew && first[i] && g.rows[i].size() == 1 && !u.frame(at[i]).tf) {
                    plain[i] = targets[i];
                    undo.push_back({at[i], targets[i]->height(), std::nullopt});
                    recorded[i] = true;
                  }
                constexpr std::size_t kBlock = 16;
                const std::size_t blocks = (g.keys.size() + kBlock - 1) / kBlock;
                parallel::parallel_for(blocks, 0, [&](std::size_t b) {
                  const std::size_t begin = b * kBlock, end = std::min(g.keys.size(), begin + kBlock);
                  prefetch_ahead(plain, begin, end, true);
                  for (std::size_t i = begin; i < end; ++i) {
                    prefetch_ahead(plain, i + 1, end, false);
                    if (!plain[i]) continue;
                    auto r = lr.try_append(*plain[i], g.rows[i][0]);
                    if (!r) {
                      lean[i] = kRefused;
                      refused[i] = std::move(r.error());
                    } else if (*r) {
                      lean[i] = kDone;
                    }
                  }
                });
              }
              prefetch_ahead(targets, 0, targets.size(), true);
              for (; k < g.keys.size(); ++k) {
                if (lean[k] == kDone) continue;
                if (lean[k] == kRefused) unwrap(core::Result<void>(core::fail(std::move(*refused[k]))));
                prefetch_ahead(targets, k + 1, targets.size(), false);
                if (at[k] == kNew) {
                  DataFrame part = symbol_frame(long_df, g.rows[k], u.by, u.index);
                  u.add(g.keys[k], nb::cast(PyDataFrame{std::move(part)}));
                  continue;
                }
                PyDataFrame& f = u.frame(at[k]);
                if (!recorded[k]) undo.push_back({at[k], f.df.height(), f.tf ? std::optional(f) : std::nullopt});
                if (g.rows[k].size() == 1 && !f.tf && lr.append_to(f.df, g.rows[k][0])) continue;
                if (g.rows[k].size() != 1 || !refill_bar(bar, long_df, g.rows[k][0], u.by, u.index))
                  bar = symbol_frame(long_df, g.rows[k], u.by, u.index);
                append_rows(f, *bar);
              }
            } catch (...) {
              for (std::size_t i = u.frames.size(); i-- > old_count;) {
                u.pos.erase(u.symbols[i]);
                u.symbols.pop_back();
                u.frames.pop_back();
              }
              // Latest first: a frame under two symbols took two bars.
              for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
                auto& d = *it;
                PyDataFrame& f = u.frame(d.index);
                if (d.whole) {
                  f = std::move(*d.whole);
                  continue;
                }
                // An append that failed part way (out of memory) left some
                // columns a row longer: those are cut back too.
                bool ragged = f.df.height() != d.height;
                for (std::size_t j = 0; j < f.df.width() && !ragged; ++j) ragged = f.df.column_at(j).len() != d.height;
                if (!ragged) continue;
                const auto computed = f.df.computed();
                f.df = f.df.slice(0, d.height);
                for (const auto& [name, meta] : computed) {
                  if (!f.df.computed_meta(name)) f.df.set_computed(name, meta.directive, meta.lookback);
                  *f.df.computed_meta_mut(name) = meta;
                }
              }
              if (k < g.keys.size()) {
                try {
                  throw;
                } catch (nb::python_error& err) {
                  reraise_for_symbol(g.keys[k], err);
                }
              }
              throw;
            }
          },
          nb::arg("bars").none(),
          "Route each bar of a long table to its symbol's frame (tf-aware frames fold as usual); a new symbol\n"
          "starts a new frame. All or nothing: a failure leaves every frame as it was.\n"
          "\n"
          "bars has the by column (and the index column, when the universe has one).\n"
          "Raises the errors of DataFrame.append (TypeError, ValueError) for bars a\n"
          "frame refuses, with the first such symbol named; KeyError when the by column\n"
          "is missing.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> u.append(kd.DataFrame({\"symbol\": [\"A\", \"C\"], \"close\": [4.0, 5.0]}))\n"
          ">>> u.symbols, u[\"A\"][\"close\"].to_list()\n"
          "(['A', 'B', 'C'], [1.0, 2.0, 3.0, 4.0])")
      .def(
          "to_long",
          [](PyUniverse& u, std::optional<std::vector<std::string>> columns) {
            return PyDataFrame{to_long(u, columns, std::nullopt)};
          },
          nb::arg("columns").none() = nb::none(),
          "One long frame: the symbol column, then the columns of every frame (stale cached columns refreshed\n"
          "first), each frame's index kept.\n"
          "\n"
          "columns picks the columns (default: all of them, in first-seen order); a\n"
          "frame lacking a float column gets NaN there.\n"
          "Raises KeyError for a column no frame has; ValueError for a column named like\n"
          "the symbol column, or a non-float column some frame lacks; DirectiveError\n"
          "when refreshing a stale column fails.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> long = u.to_long([\"close\"])\n"
          ">>> long.columns, long[\"symbol\"].to_list()\n"
          "(['symbol', 'close'], ['A', 'A', 'A', 'B', 'B', 'B'])")
      .def(
          "to_pandas", [](PyUniverse& u) { return nb::cast(PyDataFrame{to_long(u, std::nullopt, std::nullopt)}).attr("to_pandas")(); },
          "The long table as a pandas DataFrame: to_long().to_pandas().\n"
          "\n"
          "Needs pandas (ImportError otherwise); raises as to_long() does.\n"
          "\n"
          ">>> bars = kd.DataFrame({\"symbol\": [\"A\", \"B\", \"A\", \"B\", \"A\", \"B\"],\n"
          "...                      \"close\": [1.0, 10.0, 2.0, 20.0, 3.0, 30.0]})\n"
          ">>> u = kd.Universe.from_long(bars, index=None)\n"
          ">>> u.to_pandas()[\"symbol\"].tolist()\n"
          "['A', 'A', 'A', 'B', 'B', 'B']")
      .def(
          "__arrow_c_stream__",
          [](PyUniverse& u, nb::handle requested_schema) {
            nb::object f = nb::cast(PyDataFrame{to_long(u, std::nullopt, std::nullopt)});
            return f.attr("__arrow_c_stream__")(requested_schema);
          },
          nb::arg("requested_schema").none() = nb::none(), "The long table as an Arrow C stream.");
}

}  // namespace kadmo::py
