#pragma once
// The values an indicator returns: a column buffer that the column (and
// NumPy's array) adopts as it is, so that each value is written once, in
// place.

#include <cstddef>
#include <utility>

#include "kadmo/core/buffer.hpp"

namespace kadmo::compute {

// A Series always owns its memory (or holds memory lent to it for the call
// that produces it), never borrowed memory, so that its writing accessors
// need no copy-on-write test. That test holds a call (the copy) inside every
// loop that writes through the buffer's own accessors, and GCC then keeps
// the loop's running values in memory around it.
class Series : public core::Buffer<double> {
  using Base = core::Buffer<double>;

 public:
  using Base::Base;
  Series() noexcept = default;
  Series(Base&& b) : Base(std::move(b)) { Base::make_owned(); }

  static Series uninit(std::size_t n) { return Series(Base::uninit(n)); }
  static Series lend(double* p, std::size_t n) noexcept { return Series(Base::lend(p, n), Lent{}); }

  using Base::data;
  using Base::operator[];
  using Base::begin;
  using Base::end;
  using Base::front;
  using Base::back;
  double* data() noexcept { return const_cast<double*>(std::as_const(*this).Base::data()); }
  double& operator[](std::size_t i) noexcept { return data()[i]; }
  double* begin() noexcept { return data(); }
  double* end() noexcept { return data() + size(); }
  double& front() noexcept { return data()[0]; }
  double& back() noexcept { return data()[size() - 1]; }

 private:
  struct Lent {};
  Series(Base&& b, Lent) noexcept : Base(std::move(b)) {}
};

}  // namespace kadmo::compute
