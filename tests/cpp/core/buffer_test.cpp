// Column storage that borrows memory it does not own: reads see the foreign
// values, every writer copies them first, and the owner is released with the
// last column using them.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "kadmo/core/buffer.hpp"
#include "kadmo/core/column.hpp"
#include "kadmo/core/dataframe.hpp"
#include "kadmo/core/memory.hpp"

using namespace kadmo::core;

namespace {

// Foreign values with a keepalive that records its release.
struct Foreign {
  std::vector<double> values;
  std::shared_ptr<bool> released = std::make_shared<bool>(false);

  explicit Foreign(std::vector<double> v) : values(std::move(v)) {}
  Buffer<double> borrow() {
    auto flag = released;
    std::shared_ptr<const void> keep(values.data(), [flag](const double*) { *flag = true; });
    return Buffer<double>::borrow(values.data(), values.size(), std::move(keep));
  }
};

}  // namespace

TEST(Buffer, BorrowedValuesAreReadInPlace) {
  Foreign src({1.0, 2.0, 3.0});
  Column c = Column::f64_buffer(src.borrow());
  EXPECT_TRUE(c.is_borrowed());
  EXPECT_EQ(c.f64_values()->data(), src.values.data());
  EXPECT_EQ(c.len(), 3u);
  EXPECT_EQ(*c.f64_values(), (std::vector<double>{1.0, 2.0, 3.0}));
  std::span<const double> s = *c.f64_values();
  EXPECT_EQ(s.data(), src.values.data());
}

// Every way a column is written copies borrowed values first; the source is
// never touched.
TEST(Buffer, EveryWriterCopiesBorrowedValuesFirst) {
  const std::vector<double> orig{1.0, 2.0, 3.0, 4.0};
  const std::vector<std::pair<const char*, std::function<void(Column&)>>> writers = {
      {"f64_mut", [](Column& c) { (*c.f64_mut())[0] = 9.0; }},
      {"append_missing", [](Column& c) { ASSERT_TRUE(c.append_missing(2)); }},
      {"append_values", [](Column& c) { c.append_values(Column::f64({7.0})); }},
      {"self append", [](Column& c) { c.append_values(c); }},
      {"variant write", [](Column& c) { (*std::get<FloatData>(c.variant_mut()).data)[1] = 9.0; }},
      {"resize", [](Column& c) { std::get<FloatData>(c.variant_mut()).data->resize(2); }},
      {"push_back", [](Column& c) { std::get<FloatData>(c.variant_mut()).data->push_back(5.0); }},
      {"insert front", [](Column& c) {
         auto& b = *std::get<FloatData>(c.variant_mut()).data;
         const double v[] = {8.0};
         b.insert(b.cbegin(), v, v + 1);
       }},
  };
  for (const auto& [name, write] : writers) {
    Foreign src(orig);
    Column c = Column::f64_buffer(src.borrow());
    write(c);
    EXPECT_EQ(src.values, orig) << name;
    EXPECT_FALSE(c.is_borrowed()) << name;
    EXPECT_NE(c.f64_values()->data(), src.values.data()) << name;
  }
}

TEST(Buffer, WritesLandOnACopyWithTheValuesAndRoomToGrow) {
  const std::size_t n = std::size_t{1} << 17;
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 0.0);
  Foreign src(v);
  Column c = Column::f64_buffer(src.borrow());
  ASSERT_TRUE(c.append_missing(1));
  EXPECT_EQ(c.len(), n + 1);
  EXPECT_EQ((*c.f64_values())[n - 1], static_cast<double>(n - 1));
  EXPECT_TRUE(std::isnan((*c.f64_values())[n]));
  // Copied once with the room a large buffer gets: later appends land in place.
  EXPECT_GE(c.f64_values()->capacity(), room_for(n + 1));
  const double* after = c.f64_values()->data();
  c.append_values(Column::f64({1.0}));
  EXPECT_EQ(c.f64_values()->data(), after);
}

TEST(Buffer, CellAssignmentOnABorrowedColumnLeavesTheSourceAlone) {
  Foreign f(std::vector<double>{1.0, 2.0, 3.0});
  std::vector<std::int64_t> ints{10, 20, 30};
  auto keep_i = std::make_shared<int>(0);
  auto b = Buffer<std::int64_t>::borrow(ints.data(), ints.size(), keep_i);
  DataFrame df = *DataFrame::make({"f", "i"}, {Column::f64_buffer(f.borrow()), Column::i64_buffer(std::move(b))});
  const std::size_t pos[] = {1};
  ASSERT_TRUE(df.assign_positions(0, pos, Column::f64({5.0})));
  ASSERT_TRUE(df.assign_positions(1, pos, Column::i64({50})));
  EXPECT_EQ(f.values, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(ints, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(*df.column_at(0).f64_values(), (std::vector<double>{1.0, 5.0, 3.0}));
  EXPECT_EQ(*df.column_at(1).i64_values(), (std::vector<std::int64_t>{10, 50, 30}));
  EXPECT_TRUE(df.write_f64_tail(0, 0, std::vector<double>{0.5}));
  EXPECT_EQ(f.values[0], 1.0);
}

TEST(Buffer, TheOwnerIsReleasedWithTheLastColumnUsingIt) {
  Foreign src({1.0, 2.0});
  {
    Column a = Column::f64_buffer(src.borrow());
    Column b = a;  // shares the borrowed buffer
    Column sliced = a.slice(0, 1);
    Column taken = a.take(std::vector<std::size_t>{1, 0});
    EXPECT_FALSE(sliced.is_borrowed());
    EXPECT_EQ(*taken.f64_values(), (std::vector<double>{2.0, 1.0}));
    { Column gone = std::move(a); }
    EXPECT_FALSE(*src.released);
    (*b.f64_mut())[0] = 3.0;  // the last user copies away: the owner goes
    EXPECT_TRUE(*src.released);
  }
}

TEST(Buffer, AdoptsVectorsWithoutCopying) {
  std::vector<double> v(1000, 1.5);
  const double* p = v.data();
  Column c = Column::f64(std::move(v));
  EXPECT_EQ(c.f64_values()->data(), p);
  EXPECT_FALSE(c.is_borrowed());
  // A vector-backed buffer is moved out whole.
  std::vector<double> back = c.f64_mut()->take_vector();
  EXPECT_EQ(back.data(), p);
}

TEST(Buffer, VectorOperationsAgreeWithStdVector) {
  // The same edits on a Buffer of each kind and on a std::vector.
  std::array<double, 5> foreign{1, 2, 3, 4, 5};
  auto make = [&](int kind) {
    if (kind == 0) return Buffer<double>(std::vector<double>{1, 2, 3, 4, 5});
    if (kind == 1) return Buffer<double>(foreign.begin(), foreign.end());
    return Buffer<double>::borrow(foreign.data(), foreign.size(), std::make_shared<int>(0));
  };
  for (int kind = 0; kind < 3; ++kind) {
    Buffer<double> b = make(kind);
    std::vector<double> w{1, 2, 3, 4, 5};
    b.insert(b.cbegin() + 2, b.cbegin(), b.cbegin() + 3);  // a range of itself
    const std::vector<double> head(w.begin(), w.begin() + 3);
    w.insert(w.begin() + 2, head.begin(), head.end());
    b.insert(b.cend(), 2, 9.0);
    w.insert(w.end(), 2, 9.0);
    b.pop_back();
    w.pop_back();
    b.push_back(b.front());
    w.push_back(w.front());
    b.resize(12, -1.0);
    w.resize(12, -1.0);
    EXPECT_EQ(b, w) << "kind " << kind;
    b.assign(b.cbegin() + 1, b.cbegin() + 4);
    const std::vector<double> mid(w.begin() + 1, w.begin() + 4);
    w.assign(mid.begin(), mid.end());
    EXPECT_EQ(b, w) << "kind " << kind;
    Buffer<double> copy = b;
    EXPECT_EQ(copy, b);
    EXPECT_NE(copy.data(), std::as_const(b).data());
    b.clear();
    EXPECT_TRUE(b.empty());
  }
  EXPECT_EQ(foreign, (std::array<double, 5>{1, 2, 3, 4, 5}));
}

TEST(Buffer, UninitialisedBuffersHaveTheSizeAndRoomAsked) {
  auto small = Buffer<std::int64_t>::uninit(10);
  EXPECT_EQ(small.size(), 10u);
  EXPECT_EQ(small.capacity(), 10u);
  const std::size_t n = std::size_t{1} << 16;
  auto large = Buffer<double>::uninit(n);
  EXPECT_EQ(large.size(), n);
  EXPECT_EQ(large.capacity(), room_for(n));
  // Owned memory of a page or more is 64-byte aligned, as Arrow consumers prefer.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(std::as_const(large).data()) % 64, 0u);
}

TEST(Buffer, LentMemoryIsWrittenInPlaceAndLeftToItsOwner) {
  std::vector<double> mem(4, 0.0);
  {
    Buffer<double> b = Buffer<double>::lend(mem.data(), mem.size());
    b[1] = 7.0;
    b.data()[2] = 8.0;
    EXPECT_EQ(b.data(), mem.data());
    EXPECT_EQ(mem[1], 7.0);
    EXPECT_EQ(mem[2], 8.0);
    // A copy owns its values.
    Buffer<double> c = b;
    c[0] = 3.0;
    EXPECT_EQ(mem[0], 0.0);
    // Growing past the lent room moves the values into owned memory.
    b.push_back(9.0);
    EXPECT_NE(b.data(), mem.data());
    EXPECT_EQ(b.to_vector(), (std::vector<double>{0.0, 7.0, 8.0, 0.0, 9.0}));
    b[0] = 5.0;
    EXPECT_EQ(mem[0], 0.0);
  }
  // Neither buffer freed the lent memory (a sanitizer build reports it).
  EXPECT_EQ(mem, (std::vector<double>{0.0, 7.0, 8.0, 0.0}));
}

TEST(Buffer, ResizeUninitKeepsTheValuesOfEveryKind) {
  Buffer<double> raw{1.0, 2.0};
  Buffer<double> adopted(std::vector<double>{1.0, 2.0});
  Foreign src({1.0, 2.0});
  Buffer<double> borrowed = src.borrow();
  for (Buffer<double>* b : {&raw, &adopted, &borrowed}) {
    b->resize_uninit(100);
    ASSERT_EQ(b->size(), 100u);
    EXPECT_EQ((*b)[0], 1.0);
    EXPECT_EQ((*b)[1], 2.0);
    b->resize_uninit(1);
    EXPECT_EQ(b->to_vector(), std::vector<double>{1.0});
  }
  EXPECT_EQ(src.values, (std::vector<double>{1.0, 2.0}));
}

TEST(Buffer, ALargeBlockFreedIsTakenAgainBySameSizedBuffers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build frees every block";
#else
  constexpr std::size_t n = 400'000;  // 3.2 MB
  const double* first;
  {
    auto b = Buffer<double>::uninit(n);
    std::fill(b.data(), b.data() + n, 1.5);
    first = b.data();
  }
  {
    // A buffer far smaller or larger does not take it...
    auto small = Buffer<double>::uninit(n / 4);
    auto large = Buffer<double>::uninit(3 * n);
    EXPECT_NE(small.data(), first);
    EXPECT_NE(large.data(), first);
    // ...one of about its size does, as memory it may write at once.
    auto again = Buffer<double>::uninit(n);
    EXPECT_EQ(again.data(), first);
    std::fill(again.data(), again.data() + n, 2.5);
    EXPECT_EQ(again[n - 1], 2.5);
  }
  // No more than the cap is kept: after twenty blocks of 8 MB are freed, new
  // ones still come and the values written stay their own.
  std::vector<Buffer<double>> many;
  for (int i = 0; i < 20; ++i) many.push_back(Buffer<double>::uninit(1'000'000));
  for (auto& b : many) std::fill(b.data(), b.data() + b.size(), 3.0);
  many.clear();
  auto last = Buffer<double>::uninit(1'000'000);
  std::fill(last.data(), last.data() + last.size(), 4.0);
  EXPECT_EQ(last[0], 4.0);
  EXPECT_LE(kept_block_bytes(), std::size_t{64} << 20);
#endif
}
