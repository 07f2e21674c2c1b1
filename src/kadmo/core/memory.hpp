#pragma once
// Large column buffers: ask the kernel for transparent huge pages so that
// first-touch page faults do not dominate bulk copies (NumPy does the same).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadmo::core {

void advise_huge_pages(void* data, std::size_t bytes);

// Large blocks freed lately, kept (a few, 64 MB at most) for the next request
// of about their size: their pages are committed and likely still cached, so
// a result of a million rows computed again neither faults in and zeroes 8 MB
// of fresh pages nor writes to memory that has left the cache. The blocks
// are the cache-line aligned ones of Buffer.
inline constexpr std::size_t kKeptBlockMin = std::size_t{1} << 20;
inline constexpr std::size_t kBlockAlign = 64;  // the alignment the kept blocks were allocated with
void* take_large_block(std::size_t bytes) noexcept;       // nullptr: none kept fits
bool keep_large_block(void* p, std::size_t bytes) noexcept;  // false: the caller frees it
std::size_t kept_block_bytes() noexcept;                     // what is kept now

// The room a buffer of n values is given. A large one gets half as much
// again: a column built from it then takes the bars of a live feed in place
// instead of copying its history at the first append (36 ms for 15 columns
// of a million rows). The kernel commits pages on first write, so room never
// written costs address space, not memory.
inline std::size_t room_for(std::size_t n) {
  constexpr std::size_t kLarge = std::size_t{1} << 16;
  return n < kLarge ? n : n + n / 2;
}

// An empty vector with room for at least n values, huge-page advised when
// large.
template <class T>
std::vector<T> vector_with_capacity(std::size_t n) {
  std::vector<T> v;
  v.reserve(room_for(n));
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
  return v;
}

}  // namespace kadmo::core
