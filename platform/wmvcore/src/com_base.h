// Reference counting shared by every object of the runtime.
#pragma once

#include <new>

#include <wmvcore/com_ptr.h>
#include <wmvcore/wmvcore.h>

// Objects are used from one thread at a time, so a plain counter suffices.
// The object deletes itself through its own (final) type.
#define WMV_REFCOUNT_IMPL    \
  ULONG AddRef() override {  \
    return ++refs_;          \
  }                          \
  ULONG Release() override { \
    ULONG n = --refs_;       \
    if (n == 0) delete this; \
    return n;                \
  }                          \
                             \
 private:                    \
  ULONG refs_ = 1;           \
                             \
 public:

namespace wmv {

// Hands out `iface` with one more reference, the way QueryInterface must.
template <class I>
HRESULT hand_out(I* iface, void** object) {
  iface->AddRef();
  *object = iface;
  return S_OK;
}

// Runs a method's body and turns an exception leaving it into the result a
// COM caller understands: nothing may unwind out of the runtime into its
// callers, who are C or COM code. Every COM method and export whose body
// can allocate runs inside it.
template <class F>
HRESULT guard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

} // namespace wmv
