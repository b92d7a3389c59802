// The exports' guard: no exception may unwind into a C caller. The library
// itself allocates with malloc and reports failure, but the runtime's
// methods and the library's few std::string uses can throw; an export that
// calls them runs its body here and answers with its documented failure.
#pragma once

namespace asfmedia {

template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

} // namespace asfmedia
