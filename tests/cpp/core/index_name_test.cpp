// The index's name through the transforms that keep the index, and where it
// comes from and goes to (set_index, reset_index, append).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame_support.hpp"
#include "kadmo/core/reshape.hpp"
#include "kadmo/core/selection.hpp"

namespace kadmo::core {
namespace {

using test_support::frame;

// Unwraps a Result, recording a test failure with the error text when the Result holds an error.
template <class T>
T ok(Result<T>&& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return std::move(*r);
}

// Three rows one minute apart, 60,000,000,000 ns each; v ends in NaN so the NA transforms have a
// cell to act on.
DataFrame named() {
  // 1970-01-01 00:00:00, 00:01:00, 00:02:00 UTC.
  const std::int64_t m = 60'000'000'000;
  DataFrame df = frame({"time", "v", "w"},
                       {Column::datetime({0, m, 2 * m}), Column::f64({1.0, 2.0, kNaN}), Column::i64({1, 2, 3})});
  // "time" moves into the index, and the index takes the column's name.
  DataFrame out = ok(df.set_index("time"));
  EXPECT_EQ(out.index_name(), "time");
  return out;
}

TEST(IndexName, KeptByTransformsThatKeepTheIndex) {
  const DataFrame df = named();
  // Rows 2 and 0 give a reordered pick; column position 1 is taken twice under the names "w" and
  // "w2".
  const std::vector<std::size_t> rows = {2, 0};
  const std::vector<std::size_t> cols = {1, 1};
  const std::vector<std::string> names = {"w", "w2"};
  const std::vector<std::string> sel = {"w"};
  const std::vector<std::uint8_t> mask = {1, 0, 1};
  const std::vector<std::pair<std::string, DType>> casts = {{"w", DType::Float64}};
  const std::vector<std::string> gone = {"w"};
  // A label of 0 matches the first row's time value of 0 ns.
  const std::vector<Label> labels = {Label{std::int64_t{0}}};
  StringMap<std::string> rename;
  rename.emplace("v", "x");
  const Tz tokyo = Tz::parse("Asia/Tokyo").value();
  // Each transform runs on the same const frame, and its result must still name its index "time".
  const std::vector<std::pair<const char*, std::function<DataFrame()>>> cases = {
      {"take", [&] { return df.take(rows); }},
      {"slice", [&] { return df.slice(1, 3); }},
      {"select", [&] { return ok(df.select(sel)); }},
      {"filter_mask", [&] { return ok(df.filter_mask(mask)); }},
      {"without_column", [&] { return df.without_column(0); }},
      {"astype", [&] { return ok(df.astype(casts)); }},
      {"tz_convert", [&] { return ok(df.tz_convert(tokyo)); }},
      {"copy", [&] { return DataFrame(df); }},
      {"head", [&] { return head(df, 2); }},
      {"tail", [&] { return tail(df, 2); }},
      {"isna", [&] { return ok(isna_frame(df)); }},
      {"notna", [&] { return ok(notna_frame(df)); }},
      {"fillna", [&] { return ok(fillna_frame(df, 0.0, std::nullopt)); }},
      {"dropna", [&] { return dropna_frame(df, DropHow::Any); }},
      {"drop_columns", [&] { return ok(drop_columns(df, gone)); }},
      {"drop_rows", [&] { return drop_rows(df, labels); }},
      {"rename", [&] { return ok(rename_columns(df, rename)); }},
      {"sort_index", [&] { return sort_index(df, false); }},
      {"tz_localize", [&] { return ok(tz_localize(df, tokyo)); }},
      {"compare_frames", [&] { return ok(compare_frames(df, df, CmpOp::Eq)); }},
      {"compare_frame_scalar", [&] { return ok(compare_frame_scalar(df, 1.0, CmpOp::Gt)); }},
      {"project by name", [&] { return ok(project(df, std::vector<std::size_t>{1}, sel, rows)); }},
      {"project by position", [&] { return ok(project(df, cols, names, rows)); }},
  };
  for (const auto& [what, fn] : cases) EXPECT_EQ(fn().index_name(), "time") << what;
}

TEST(IndexName, SetIndexResetIndexAndAppend) {
  DataFrame df = named();
  // reset_index restores the column under the name; unnamed it is "index".
  DataFrame back = ok(reset_index(df, false));
  EXPECT_EQ(back.names(), (std::vector<std::string>{"time", "v", "w"}));
  EXPECT_EQ(back.index_name(), "");
  // With no name on the index, the restored column is called "index".
  EXPECT_EQ(ok(reset_index(back, false)).names().front(), "index");
  // Passing true drops the index instead of restoring it, leaving only v and w.
  EXPECT_EQ(ok(reset_index(df, true)).names(), (std::vector<std::string>{"v", "w"}));
  // set_index through an alias names the index after the column itself.
  back.set_alias("t", "time");
  // The alias "t" leads to "time", and the index takes that name, not "t".
  EXPECT_EQ(ok(back.set_index("t")).index_name(), "time");
  // append keeps the receiver's name.
  DataFrame other = df.slice(0, 1);
  other.set_index_name("other");
  // The appended row's index is named "other", but the receiver keeps "time" while growing from 3
  // rows to 4.
  ASSERT_TRUE(df.append(other));
  EXPECT_EQ(df.index_name(), "time");
  EXPECT_EQ(df.height(), 4u);
}

}  // namespace
}  // namespace kadmo::core
