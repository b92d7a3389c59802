// The exports' guard against exceptions. Nothing in the library throws
// (allocation goes through nothrow new or malloc and reports failure), but
// an exception must never unwind into a C caller should one arise after
// all: every export that does real work runs its body here.
#pragma once

#include <new>

namespace zor {

// Runs body() and returns its result; std::bad_alloc gives out_of_memory,
// any other exception `other`.
template <class R, class Body>
R guarded(R out_of_memory, R other, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  } catch (...) {
    return other;
  }
}

template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
  return guarded(failure, failure, static_cast<Body&&>(body));
}

} // namespace zor
