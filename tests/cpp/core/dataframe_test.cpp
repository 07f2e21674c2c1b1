/*
 * Tests the DataFrame core: construction checks, name and alias lookup, copy sharing, append,
 * slicing of computed metadata, positional assignment, the main transforms, set_column and the
 * append-order check. Frames come from test_support::frame, and copies of a frame share column
 * storage and the index until one of them is written, so many tests copy a frame, change the copy
 * and check the original. For calls that must fail, a Snapshot taken before the call is compared
 * with one taken after, so any change of names, dtypes, lengths, height or index shows up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kadmo/core/dataframe.hpp"

#include "frame_support.hpp"

using namespace kadmo::core;

namespace {

using test_support::frame;

// Everything a failed call must leave as it was.
struct Snapshot {
  std::vector<std::string> names;
  std::vector<DType> dtypes;
  std::vector<std::size_t> lens;
  std::size_t height;
  Index index;
  // Takes names, height and index from the frame, then one dtype and one length per column in
  // column order, so the vectors line up with names.
  explicit Snapshot(const DataFrame& df) : names(df.names()), height(df.height()), index(df.index()) {
    for (const auto& c : df.columns()) {
      dtypes.push_back(c.dtype());
      lens.push_back(c.len());
    }
  }
  // The defaulted comparison goes member by member; cell values are not part of it, only the
  // shape, the types and the index.
  bool operator==(const Snapshot&) const = default;
};

}  // namespace

// Each bad make returns an error holding a kind and a message; an empty make succeeds with height
// 0.
TEST(DataFrame, ConstructorChecks) {
  auto a = DataFrame::make({"a"}, {});
  EXPECT_EQ(a.error().message, "1 names but 0 columns");
  auto b = DataFrame::make({"a", "b"}, {Column::f64({1, 2}), Column::i64({1, 2, 3})});
  EXPECT_EQ(b.error().kind, ErrorKind::Shape);
  // Height comes from the first column: "a" has 2 rows, so "b" with 3 is the one reported.
  EXPECT_EQ(b.error().message, "column \"b\" has length 3 but frame height is 2");
  auto c = DataFrame::make({"a"}, {Column::f64({1, 2})}, Index::range(3));
  EXPECT_EQ(c.error().message, "index length 3 != frame height 2");
  auto empty = DataFrame::make({}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height(), 0u);
  // A frame with no columns still gets a Range index, not an absent one.
  EXPECT_EQ(empty->index().kind(), Index::Kind::Range);
}

// With two columns named "x", lookup returns the later one, whose value is 2.0.
TEST(DataFrame, DuplicateNamesLastWinsAndAliasesResolveOneStep) {
  DataFrame df = frame({"x", "x"}, {Column::f64({1}), Column::f64({2})});
  EXPECT_EQ((*df.column("x")->f64_values())[0], 2.0);
  df.set_alias("y", "x");
  df.set_alias("z", "y");
  EXPECT_TRUE(df.has_column("y"));
  EXPECT_FALSE(df.has_column("z"));  // resolution is one step
  EXPECT_EQ(df.column("nope").error().kind, ErrorKind::ColumnNotFound);
}

// The copy starts on the same column storage and the same index pointer; the append on b must copy
// both first, so a keeps 3 rows in its height, its column and its index.
TEST(DataFrame, CloneSharesStorageAndWritesCopy) {
  DataFrame a = frame({"c"}, {Column::f64({1, 2, 3})});
  DataFrame b = a;
  EXPECT_EQ(a.column_at(0).storage_id(), b.column_at(0).storage_id());
  EXPECT_EQ(a.index_ptr(), b.index_ptr());
  DataFrame bar = frame({"c"}, {Column::f64({4})});
  ASSERT_TRUE(b.append(bar));
  EXPECT_EQ(a.height(), 3u);
  EXPECT_EQ(a.column_at(0).len(), 3u);
  EXPECT_EQ(a.index().len(), 3u);
  EXPECT_EQ(b.height(), 4u);
  EXPECT_EQ((*b.column_at(0).f64_values())[3], 4.0);
}

TEST(DataFrame, AppendPaddingRules) {
  DataFrame df = frame({"close", "vol"}, {Column::f64({1, 2}), Column::i64({10, 20})});
  DataFrame bar = frame({"close"}, {Column::f64({3})});
  ASSERT_TRUE(df.append(bar));
  const Column& vol = *df.column_ptr("vol");
  ASSERT_EQ(vol.dtype(), DType::Float64);
  EXPECT_EQ((*vol.f64_values())[1], 20.0);
  EXPECT_TRUE(std::isnan((*vol.f64_values())[2]));
  // Two range rows plus one range row give range(3), not labels 0, 1, 0.
  EXPECT_EQ(df.index(), Index::range(3));
}

// Each case works on its own copy of base, so a failure in one case cannot leak into the next
// through shared storage.
TEST(DataFrame, AppendFailuresLeaveFrameUnchanged) {
  DataFrame base = frame({"a", "s", "b"}, {Column::f64({1}), Column::str({"x"}), Column::boolean({1})});
  struct Case {
    DataFrame other;
    ErrorKind kind;
    std::string msg;
  };
  // Object and bool columns cannot be padded, int64 is not appended onto float64, the index kinds
  // must match, and an appended frame may not bring a new column.
  std::vector<Case> cases = {
      {frame({"a", "b"}, {Column::f64({2}), Column::boolean({0})}), ErrorKind::DType,
       "cannot append: column \"s\" (object) is missing from the appended frame and has no missing-value "
       "representation"},
      {frame({"a", "s"}, {Column::f64({2}), Column::str({"y"})}), ErrorKind::DType,
       "cannot append: column \"b\" (bool) is missing from the appended frame and has no missing-value "
       "representation"},
      {frame({"a", "s", "b"}, {Column::i64({2}), Column::str({"y"}), Column::boolean({0})}), ErrorKind::DType,
       "cannot append a int64 column onto a float64 column"},
      {frame({"a", "s", "b"}, {Column::f64({2}), Column::str({"y"}), Column::boolean({0})}, Index::strings({"r"})),
       ErrorKind::DType, "cannot append rows with a string index to a frame with a range index"},
      {frame({"a", "s", "b"}, {Column::f64({2}), Column::str({"y"}), Column::boolean({0})}, Index::datetime({7})),
       ErrorKind::DType, "cannot append rows with a datetime index to a frame with a range index"},
      {frame({"a", "s", "b", "vol"}, {Column::f64({2}), Column::str({"y"}), Column::boolean({0}), Column::f64({9})}),
       ErrorKind::Value,
       "cannot append: column \"vol\" is not a column of the frame (add it first, e.g. df[\"vol\"] = value)"},
  };
  for (auto& c : cases) {
    DataFrame df = base;
    Snapshot before(df);
    auto r = df.append(c.other);
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.msg);
    // The frame must look exactly as it did before the failed append.
    EXPECT_TRUE(Snapshot(df) == before) << c.msg;
  }
}

// The computed entry keeps rows at 2 while the frame grows to 3, which is what marks it stale; the
// padded bool row reads 0.
TEST(DataFrame, AppendComputedColumnsGoStale) {
  DataFrame df = frame({"close", "sig"}, {Column::f64({1, 2}), Column::boolean({1, 0})});
  df.set_computed("sig", "close>1", 0);
  DataFrame bar = frame({"close"}, {Column::f64({3})});
  ASSERT_TRUE(df.append(bar));
  EXPECT_EQ(df.computed_meta("sig")->rows, 2u);
  EXPECT_TRUE(df.has_stale_computed());
  EXPECT_EQ(*df.column_ptr("sig")->bool_values(), (std::vector<std::uint8_t>{1, 0, 0}));
  // Writing the tail from row 2 with one value brings the entry up to the frame's 3 rows and
  // clears the stale flag.
  ASSERT_TRUE(df.update_computed_tail("sig", 2, Column::boolean({1})));
  EXPECT_FALSE(df.has_stale_computed());
  auto bad = df.update_computed_tail("sig", 0, Column::f64({1}));
  EXPECT_EQ(bad.error().message, "computed tail dtype float64 does not match column \"sig\" dtype bool");
}

// Range labels 0 and 1 joined with integer label 1000 give an integer index {0, 1, 1000}.
TEST(DataFrame, AppendIndexKinds) {
  // Range and integer labels combine; a datetime index never turns into numbers.
  DataFrame a = frame({"x"}, {Column::f64({1, 2})});
  DataFrame b = frame({"x"}, {Column::f64({3})}, Index::integer({1000}));
  ASSERT_TRUE(a.append(b));
  EXPECT_EQ(a.index(), Index::integer({0, 1, 1000}));
  DataFrame when = frame({"x"}, {Column::f64({1})}, Index::datetime({5}));
  auto r = when.append(frame({"x"}, {Column::f64({2})}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot append rows with a range index to a frame with a datetime index");
  // The refused append leaves the datetime frame at its one row.
  EXPECT_EQ(when.height(), 1u);
  // An empty frame takes the index of its first rows; rows of no height add nothing.
  DataFrame empty = frame({"x"}, {Column::f64({})});
  ASSERT_TRUE(empty.append(when));
  EXPECT_EQ(empty.index(), Index::datetime({5}));
  ASSERT_TRUE(when.append(frame({"x"}, {Column::f64({})})));
  EXPECT_EQ(when.index(), Index::datetime({5}));
  // A default-constructed frame takes both the columns and the index of what it receives.
  DataFrame none;
  ASSERT_TRUE(none.append(when));
  EXPECT_EQ(none.names(), std::vector<std::string>{"x"});
  EXPECT_EQ(none.index(), Index::datetime({5}));
  // Two different fixed offsets are appended: the result keeps the receiver's zone and the stored
  // values 5 and 6.
  DataFrame c = frame({"x"}, {Column::f64({1})}, Index::datetime({5}, Tz::fixed(3600)));
  DataFrame d = frame({"x"}, {Column::f64({2})}, Index::datetime({6}, Tz::fixed(-3600)));
  ASSERT_TRUE(c.append(d));
  EXPECT_EQ(c.index(), Index::datetime({5, 6}, Tz::fixed(3600)));
}

TEST(DataFrame, SelfAppendDoublesRows) {
  DataFrame a = frame({"x"}, {Column::f64({1, 2})});
  // The appended rows are the two that were there before the call, so the frame doubles to 4 rows
  // instead of growing further.
  ASSERT_TRUE(a.append(a));
  EXPECT_EQ(*a.column_at(0).f64_values(), (std::vector<double>{1, 2, 1, 2}));
  EXPECT_EQ(a.index(), Index::range(4));
}

// The "m" entry is set with 3 and a state. A slice keeps it with rows and origin moved to the
// slice, and keeps the state only when the slice runs to row 10.
TEST(DataFrame, SliceKeepsComputedMetadataThatFits) {
  DataFrame df = frame({"c", "m"}, {Column::f64(std::vector<double>(10, 1.0)), Column::f64(std::vector<double>(10, 1.0))});
  df.set_computed("m", "ma:3", 3);
  df.set_computed_state("m", std::vector<double>{1.0});
  DataFrame s = df.slice(2, 5);
  const ComputedMeta* m = s.computed_meta("m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rows, 3u);
  EXPECT_EQ(m->origin, 2u);
  EXPECT_FALSE(m->state);  // the state describes rows up to 10
  // A two-row slice drops the entry, while the three-row slice above keeps it.
  EXPECT_EQ(df.slice(2, 4).computed_meta("m"), nullptr);
  // The end is clamped to the height: rows 4 to 10 give 6, and the slice reaches the end, so the
  // state stays.
  DataFrame tail = df.slice(4, 100);
  EXPECT_EQ(tail.height(), 6u);
  ASSERT_NE(tail.computed_meta("m"), nullptr);
  EXPECT_TRUE(tail.computed_meta("m")->state);
  // A start past the end gives an empty frame, not an error.
  EXPECT_EQ(df.slice(7, 3).height(), 0u);
}

TEST(DataFrame, AssignPositions) {
  DataFrame df = frame({"i", "f", "s"}, {Column::i64({1, 2}), Column::f64({1, 2}), Column::str({"a", "b"})});
  df.set_computed("f", "x", 0);
  df.set_computed("other", "y", 0);
  std::size_t pos0[] = {0};
  // 2.0 is a whole number inside the int64 range, so the int column stays int64 and holds 2.
  ASSERT_TRUE(df.assign_positions(0, pos0, Column::f64({2.0})));
  EXPECT_EQ(df.column_at(0).dtype(), DType::Int64);
  EXPECT_EQ((*df.column_at(0).i64_values())[0], 2);
  // A whole float beyond the int64 range is not saturated into the int column.
  {
    // The copy keeps this overflow case from changing df, which the later steps still use as
    // int64.
    DataFrame big = df;
    ASSERT_TRUE(big.assign_positions(0, pos0, Column::f64({1e300})));
    EXPECT_EQ(big.column_at(0).dtype(), DType::Float64);
    EXPECT_EQ((*big.column_at(0).f64_values())[0], 1e300);
  }
  // 1.5 is not whole, so the column becomes float64 and the untouched row 2 reads as 2.0.
  ASSERT_TRUE(df.assign_positions(0, pos0, Column::f64({1.5})));
  EXPECT_EQ(df.column_at(0).dtype(), DType::Float64);
  EXPECT_EQ(*df.column_at(0).f64_values(), (std::vector<double>{1.5, 2.0}));
  // Writing drops the written column's entry and resets the others.
  std::size_t both[] = {0, 1};
  // One value is spread over both selected rows; "f" is column 1 and loses its entry, while
  // "other" keeps its entry with rows reset to 0.
  ASSERT_TRUE(df.assign_positions(1, both, Column::i64({7})));
  EXPECT_EQ(df.computed_meta("f"), nullptr);
  EXPECT_EQ(df.computed_meta("other")->rows, 0u);

  struct Case {
    std::size_t col;
    std::vector<std::size_t> pos;
    Column values;
    const char* msg;
  };
  // A single value may fill many rows, but 3 values for 2 rows are refused; object and numeric
  // columns take no values of the other kind.
  std::vector<Case> cases = {
      {3, {0}, Column::f64({1}), "column position 3 is out of range (width 3)"},
      {1, {0, 1}, Column::f64({1, 2, 3}), "cannot assign 3 values to 2 selected rows"},
      {1, {0, 2}, Column::f64({1}), "row position 2 is out of range (height 2)"},
      {2, {0}, Column::f64({1}), "cannot assign float64 values into a object column"},
      {1, {0}, Column::str({"x"}), "cannot assign object values into a float64 column"},
  };
  for (auto& c : cases) {
    DataFrame before = df;
    auto r = df.assign_positions(c.col, c.pos, c.values);
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message, c.msg);
    // The values of column 1 are compared, not only its shape, so a failed call must not have
    // written part of the cells.
    EXPECT_TRUE(df.column_at(1).equals(before.column_at(1)));
  }
}

TEST(DataFrame, Transforms) {
  DataFrame df = frame({"t", "v", "f"}, {Column::datetime({1, 2, 3}), Column::i64({5, 6, 7}), Column::f64({1, 2, 3})});
  // The "t" column moves into a datetime index and leaves the columns.
  auto idx = df.set_index("t");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->names(), (std::vector<std::string>{"v", "f"}));
  EXPECT_EQ(idx->index(), Index::datetime({1, 2, 3}));
  EXPECT_EQ(df.set_index("f").error().message, "cannot use a float64 column as an index (only datetime / int64 / string)");
  // df still has its range index, so converting its zone fails, while the indexed copy converts.
  EXPECT_EQ(df.tz_convert(Tz::fixed(60)).error().message, "tz_convert requires a DatetimeIndex");
  auto conv = idx->tz_convert(Tz::fixed(3600));
  EXPECT_EQ(conv->index().tz(), Tz::fixed(3600));

  std::uint8_t mask[] = {1, 0, 1};
  auto f = df.filter_mask(mask);
  EXPECT_EQ(*f->column("v")->i64_values(), (std::vector<std::int64_t>{5, 7}));
  // Filtering turns the range index into integer labels that keep the original positions 0 and 2.
  EXPECT_EQ(f->index(), Index::integer({0, 2}));
  std::uint8_t short_mask[] = {1};
  EXPECT_EQ(df.filter_mask(short_mask).error().message, "boolean mask length 1 != frame height 3");

  std::string names[] = {"f", "v"};
  auto sel = df.select(names);
  // The selected column shares storage with the source column "f" at position 2 instead of copying
  // it.
  EXPECT_EQ(sel->column_at(0).storage_id(), df.column_at(2).storage_id());
  std::string missing[] = {"q"};
  EXPECT_EQ(df.select(missing).error().kind, ErrorKind::ColumnNotFound);

  std::pair<std::string, DType> m[] = {{"v", DType::Float64}};
  auto cast = df.astype(m);
  EXPECT_EQ(cast->column("v")->dtype(), DType::Float64);
  std::pair<std::string, DType> bad[] = {{"t", DType::Bool}};
  EXPECT_EQ(df.astype(bad).error().message, "cannot cast a datetime64[ns] column to bool");

  // Values come out row by row across t, v and f: the first row is t 1, v 5, f 1.
  EXPECT_EQ(df.to_row_major_f64(), (std::vector<double>{1, 5, 1, 2, 6, 2, 3, 7, 3}));
}

TEST(DataFrame, SetColumn) {
  DataFrame df;
  // The first column sets the height and builds an index of the same length.
  ASSERT_TRUE(df.set_column("a", Column::f64({1, 2})));
  EXPECT_EQ(df.height(), 2u);
  EXPECT_EQ(df.index().len(), 2u);
  auto r = df.set_column("b", Column::f64({1}));
  EXPECT_EQ(r.error().message, "new column \"b\" has length 1 but frame height is 2");
  df.set_alias("x", "a");
  // Setting through the alias "x" replaces "a" rather than adding a column, so the width stays 1.
  ASSERT_TRUE(df.set_column("x", Column::f64({5, 6})));
  EXPECT_EQ(df.width(), 1u);
  EXPECT_EQ((*df.column_at(0).f64_values())[0], 5.0);
}

TEST(DataFrame, AppendOrderOnAscendingDatetimeIndex) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  DataFrame df = frame({"x"}, {Column::f64({1, 2})}, Index::datetime({10 * kSecond, 20 * kSecond}));
  auto bar = [](std::int64_t ns) { return frame({"x"}, {Column::f64({0})}, Index::datetime({ns})); };
  // Equal labels are kept (duplicates), later ones too.
  EXPECT_TRUE(check_append_order(df, bar(20 * kSecond)));
  ASSERT_TRUE(df.append(bar(20 * kSecond)));
  // 19 seconds plus 250,000,000 ns is 19.25 s, earlier than the last label of 20 s.
  auto r = check_append_order(df, bar(19 * kSecond + 250'000'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Value);
  EXPECT_EQ(r.error().message,
            "cannot append a bar at 1970-01-01 00:00:19.25: it is earlier than 1970-01-01 00:00:20, the label before "
            "it, and the frame's index is in ascending time order (append bars in time order)");
  // Rows out of order among themselves are refused as well.
  DataFrame two = frame({"x"}, {Column::f64({0, 0})}, Index::datetime({40 * kSecond, 30 * kSecond}));
  // 40 s then 30 s is refused even though 40 s comes after the frame's last label.
  EXPECT_FALSE(check_append_order(df, two));
  // An index out of order is not checked, and the flag follows appends.
  DataFrame mixed = frame({"x"}, {Column::f64({1, 2})}, Index::datetime({20 * kSecond, 10 * kSecond}));
  EXPECT_TRUE(check_append_order(mixed, bar(0)));
  EXPECT_TRUE(df.index().ascending());
  // The two out-of-order rows clear the frame's ascending flag, after which the check lets any bar
  // through.
  ASSERT_TRUE(df.append(two));  // the core append itself does not check order
  EXPECT_FALSE(df.index().ascending());
  EXPECT_TRUE(check_append_order(df, bar(0)));
  // The flag carries over an append that copies a shared index, without a rescan.
  DataFrame live = frame({"x"}, {Column::f64({1, 2})}, Index::datetime({10 * kSecond, 20 * kSecond}));
  ASSERT_TRUE(live.index().ascending());
  const DataFrame holder = live;  // shares the index
  ASSERT_TRUE(live.append(bar(30 * kSecond)));
  // The index was shared with holder, so the append copied it; the copy carries the ascending hint
  // 1 without a rescan.
  EXPECT_NE(&live.index(), &holder.index());
  EXPECT_EQ(live.index().ascending_hint(), 1);
  // 25 s after 30 s sets live's hint to 0, and holder keeps its own 1.
  ASSERT_TRUE(live.append(bar(25 * kSecond)));
  EXPECT_EQ(live.index().ascending_hint(), 0);
  EXPECT_EQ(holder.index().ascending_hint(), 1);
}
