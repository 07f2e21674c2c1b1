#pragma once
// A long read or write asks its caller every few milliseconds whether to
// stop (a pending signal, say); true ends the call with interrupted_error().

#include <functional>

#include "kadmo/core/error.hpp"

namespace kadmo::io {

using Interrupt = std::function<bool()>;

inline core::KadmoError interrupted_error() { return core::KadmoError::value("interrupted"); }

}  // namespace kadmo::io
