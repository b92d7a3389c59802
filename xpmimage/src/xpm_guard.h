// The exports' guard: an exception must never unwind into a C caller. Only
// allocation throws inside the library (std::bad_alloc); whatever is thrown
// is out of memory to the caller. libXpm calls nothing of ours back, so no
// exception can pass through its frames.
#pragma once

#include <cstdint>

#include "xpmimage.h"

namespace xpmimage {

template <class Body>
int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return XpmNoMemory;
  }
}

} // namespace xpmimage
