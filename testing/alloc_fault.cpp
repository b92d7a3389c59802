/*
 * Replaces the global operator new and delete so that a test can make a chosen allocation fail and
 * see how many blocks are still live. The forms of new go through allocate, which asks should_fail
 * before it touches the heap; the deletes go through release or release_aligned. fail_nth sets the
 * shared atomics that should_fail reads, and the small query functions report them.
 */
#include "alloc_fault.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#  include <malloc.h>
#endif

namespace kit_alloc_fault {
namespace {

std::atomic<int64_t> g_target{0};
std::atomic<bool> g_from_then_on{false};
std::atomic<int64_t> g_seen{0};
std::atomic<bool> g_fired{false};
std::atomic<int64_t> g_live{0};

// True when this allocation is the one to fail.
bool should_fail() {
  // While disarmed, calls are not counted, so allocations() stays at the 0 that disarming set.
  if (g_target.load(std::memory_order_relaxed) == 0) return false;
  const int64_t n = g_seen.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t target = g_target.load(std::memory_order_relaxed);
  // With a target of 3, calls 1 and 2 pass and call 3 fails; call 4 passes after Failure::once but
  // fails after Failure::from_then_on.
  if (n < target || (n > target && !g_from_then_on.load(std::memory_order_relaxed))) return false;
  g_fired.store(true, std::memory_order_relaxed);
  return true;
}

void* allocate(std::size_t size, std::size_t align, bool throws) {
  // Decided before any memory is taken, so an injected failure leaves g_live alone.
  if (should_fail()) {
    if (throws) throw std::bad_alloc();
    return nullptr;
  }
  // operator new must give a non-null pointer for size 0, whereas malloc(0) may return null and
  // would look like exhaustion here.
  if (size == 0) size = 1;
  void* p;
  if (align == 0) {
    p = std::malloc(size);
  } else {
#ifdef _WIN32
    p = _aligned_malloc(size, align);
#else
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become (20 + 15) / 16 * 16 =
    // 32.
    p = std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
  }
  if (p == nullptr) {
    if (throws) throw std::bad_alloc();
    return nullptr;
  }
  g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

// The aligned forms of delete are called exactly for the aligned forms of
// new, so each block goes back to the allocator that made it.
void release_aligned(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

} // namespace

void fail_nth(int64_t n, Failure how) {
  // Disarm first and arm last: should_fail returns at once on a zero target, so the counters and
  // the mode are in place before it counts towards the new one.
  g_target.store(0);
  g_seen.store(0);
  g_fired.store(false);
  g_from_then_on.store(how == Failure::from_then_on);
  g_target.store(n);
}

bool fired() {
  return g_fired.load();
}
int64_t allocations() {
  return g_seen.load();
}
int64_t live_blocks() {
  return g_live.load();
}

} // namespace kit_alloc_fault

using kit_alloc_fault::allocate;
using kit_alloc_fault::release;
using kit_alloc_fault::release_aligned;

// Alignment 0 selects plain malloc, whose blocks release can hand to free.
void* operator new(std::size_t n) {
  return allocate(n, 0, true);
}
void* operator new[](std::size_t n) {
  return allocate(n, 0, true);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n, 0, false);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n, 0, false);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a), true);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, std::size_t(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, std::size_t(a), false);
}

void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release_aligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release_aligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release_aligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release_aligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(p);
}
