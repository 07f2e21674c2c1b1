#pragma once
// A way for the caller to stop a long evaluation: a poll installed for the
// current thread, asked between the nodes of a directive and between the
// columns of a refresh. The core never sees what the poll looks at.

#include "kadmo/core/error.hpp"

namespace kadmo::directive {

// Asked to stop: true means stop now.
using InterruptPoll = bool (*)();

// Installs `poll` on this thread for the scope's lifetime (nests).
class InterruptScope {
 public:
  explicit InterruptScope(InterruptPoll poll);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptPoll previous_;
  bool previous_tripped_;
};

// True once the installed poll has asked to stop (then for the rest of the scope).
bool interrupt_requested();

// The error an interrupted evaluation returns.
core::KadmoError interrupted_error();

}  // namespace kadmo::directive
