/*
 * wmv::ComPtr: one owned reference to a COM-style object of wmvcore.h.
 *
 * Ownership:
 *   - ComPtr<I>(p) adopts the reference `p` carries (no AddRef): use it for
 *     what a creating call or an out-parameter just handed over.
 *   - Copying adds a reference (AddRef); moving hands the reference on and
 *     leaves the source null, touching neither count.
 *   - The destructor, reset() and assignment release the reference held
 *     before (Release), so every return path of a function lets go of what
 *     it holds.
 *   - put() releases what is held and gives the address of the (now null)
 *     pointer, for an out-parameter `I**`; put_void() the same as `void**`
 *     for QueryInterface.
 *   - release() gives the reference up to the caller without Release (the
 *     ComPtr is null afterwards), for handing an object out.
 * A null ComPtr is valid everywhere; get() and release() then give null.
 *
 * Header-only; it needs wmvcore.h only for the interfaces it holds.
 */
#ifndef WMVCORE_COM_PTR_H
#define WMVCORE_COM_PTR_H

#ifndef __cplusplus
#  error "wmvcore/com_ptr.h is C++; include it from C++"
#else

#  include <utility>

namespace wmv {

template <class I>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  explicit ComPtr(I* p) noexcept : p_(p) {}
  ComPtr(const ComPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  void reset(I* p = nullptr) noexcept {
    I* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  I* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  I* p_ = nullptr;
};

} // namespace wmv

#endif /* __cplusplus */
#endif /* WMVCORE_COM_PTR_H */
