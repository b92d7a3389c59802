// Forward copies inside one frame buffer, with the byte-by-byte semantics of
// the bitstream: a source that overlaps the bytes being written repeats them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor::codec {

// Copies n bytes between areas that do not overlap. Most copies of a coded
// frame are a few bytes long, where a call to memcpy costs more than the
// copy: up to 16 bytes move as two loads and two stores that overlap in the
// middle, and never touch a byte outside the n (the bytes after them may be
// a skip's, which must keep the previous frame).
inline void copy_apart(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(d, s, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n >= 2) {
    uint16_t a;
    std::memcpy(&a, s, 2);
    const uint8_t last = s[n - 1];
    std::memcpy(d, &a, 2);
    d[n - 1] = last;
  } else if (n == 1) {
    d[0] = s[0];
  }
}

// buf[to + i] = buf[from + i] for i = 0 .. n - 1 in increasing order, from < to.
inline void copy_forward(uint8_t* buf, size_t from, size_t to, size_t n) {
  const size_t dist = to - from;
  uint8_t* d = buf + to;
  const uint8_t* s = buf + from;
  if (dist >= n) {
    copy_apart(d, s, n);
    return;
  }
  if (dist >= 8) {
    // Each 8-byte step reads bytes written at least 8 bytes earlier.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, s + i, 8);
    for (; i < n; ++i) d[i] = s[i];
    return;
  }
  // Short period: the output repeats the dist bytes before `to`. Lay down
  // 8 bytes of that pattern and advance by a whole number of periods.
  uint8_t pattern[8];
  for (size_t i = 0; i < 8; ++i) pattern[i] = s[i % dist];
  const size_t step = 8 - 8 % dist;
  size_t i = 0;
  for (; i + 8 <= n; i += step) std::memcpy(d + i, pattern, 8);
  for (; i < n; ++i) d[i] = s[i];
}

// As copy_forward. A window-coded frame is mostly copies of 2 to 16 bytes
// from at least their length back; those are done in line, the rest by a
// call.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline void
copy_forward_call(uint8_t* buf, size_t from, size_t to, size_t n) {
  copy_forward(buf, from, to, n);
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
copy_code(uint8_t* buf, size_t from, size_t to, size_t n) {
  uint8_t* d = buf + to;
  const uint8_t* s = buf + from;
  if (n <= 16 && to - from >= n) {
    if (n >= 4) {
      // Four 4-byte words, at 0, n - 4, min(4, n - 4) and max(0, n - 8),
      // cover the n bytes whatever n from 4 to 16: no branch on the length,
      // which on detailed content the processor would often miss.
      const size_t second = n - 4;
      const size_t third = n < 8 ? second : 4;
      const size_t fourth = n < 8 ? 0 : n - 8;
      uint32_t a, b, c, e;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + second, 4);
      std::memcpy(&c, s + third, 4);
      std::memcpy(&e, s + fourth, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + second, &b, 4);
      std::memcpy(d + third, &c, 4);
      std::memcpy(d + fourth, &e, 4);
    } else {
      // 2 or 3 bytes (1 in copies no code makes): the first two and the last.
      const uint8_t last = s[n - 1];
      if (n >= 2) {
        uint16_t a;
        std::memcpy(&a, s, 2);
        std::memcpy(d, &a, 2);
      }
      d[n - 1] = last;
    }
    return;
  }
  copy_forward_call(buf, from, to, n);
}

// Writes `count` copies of the `d`-byte pixel at `pixel` at `out`.
inline void fill_pixels(uint8_t* out, const uint8_t* pixel, unsigned d, size_t count) {
  if (d == 1) {
    std::memset(out, pixel[0], count);
    return;
  }
  const size_t n = count * d;
  uint8_t pattern[8];
  for (unsigned i = 0; i < 8; ++i) pattern[i] = pixel[i % d];
  const size_t step = 8 - 8 % d;
  size_t i = 0;
  for (; i + 8 <= n; i += step) std::memcpy(out + i, pattern, 8);
  for (; i < n; ++i) out[i] = pixel[i % d];
}

} // namespace zor::codec
