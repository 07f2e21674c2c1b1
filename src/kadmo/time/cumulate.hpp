#pragma once
// Down-sampling fine bars into coarse ones, in one batch (cumulate) and live
// (fold_append): a tf-aware frame keeps the fine bars of its forming last
// period so that each later bar can re-aggregate just that period.

#include <optional>
#include <span>
#include <vector>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/error.hpp"
#include "kadmo/time/agg.hpp"
#include "kadmo/time/time_frame.hpp"

namespace kadmo::time {

struct Cumulator {
  std::optional<core::DataFrame> closed;   // one row per completed period
  std::optional<core::DataFrame> pending;  // the fine bars of the last period
  AggSpec aggs;

  // closed followed by the aggregate of pending.
  core::Result<core::DataFrame> frame() const;
};

// Splits the rows into runs of equal period key in `tf` (the index zone's
// calendar; rows are never reordered, so a key seen again after another one
// starts a new run); every run but the last is aggregated into `closed`.
core::Result<Cumulator> cumulate(const core::DataFrame& frame, TimeFrame tf, AggSpec aggs);

// What a tf-aware frame carries next to its table.
struct TfState {
  std::optional<core::DataFrame> pending;  // fine bars of the forming period, one per timestamp
  AggSpec aggs;
  TimeFrame time_frame = TimeFrame::D1;
  // What the live fold looks up by name, kept for one layout of the frame
  // and of the pending bars: the frame position and aggregator of each
  // pending column (no position: none).
  // With them, each pending column's aggregate after the pending bar of
  // instant `agg_last`, the last of `agg_rows`: the next bar folds into it.
  struct LiveLookups {
    std::uint64_t frame_layout = 0, pending_layout = 0;
    std::vector<std::size_t> pos;
    std::vector<Agg> aggs;
    std::vector<double> agg;
    std::size_t agg_rows = 0;
    std::int64_t agg_last = 0;
  };
  LiveLookups live;
};

// The saved form of a TfState: its pending bars as a list of frames, and a
// state rebuilt from such a list, checked against the frame it belongs to
// (a Value error when the bars cannot be the forming period of `frame`).
std::vector<core::DataFrame> pending_frames(const TfState& state);
core::Result<TfState> restore_tf_state(std::vector<core::DataFrame> pending, AggSpec aggs, TimeFrame tf,
                                       const core::DataFrame& frame);

// Folds the rows of `other` (datetime index) into `frame`, in order, with
// period keys in the zone of the frame's index. A bar of the forming period
// takes its place among the pending bars (replacing one of the same
// timestamp) and the last row becomes their aggregate; a later bar of another
// period appends a row. A bar that is neither (an earlier period, or NaT) is
// refused. All or nothing: on failure neither frame nor state has changed.
// `rewritten`, when given, receives the first existing row whose cells the
// fold rewrote in place (nothing when it only appended rows): cached columns
// are good up to the row before it.
core::Result<void> fold_append(core::DataFrame& frame, TfState& state, const core::DataFrame& other,
                               std::optional<std::size_t>* rewritten = nullptr);

// The usual steps of a live feed on a frame with cached columns: one bar,
// later than every pending one, either of the forming period (where the fold
// writes only float columns that are not cached) or opening the next one.
// The bar is folded as fold_append folds it, but the cached columns' entries
// are left as they were instead of being reset; the caller rewinds them to
// the row returned, which the fold rewrote (nothing when it only added a
// row). Nothing at all (and nothing changed) when the case does not apply;
// an error leaves frame and state unchanged.
std::optional<core::Result<std::optional<std::size_t>>> fold_live(core::DataFrame& frame, TfState& state,
                                                                  const core::DataFrame& bar);

// fold_live for a bar of the forming period given as float values for the
// pending bars' columns, in their order, at instant t: no bar frame built.
// Nothing (and nothing changed) when that does not apply.
std::optional<core::Result<std::optional<std::size_t>>> fold_live_values(core::DataFrame& frame, TfState& state,
                                                                         std::span<const double> values,
                                                                         std::int64_t t);

}  // namespace kadmo::time
