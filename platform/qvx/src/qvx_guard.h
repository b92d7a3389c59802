// The exports' guard: no exception may unwind into a C caller (or through
// the caller's callbacks, which are C). Inside the library only allocation
// throws, from std containers and strings and from Qt; an export that can
// reach such code runs its body here, and a failure becomes the export's
// failure value with QVX_ERR_MEMORY as the last error.
#pragma once

#include <cstdint>
#include <new>

#include "error_state.h"
#include "qvx.h"

namespace qvx {

template <class R, class Body>
R guarded(R failure, Body&& body, int32_t other_code = QVX_ERR_MEMORY,
          const char* other_text = "Out of memory") noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_error_fixed(QVX_ERR_MEMORY, "Out of memory");
  } catch (...) {
    set_error_fixed(other_code, other_text);
  }
  return failure;
}

template <class Body>
void guarded_void(Body&& body) noexcept {
  guarded(0, [&] {
    body();
    return 0;
  });
}

} // namespace qvx
