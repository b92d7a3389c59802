// Reference counting shared by every object of the runtime.
#ifndef WMVCORE_COM_BASE_H
#define WMVCORE_COM_BASE_H

#include "wmvcore.h"

// Objects are used from one thread at a time, so a plain counter suffices.
// The object deletes itself through its own (final) type.
#define WMV_REFCOUNT_IMPL                              \
  ULONG AddRef() override { return ++refs_; }          \
  ULONG Release() override {                           \
    ULONG n = --refs_;                                 \
    if (n == 0) delete this;                           \
    return n;                                          \
  }                                                    \
                                                       \
 private:                                              \
  ULONG refs_ = 1;                                     \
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

template <class I>
void release(I*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace wmv

#endif
