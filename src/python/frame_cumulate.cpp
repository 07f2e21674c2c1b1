// DataFrame.cumulate and the reading of cumulators= dicts.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

#include <optional>
#include <string>

#include "errors.hpp"
#include "kadmo/directive/cache.hpp"
#include "kadmo/time/cumulate.hpp"
#include "objects.hpp"
#include "timeframe.hpp"

namespace kadmo::py {

using core::DataFrame;

namespace {

// Rows from which a batch cumulation runs without the interpreter lock.
constexpr std::size_t kUnlockedRows = std::size_t{1} << 16;

// UTF-8 of a str, keeping lone surrogates as their bytes.
std::string str_text(PyObject* s) {
  Py_ssize_t len = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s, &len)) return {p, static_cast<std::size_t>(len)};
  PyErr_Clear();
  nb::object b = nb::steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  if (!b.is_valid()) throw nb::python_error();
  return {PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr()))};
}

}  // namespace

time::AggSpec build_agg_spec(nb::handle cumulators) {
  time::AggSpec spec = time::AggSpec::defaults();
  if (cumulators.is_none()) return spec;
  if (!PyDict_Check(cumulators.ptr())) raise(PyExc_TypeError, "cumulators must be a dict of column name -> aggregator name");
  const Py_ssize_t size0 = PyDict_Size(cumulators.ptr());
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(cumulators.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "cumulator keys must be column names (str)");
    if (!PyUnicode_Check(value)) raise(PyExc_TypeError, "cumulator values must be aggregator names like 'sum'");
    spec.set(str_text(key), unwrap(time::parse_agg(str_text(value))));
    if (PyDict_Size(cumulators.ptr()) != size0) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
  }
  return spec;
}

void fold_into(PyDataFrame& self, const DataFrame& rows) {
  if (self.df.computed().empty()) {
    unwrap(time::fold_append(self.df, *self.tf, rows));
    return;
  }
  // A bar of the forming period or of the next one, the usual live cases:
  // folded with the entries left in place, then cut back to the row it
  // rewrote (a new period rewrites none).
  if (auto live = time::fold_live(self.df, *self.tf, rows)) {
    if (auto row = unwrap(std::move(*live))) directive::rewind_computed(self.df, *row);
    return;
  }
  // Rewriting the forming row resets every cached column (a cell write);
  // taken before, their entries say how far they still hold.
  directive::FoldSaved saved = directive::save_computed(self.df);
  std::optional<std::size_t> rewritten;
  auto ok = time::fold_append(self.df, *self.tf, rows, &rewritten);
  directive::restore_computed(self.df, std::move(saved), ok ? rewritten : std::nullopt);
  unwrap(std::move(ok));
}

void add_cumulate_methods(nb::class_<PyDataFrame>& cls) {
  cls.def(
      "cumulate",
      [](const PyDataFrame& self, nb::handle time_frame, std::optional<nb::dict> cumulators) {
        const time::TimeFrame target = resolve_time_frame(time_frame);
        if (self.tf) {
          if (self.tf->time_frame == target) return PyDataFrame(self);
          unwrap(time::check_cumulation(self.tf->time_frame, target));
        }
        time::AggSpec aggs = build_agg_spec(cumulators ? nb::handle(*cumulators) : nb::none());
        // Stale cached columns hold padding in their new rows: bring them up
        // to date on a snapshot so that their real values are aggregated and
        // the receiver stays as it was. A long frame is cumulated without the
        // interpreter lock, on a snapshot (a writer copies storage it shares
        // first, so the snapshot keeps its rows whatever other threads do).
        struct Done {
          std::optional<directive::CacheError> refresh;
          core::Result<time::Cumulator> cum = core::fail(core::KadmoError::value(""));
          core::Result<DataFrame> frame = core::fail(core::KadmoError::value(""));
        };
        auto run = [&](DataFrame& source) {
          Done d;
          if (source.has_stale_computed())
            if (auto ok = directive::refresh_computed(source, std::nullopt); !ok) {
              d.refresh = ok.error();
              return d;
            }
          d.cum = time::cumulate(source, target, std::move(aggs));
          if (d.cum) {
            d.frame = d.cum->frame();
            if (d.frame) d.frame->set_index_name(source.index_name());
          }
          return d;
        };
        DataFrame snap = self.df;
        Done d;
        if (snap.height() >= kUnlockedRows) {
          nb::gil_scoped_release released;
          d = run(snap);
        } else {
          d = run(snap);
        }
        if (d.refresh) {
          if (d.refresh->stage == directive::CacheError::Stage::Syntax) syntax_err(d.refresh->error);
          value_err(d.refresh->error);
        }
        time::Cumulator cum = unwrap(std::move(d.cum));
        DataFrame out = unwrap(std::move(d.frame));
        return PyDataFrame{std::move(out), time::TfState{std::move(cum.pending), std::move(cum.aggs), target}};
      },
      nb::arg("time_frame").none(), nb::arg("cumulators").none() = nb::none(),
      "Resample the bars to a coarser time frame (a TimeFrame or a label like '15m', '1d'): one row per period, "
      "labelled by its first bar, aggregated per column (open first, high max, low min, close last, volume sum, "
      "anything else last; override with cumulators={'column': 'first'|'max'|'min'|'last'|'sum'}).\n"
      "\n"
      "The result is tf-aware: bars appended to it fold into its last period (a bar\n"
      "with the timestamp of a pending one replaces it) or open a new one; a bar of\n"
      "a closed period is refused. Periods are keyed in the index's zone.\n"
      "Raises TypeError / ValueError for an unreadable time frame or cumulator,\n"
      "ValueError for a time frame that is not coarser than the frame's own or a\n"
      "frame without a datetime index.\n"
      "\n"
      ">>> t = kd.to_datetime([\"2024-01-02 09:30:00\", \"2024-01-02 09:31:00\", \"2024-01-02 09:35:00\"])\n"
      ">>> bars = kd.DataFrame({\"time\": t, \"close\": [1.0, 2.0, 3.0], \"volume\": [10.0, 20.0, 30.0]}).set_index(\"time\")\n"
      ">>> m5 = bars.cumulate(\"5m\")\n"
      ">>> m5[\"close\"].to_list(), m5[\"volume\"].to_list()\n"
      "([2.0, 3.0], [30.0, 30.0])");
}

}  // namespace kadmo::py
