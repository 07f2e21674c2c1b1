#pragma once
// The contiguous values of a numeric column. A buffer owns its memory (a
// moved-in std::vector, or an allocation of its own that may start
// uninitialised) or borrows memory that something else owns (an Arrow array,
// a NumPy array, a pickle buffer), kept alive by an opaque keepalive.
// Borrowed memory is never written: every writing access first copies it into
// owned memory, so a borrowed buffer behaves like a shared one under
// copy-on-write. Lent memory is written in place and never freed: its owner
// hands it to a producer for the duration of one call. Reads are the same
// for every kind: a pointer and a size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kadmo/core/memory.hpp"

namespace kadmo::core {

template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>, "a buffer holds plain values");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  Buffer() noexcept = default;
  // Adopts the vector's memory (no copy).
  Buffer(std::vector<T>&& v) noexcept : vec_(std::move(v)), kind_(Kind::Vector) { sync(); }
  explicit Buffer(std::size_t n, const T& value = T()) {
    alloc_raw(n, n);
    std::fill_n(ptr_, n, value);
    size_ = n;
  }
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  Buffer(It first, It last) {
    append_range(first, last);
  }
  Buffer(std::initializer_list<T> init) : Buffer(init.begin(), init.end()) {}
  Buffer(std::span<const T> s) : Buffer(s.data(), s.data() + s.size()) {}
  Buffer(const Buffer& o) {
    alloc_raw(o.size_, o.size_);
    if (o.size_) std::memcpy(ptr_, o.ptr_, o.size_ * sizeof(T));
    size_ = o.size_;
  }
  Buffer(Buffer&& o) noexcept { take(std::move(o)); }
  Buffer& operator=(const Buffer& o) {
    if (this != &o) {
      Buffer tmp(o);
      release();
      take(std::move(tmp));
    }
    return *this;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      release();
      take(std::move(o));
    }
    return *this;
  }
  Buffer& operator=(std::vector<T>&& v) noexcept { return *this = Buffer(std::move(v)); }
  ~Buffer() { release(); }

  // n values of owned memory left unwritten, for a producer that writes each
  // value once; room to grow as the core's other large buffers have.
  static Buffer uninit(std::size_t n) {
    Buffer b;
    b.alloc_raw(n, room_for(n));
    b.size_ = n;
    return b;
  }
  // An empty owned buffer with room for n values.
  static Buffer with_capacity(std::size_t n) {
    Buffer b;
    b.alloc_raw(0, n);
    return b;
  }
  // n values at p that `keep` keeps alive; read, never written.
  static Buffer borrow(const T* p, std::size_t n, std::shared_ptr<const void> keep) noexcept {
    Buffer b;
    b.ptr_ = const_cast<T*>(p);
    b.size_ = n;
    b.cap_ = n;
    b.keep_ = std::move(keep);
    b.kind_ = Kind::Borrowed;
    return b;
  }

  // n values at p that the caller owns and keeps alive while this buffer
  // lives; written in place, never freed (growing past n moves the values
  // into owned memory).
  static Buffer lend(T* p, std::size_t n) noexcept {
    Buffer b;
    b.ptr_ = p;
    b.size_ = n;
    b.cap_ = n;
    b.kind_ = Kind::Lent;
    return b;
  }

  bool borrowed() const noexcept { return kind_ == Kind::Borrowed; }
  // Copies borrowed values into owned memory (a no-op for owned ones).
  void make_owned() {
    if (kind_ == Kind::Borrowed) regrow(size_);
  }
  // What keeps borrowed memory alive (null for owned memory).
  const std::shared_ptr<const void>& keepalive() const noexcept { return keep_; }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return cap_; }

  const T* data() const noexcept { return ptr_; }
  const T* begin() const noexcept { return ptr_; }
  const T* end() const noexcept { return ptr_ + size_; }
  const T* cbegin() const noexcept { return ptr_; }
  const T* cend() const noexcept { return ptr_ + size_; }
  const T& operator[](std::size_t i) const noexcept { return ptr_[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("Buffer::at");
    return ptr_[i];
  }
  const T& front() const noexcept { return ptr_[0]; }
  const T& back() const noexcept { return ptr_[size_ - 1]; }

  // Writing access: borrowed memory is copied first.
  T* data() {
    own();
    return ptr_;
  }
  T* begin() {
    own();
    return ptr_;
  }
  T* end() {
    own();
    return ptr_ + size_;
  }
  T& operator[](std::size_t i) {
    own();
    return ptr_[i];
  }
  T& front() {
    own();
    return ptr_[0];
  }
  T& back() {
    own();
    return ptr_[size_ - 1];
  }

  operator std::span<const T>() const noexcept { return {ptr_, size_}; }
  std::span<const T> span() const noexcept { return {ptr_, size_}; }
  std::vector<T> to_vector() const { return std::vector<T>(ptr_, ptr_ + size_); }
  // The values as a vector, moved out when they came from one (the buffer is
  // left empty).
  std::vector<T> take_vector() {
    std::vector<T> out = kind_ == Kind::Vector ? std::move(vec_) : to_vector();
    release();
    return out;
  }

  void reserve(std::size_t n) {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.reserve(n); });
    if (n > cap_ || kind_ == Kind::Borrowed) regrow(std::max(n, size_));
  }
  void clear() noexcept {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.clear(); });
    if (kind_ == Kind::Borrowed) release();
    size_ = 0;
  }
  void shrink_to_fit() {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.shrink_to_fit(); });
    if (cap_ != size_) regrow(size_);
  }
  void push_back(const T& v) {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.push_back(v); });
    const T copy = v;  // v may live in this buffer
    grow_for(size_ + 1);
    ptr_[size_++] = copy;
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    push_back(T(std::forward<A>(a)...));
    return ptr_[size_ - 1];
  }
  void pop_back() {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.pop_back(); });
    own();
    --size_;
  }
  void resize(std::size_t n) { resize(n, T()); }
  // Grows to n values, the new ones left unwritten for the caller.
  void resize_uninit(std::size_t n) {
    if (n <= size_) return resize(n);
    if (kind_ == Kind::Vector) return resize(n);
    grow_for(n);
    size_ = n;
  }
  void resize(std::size_t n, const T& v) {
    if (kind_ == Kind::Vector) return vec_op([&] { vec_.resize(n, v); });
    const T copy = v;
    if (n > size_) {
      grow_for(n);
      std::fill(ptr_ + size_, ptr_ + n, copy);
    } else {
      own();
    }
    size_ = n;
  }
  void assign(std::size_t n, const T& v) {
    const T copy = v;
    clear();
    resize(n, copy);
  }
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  void assign(It first, It last) {
    Buffer tmp(first, last);  // the range may be this buffer's own values
    *this = std::move(tmp);
  }

  // Inserts at pos (a position in this buffer) and returns the position of
  // the first inserted value.
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  T* insert(const T* pos, It first, It last) {
    const std::size_t at = static_cast<std::size_t>(pos - ptr_);
    if constexpr (std::contiguous_iterator<It>) {
      const T* a = std::to_address(first);
      const T* b = a + (last - first);
      if (a == b) {
        own();
        return ptr_ + at;
      }
      // A range inside this buffer is copied out first.
      if (a < ptr_ + size_ && b > ptr_) {
        std::vector<T> tmp(a, b);
        return insert(ptr_ + at, tmp.data(), tmp.data() + tmp.size());
      }
      const std::size_t k = static_cast<std::size_t>(b - a);
      if (kind_ == Kind::Vector) {
        T* out = nullptr;
        vec_op([&] { out = std::to_address(vec_.insert(vec_.begin() + static_cast<std::ptrdiff_t>(at), a, b)); });
        return out;
      }
      open_gap(at, k);
      std::memcpy(ptr_ + at, a, k * sizeof(T));
      return ptr_ + at;
    } else {
      std::vector<T> tmp(first, last);
      return insert(ptr_ + at, tmp.data(), tmp.data() + tmp.size());
    }
  }
  T* insert(const T* pos, std::size_t n, const T& v) {
    const std::size_t at = static_cast<std::size_t>(pos - ptr_);
    const T copy = v;
    if (kind_ == Kind::Vector) {
      T* out = nullptr;
      vec_op([&] { out = std::to_address(vec_.insert(vec_.begin() + static_cast<std::ptrdiff_t>(at), n, copy)); });
      return out;
    }
    open_gap(at, n);
    std::fill_n(ptr_ + at, n, copy);
    return ptr_ + at;
  }
  T* insert(const T* pos, const T& v) { return insert(pos, std::size_t{1}, v); }
  // Appends the values of a contiguous range.
  void append(std::span<const T> s) { insert(ptr_ + size_, s.data(), s.data() + s.size()); }

  void swap(Buffer& o) noexcept {
    Buffer tmp(std::move(o));
    o = std::move(*this);
    *this = std::move(tmp);
  }

  friend bool operator==(const Buffer& a, const Buffer& b) noexcept { return equal(a.span(), b.span()); }
  friend bool operator==(const Buffer& a, const std::vector<T>& b) noexcept {
    return equal(a.span(), std::span<const T>(b));
  }

 private:
  // Not a character type: stores of values through a T* may not alias it, so
  // that loops writing through the accessors keep the kind in a register.
  enum class Kind : int { Raw, Vector, Borrowed, Lent };

  static bool equal(std::span<const T> a, std::span<const T> b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

  // Cache-line aligned, as Arrow recommends for the buffers it is handed,
  // from a page of values on. Smaller ones come from the plain allocator:
  // glibc serves an aligned request on a slow path that splits chunks, which
  // the short windows of a live refresh would pay on every bar.
  static constexpr std::size_t kAlign = kBlockAlign;
  static constexpr bool aligned_for(std::size_t cap) noexcept { return cap * sizeof(T) >= 4096; }
  static T* allocate(std::size_t cap) {
    const std::size_t bytes = cap * sizeof(T);
    if (!aligned_for(cap)) return static_cast<T*>(::operator new(bytes));
    if (void* kept = take_large_block(bytes)) return static_cast<T*>(kept);
    return static_cast<T*>(::operator new(bytes, std::align_val_t{kAlign}));
  }
  static void deallocate(T* p, std::size_t cap) noexcept {
    if (!aligned_for(cap)) return ::operator delete(p);
    if (!keep_large_block(p, cap * sizeof(T))) ::operator delete(p, std::align_val_t{kAlign});
  }

  void sync() noexcept {
    ptr_ = vec_.data();
    size_ = vec_.size();
    cap_ = vec_.capacity();
  }
  template <class F>
  void vec_op(F&& f) {
    f();
    sync();
  }

  // Owned memory of capacity cap (>= keep values, which are copied over).
  void alloc_raw(std::size_t keep, std::size_t cap) {
    T* fresh = nullptr;
    if (cap > 0) {
      if (cap > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_alloc();
      fresh = allocate(cap);
      advise_huge_pages(fresh, cap * sizeof(T));
      if (keep && ptr_) std::memcpy(fresh, ptr_, keep * sizeof(T));
    }
    release_memory();
    ptr_ = fresh;
    cap_ = cap;
    kind_ = Kind::Raw;
  }
  // Moves the values into owned memory of capacity cap.
  void regrow(std::size_t cap) {
    const std::size_t n = size_;
    alloc_raw(n, cap);
    size_ = n;
  }
  void own() { make_owned(); }
  // Room for n values, owned.
  void grow_for(std::size_t n) {
    if (kind_ == Kind::Borrowed) regrow(room_for(std::max(n, size_)));
    else if (n > cap_) regrow(std::max(n, 2 * cap_));
  }
  // Raw or borrowed: moves [at, size) up by k, owned afterwards.
  void open_gap(std::size_t at, std::size_t k) {
    grow_for(size_ + k);
    if (at < size_) std::memmove(ptr_ + at + k, ptr_ + at, (size_ - at) * sizeof(T));
    size_ += k;
  }
  template <class It>
  void append_range(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      const auto k = static_cast<std::size_t>(std::distance(first, last));
      alloc_raw(0, k);
      std::copy(first, last, ptr_);
      size_ = k;
    } else {
      for (; first != last; ++first) push_back(*first);
    }
  }

  void release_memory() noexcept {
    if (kind_ == Kind::Raw && ptr_) deallocate(ptr_, cap_);
    else if (kind_ == Kind::Vector) std::vector<T>().swap(vec_);
    else if (kind_ == Kind::Borrowed) keep_.reset();
    ptr_ = nullptr;
    cap_ = 0;
  }
  void release() noexcept {
    release_memory();
    size_ = 0;
    kind_ = Kind::Raw;
  }
  void take(Buffer&& o) noexcept {
    kind_ = o.kind_;
    if (kind_ == Kind::Vector) {
      vec_ = std::move(o.vec_);
      sync();
    } else {
      ptr_ = o.ptr_;
      size_ = o.size_;
      cap_ = o.cap_;
      keep_ = std::move(o.keep_);
    }
    o.ptr_ = nullptr;
    o.size_ = o.cap_ = 0;
    o.kind_ = Kind::Raw;
  }

  T* ptr_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  std::vector<T> vec_;
  std::shared_ptr<const void> keep_;
  Kind kind_ = Kind::Raw;
};

}  // namespace kadmo::core
