#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/memory.hpp"

using namespace kadmo::core;

namespace {

DataFrame two_columns(std::size_t n) {
  return *DataFrame::make({"a", "b"}, {Column::f64(std::vector<double>(n, 1.0)), Column::f64(std::vector<double>(n, 2.0))});
}

}  // namespace

// What a cached column prepares is keyed by the layout id: every change of
// names, aliases or cached columns must renew it; appends and copies keep it.
TEST(LayoutId, RenewedByEveryLayoutChangeOnly) {
  DataFrame df = two_columns(3);
  const auto id = df.layout_id();
  DataFrame copy = df;
  EXPECT_EQ(copy.layout_id(), id);
  ASSERT_TRUE(df.append(two_columns(1)));
  EXPECT_EQ(df.layout_id(), id);
  EXPECT_TRUE(df.write_f64_tail(0, 3, std::vector<double>{9.0}));
  EXPECT_EQ(df.layout_id(), id);
  EXPECT_NE(df.slice(0, 2).layout_id(), id);

  std::vector<std::uint64_t> seen{id};
  auto renewed = [&] {
    for (auto s : seen)
      if (s == df.layout_id()) return false;
    seen.push_back(df.layout_id());
    return true;
  };
  ASSERT_TRUE(df.set_column("c", Column::f64({1, 2, 3, 4})));
  EXPECT_TRUE(renewed());
  ASSERT_TRUE(df.set_column("c", Column::f64({4, 3, 2, 1})));  // replaced in place
  EXPECT_TRUE(renewed());
  df.set_alias("x", "a");
  EXPECT_TRUE(renewed());
  df.set_computed("c", "c", 0);
  EXPECT_TRUE(renewed());
  df.erase_computed("nothing");
  EXPECT_FALSE(renewed());
  df.erase_computed("c");
  EXPECT_TRUE(renewed());
  EXPECT_EQ(copy.layout_id(), id);  // the copy kept its own
}

TEST(LayoutId, TailWriterTakesFloatColumnsOnly) {
  DataFrame df = *DataFrame::make({"f", "i"}, {Column::f64({1, 2, 3}), Column::i64({1, 2, 3})});
  EXPECT_TRUE(df.write_f64_tail(0, 2, std::vector<double>{7.0, 8.0}));  // the value past the end is dropped
  EXPECT_EQ(*df.column_at(0).f64_values(), (std::vector<double>{1, 2, 7}));
  EXPECT_FALSE(df.write_f64_tail(1, 0, std::vector<double>{7.0}));
  EXPECT_FALSE(df.write_f64_tail(2, 0, std::vector<double>{7.0}));
}

// A large column is built with room to grow: appends land in place.
TEST(ColumnGrowth, LargeBuffersAppendInPlace) {
  const std::size_t n = std::size_t{1} << 20;
  std::vector<double> v = vector_with_capacity<double>(n);
  v.resize(n, 1.0);
  Column c = Column::f64(std::move(v));
  const double* before = c.f64_values()->data();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.append_missing(1));
  c.append_values(Column::f64({5.0}));
  EXPECT_EQ(c.f64_values()->data(), before);
  EXPECT_EQ(c.len(), n + 1001);
  EXPECT_EQ(vector_with_capacity<double>(10).capacity(), 10u);  // small buffers get no room
}

// A shared column copies once at an append, into a buffer with room, and the
// other holder keeps what it had.
TEST(ColumnGrowth, SharedColumnCopiesOnceWithRoom) {
  const std::size_t n = std::size_t{1} << 17;
  for (bool missing : {false, true}) {
    Column a = Column::f64(std::vector<double>(n, 3.0));
    Column snap = a;
    if (missing) ASSERT_TRUE(a.append_missing(1));
    else a.append_values(Column::f64({4.0}));
    EXPECT_NE(a.storage_id(), snap.storage_id());
    EXPECT_EQ(snap.len(), n);
    EXPECT_EQ(a.len(), n + 1);
    EXPECT_GE(a.f64_values()->capacity(), room_for(n + 1));
    const double* after_copy = a.f64_values()->data();
    a.append_values(Column::f64({5.0}));
    EXPECT_EQ(a.f64_values()->data(), after_copy);
    EXPECT_EQ(missing, std::isnan((*a.f64_values())[n]));
  }
}
