#pragma once
// Directive columns cached on a frame: lookup by name or canonical text,
// evaluation and caching, and the refresh of stale cached columns after
// rows were appended.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/error.hpp"
#include "kadmo/directive/types.hpp"

namespace kadmo::directive {

// Which mapping the Python side applies: syntax errors of user text, or
// evaluation errors (refresh included).
struct CacheError {
  enum class Stage : std::uint8_t { Syntax, Eval } stage;
  core::KadmoError error;
};
template <class T>
using CacheResult = std::expected<T, CacheError>;

// df[key] for a text key: the name of the column to return (the key itself
// for an existing column, else the canonical text), refreshed or evaluated
// and cached as needed.
CacheResult<std::string> materialize(core::DataFrame& frame, std::string_view key);

// exec(directive, create_column).
CacheResult<core::Column> exec_directive(core::DataFrame& frame, std::string_view text, bool create_column);

// A directive evaluated over the frame without caching it (name lists).
CacheResult<core::Column> evaluate_uncached(core::DataFrame& frame, std::string_view text);

// Refresh every stale computed column, or only `name` when given.
CacheResult<void> refresh_computed(core::DataFrame& frame, std::optional<std::string_view> name);

// The cached columns' entries around a fold that may rewrite rows in place
// (which resets every cached column, as any cell write does). Taken before
// the fold: the states and prepared refreshes are moved out, not copied.
struct FoldSaved {
  std::vector<std::pair<std::string, core::ComputedMeta>> entries;
};
FoldSaved save_computed(core::DataFrame& frame);

// After the fold: when it rewrote row `row` (and maybe later rows), every
// cached column is put back as it was, cut to the rows before `row`, so that
// its next refresh resumes from there instead of starting over. Columns the
// fold wrote itself stay plain. From then on the resumable ones keep, next to
// their state, the state one row earlier: a rewritten forming row resumes
// from the last closed period. Without a rewrite (or after a failed fold)
// the entries are put back unchanged.
void restore_computed(core::DataFrame& frame, FoldSaved&& saved, std::optional<std::size_t> row);

// What save_computed, a fold that rewrote row `row` and restore_computed
// together leave, for a fold that left the entries in place (time::fold_live):
// each entry is cut back in its own buffers, nothing moved out or allocated
// once the states have their room.
void rewind_computed(core::DataFrame& frame, std::size_t row);

// Whether a window of recent rows reproduces every value of the tree: each
// command in it is finite-window and each name is a column or such a command.
bool tree_finite_window(const core::DataFrame& frame, const Node& node);
bool values_are_positions(const Node& node);

}  // namespace kadmo::directive
