#pragma once
// Text and HTML tables of frames, series and rows, as users see them in a
// terminal or a notebook; and the summary statistics of describe(). Plain
// text work, so it lives here and the binding only hands the result over.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kadmo/core/column.hpp"
#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/index.hpp"

namespace kadmo::core {

struct DisplayOptions {
  // Frames up to this many rows are shown whole; longer ones show the first
  // ceil(max_rows / 2) and the last floor(max_rows / 2) rows.
  std::size_t max_rows = 10;
  // Middle columns are left out so that every text line fits this width.
  std::size_t width = 100;
  // Longer cells (text, names) are cut to this many characters.
  std::size_t max_colwidth = 40;
};

// The dtype of an index as pandas spells it: "int64", "object",
// "datetime64[ns]" or "datetime64[ns, America/New_York]"; empty for a range.
std::string index_dtype_text(const Index& index);

std::string frame_text(const DataFrame& df, const DisplayOptions& opt = {});
std::string frame_html(const DataFrame& df, const DisplayOptions& opt = {});
std::string series_text(std::optional<std::string_view> name, const Column& column, const Index& index,
                        const DisplayOptions& opt = {});
// A frame of exactly one row, shown one column per line.
std::string row_text(const DataFrame& row, const DisplayOptions& opt = {});

// count, mean, std, min, 25%, 50%, 75% and max of every float and int
// column (NaN skipped, std with ddof 1, quartiles linearly interpolated),
// as a frame indexed by those eight names; an error when there is none.
Result<DataFrame> describe(const DataFrame& df);

}  // namespace kadmo::core
