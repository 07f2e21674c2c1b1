/*
 * Keeps one poll and a sticky stop flag per thread. Each scope saves and restores both, and once
 * the poll has said stop it is not asked again.
 */
#include "kadmo/directive/interrupt.hpp"

namespace kadmo::directive {

namespace {
thread_local InterruptPoll current = nullptr;
thread_local bool tripped = false;
}  // namespace

InterruptScope::InterruptScope(InterruptPoll poll) : previous_(current), previous_tripped_(tripped) {
  current = poll;
  tripped = false;
}

InterruptScope::~InterruptScope() {
  current = previous_;
  // A stop seen inside a nested scope stays set for the enclosing scope after this one ends.
  tripped = previous_tripped_ || tripped;
}

bool interrupt_requested() {
  if (!current) return false;
  if (!tripped && current()) tripped = true;
  return tripped;
}

core::KadmoError interrupted_error() { return core::KadmoError::value("evaluation interrupted"); }

}  // namespace kadmo::directive
