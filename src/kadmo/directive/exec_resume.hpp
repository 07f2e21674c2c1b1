#pragma once
// Incremental evaluation: the saved indicator state of a cached directive
// column and the continuation of its values from that state.

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/directive/exec.hpp"
#include "kadmo/directive/types.hpp"

namespace kadmo::directive {

using ResumeState = std::vector<double>;
using ResumedTail = std::optional<std::pair<core::Buffer<double>, ResumeState>>;
struct ResumeHook;

// The command view of a node: Ident (non-empty) or Command; nothing else.
struct CommandView {
  std::string name;  // lowercased, cdl -> style
  std::optional<std::string_view> sub;  // as written
  ArgList args;
  std::span<const Node> series;
};
std::optional<CommandView> as_command(const Node& node);

std::optional<ResumeState> initial_state(const core::DataFrame& frame, const Node& node);

// Values of rows from_row..n-1 (a float column of n - from_row values) and
// the new state; nothing when the state cannot be resumed.
std::optional<std::pair<core::Column, ResumeState>> execute_resume(const core::DataFrame& frame, const Node& node,
                                                                   const ResumeState& state, std::size_t from_row,
                                                                   std::uint64_t origin);

// A resumable command resolved once against a frame whose inputs are all
// float columns of the frame itself: what execute_resume looks up, reads and
// checks on every call, kept. Valid while the frame's names, aliases and set
// of cached columns stay as they were (see DataFrame::layout_id).
struct PreparedResume {
  CommandInput in;                     // frame and inputs unset
  const ResumeHook* hook = nullptr;
  std::vector<std::size_t> input_pos;  // frame positions of in.inputs
};
// Nothing when the node is no resumable command or reads anything other than
// plain (not cached) float columns of the frame.
std::optional<PreparedResume> prepare_resume(const core::DataFrame& frame, const Node& node);

// A prepared command's input set up in `scratch` (a per-thread one, so
// that a refresh allocates nothing) over `frame`: `proto`'s command and
// arguments, and as inputs non-owning views of the frame's float columns
// at `pos` (the frame keeps them alive through the call; no reference count
// is touched, so the columns stay unshared and appends grow them in place).
// The views are dropped when the returned guard goes.
struct ScratchInput {
  CommandInput& in;
  explicit ScratchInput(CommandInput& i) : in(i) {}
  ScratchInput(const ScratchInput&) = delete;
  ScratchInput& operator=(const ScratchInput&) = delete;
  ~ScratchInput() { in.inputs.clear(); }
};
ScratchInput fill_scratch(CommandInput& scratch, const CommandInput& proto, const core::DataFrame& frame,
                          std::span<const std::size_t> pos);

// execute_resume through a prepared command: the same values and state, or
// nothing exactly where execute_resume gives nothing.
ResumedTail run_prepared_resume(const PreparedResume& p, const core::DataFrame& frame, const ResumeState& state,
                                std::size_t from_row, std::uint64_t origin);

std::optional<std::uint64_t> default_period(std::string_view text, std::string_view name);

// Full evaluation together with the state after the last row, in one pass
// over the data: the short warm-up prefix is evaluated directly, the rest is
// resumed from the prefix's state (resumed values equal the batch values bit
// for bit). Nothing when the node has no state; callers then evaluate and
// take the state separately.
std::optional<std::pair<core::Column, ResumeState>> execute_with_state(const core::DataFrame& frame, const Node& node);

// ---- the incremental column of the command registry ----

// A resume in its common live form: the inputs as raw float columns of n
// rows (no missing value among the new rows: the caller checks), the command's
// arguments as prepared once.
struct StepCall {
  std::array<const double*, 5> in{};
  std::size_t n = 0;
  std::span<const ArgValue> values;
  std::uint64_t origin = 0;
};
// Rows from..n-1 continued in place: the state is overwritten with the state
// after row n-1 and the values go to out[0..n-from), exactly what the resume
// gives. False, with the state left as it was (out may hold anything), where
// the resume would decline or do anything but continue: the caller then
// takes the general path.
using StepFn = bool (*)(const StepCall& c, std::span<double> state, std::size_t from, double* out);

struct ResumeHook {
  std::optional<ResumeState> (*state)(const CommandInput& in);
  ResumedTail (*resume)(const CommandInput& in, const ResumeState& state, std::size_t from_row, std::uint64_t origin);
  StepFn step = nullptr;
  // The resume treats a missing input among its rows as the whole evaluation
  // does (the recursive indicators start again after it, the money-flow
  // lines let such a bar add nothing), or declines; a first evaluation need
  // not look for one before resuming over it.
  bool resumes_gaps = false;
};

namespace resume_hooks {
extern const ResumeHook ema, smma, dema, tema, kama, t3, macd, macd_signal, macd_histogram, macdfix,
    macdfix_signal, macdfix_histogram, sar, sarext, atr, natr, rsi, cmo, kdj_k, kdj_d, kdj_j, stochrsi_k,
    stochrsi_d, dx, adx, adxr, plus_di, minus_di, plus_dm, minus_dm, trix, obv, ad, adosc, maxindex, minindex,
    mama, mama_fama, ht_dcperiod, ht_phasor, ht_phasor_quadrature, ht_dcphase, ht_sine, ht_sine_lead, ht_trendline,
    ht_trendmode;
}  // namespace resume_hooks

}  // namespace kadmo::directive
