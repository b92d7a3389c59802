// Test-only allocation faults: linking alloc_fault.cpp into a test program
// replaces the global operator new and delete with versions that count
// live blocks and can make one chosen allocation fail, so that a test can
// sweep a failure over every allocation an operation makes.
//
// The throwing forms then throw std::bad_alloc, the nothrow forms return
// null. Only C++ allocation is affected; malloc (FFmpeg, libXpm) is not.
#pragma once

#include <cstdint>

namespace kit_alloc_fault {

// once: only the chosen allocation fails, as when memory is short for a
// moment. from_then_on: it and every later one fail, as when memory stays
// short; this is what finds an allocation in the handling of a failure.
enum class Failure { once, from_then_on };

// Makes the n-th allocation from now fail (n from 1); 0 disarms. Resets the
// count of allocations seen.
void fail_nth(int64_t n, Failure how = Failure::once);
inline void disarm() {
  fail_nth(0);
}

// True once the armed failure has happened.
bool fired();

// Allocations made since the last fail_nth.
int64_t allocations();

// Blocks allocated through operator new and not yet freed.
int64_t live_blocks();

// Runs `body` with the n-th allocation failing, for n = 1, 2, ... until a
// run makes fewer than n allocations (it went through whole), first with
// that allocation failing once, then from it on. After each run, with the
// failure disarmed, calls check(n, escaped, leaked): `escaped` is true when
// an exception left body, `leaked` is the change in live blocks across the
// run. Past `dense` allocations only every `stride`-th one fails, which keeps
// long operations quick. Returns the runs made.
template <class Body, class Check>
int64_t sweep(Body body, Check check, int64_t dense = 1 << 30, int64_t stride = 1) {
  int64_t runs = 0;
  for (Failure how : {Failure::once, Failure::from_then_on}) {
    for (int64_t n = 1;; n = n < dense ? n + 1 : n + stride) {
      const int64_t before = live_blocks();
      bool escaped = false;
      fail_nth(n, how);
      try {
        body();
      } catch (...) {
        escaped = true;
      }
      const bool failed = fired();
      disarm();
      ++runs;
      check(n, escaped, live_blocks() - before);
      if (!failed) break;
    }
  }
  return runs;
}

} // namespace kit_alloc_fault
