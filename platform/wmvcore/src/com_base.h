// Reference counting shared by every object of the runtime.
#ifndef WMVCORE_COM_BASE_H
#define WMVCORE_COM_BASE_H

#include <new>

#include <wmvcore/wmvcore.h>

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

// Holds one reference to a new object until it is handed on, so that an
// exception while the object is filled in does not leak it.
template <class I>
class Owned {
 public:
  explicit Owned(I* p) : p_(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p_) p_->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  I* release() {
    I* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  I* p_;
};

}  // namespace wmv

#endif
