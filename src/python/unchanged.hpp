#pragma once
// Work done on a copy of a frame with the interpreter lock released is
// installed only if the frame did not change meanwhile.

#include <cstdint>
#include <string>
#include <vector>

#include "kadmo/core/dataframe.hpp"

namespace kadmo::py {

// What any in-place change of a frame alters: its layout (names, aliases,
// cached columns), height, index, index name, or a column's storage (a writer
// copies storage another frame shares).
struct Unchanged {
  std::uint64_t layout;
  std::size_t height;
  const core::Index* index;
  std::string index_name;
  std::vector<const void*> storage;

  explicit Unchanged(const core::DataFrame& d)
      : layout(d.layout_id()), height(d.height()), index(d.index_ptr().get()), index_name(d.index_name()) {
    storage.reserve(d.width());
    for (const auto& c : d.columns()) storage.push_back(c.storage_id());
  }
  bool holds(const core::DataFrame& d) const {
    if (d.layout_id() != layout || d.height() != height || d.index_ptr().get() != index ||
        d.index_name() != index_name || d.width() != storage.size())
      return false;
    for (std::size_t i = 0; i < storage.size(); ++i)
      if (d.column_at(i).storage_id() != storage[i]) return false;
    return true;
  }
};

}  // namespace kadmo::py
