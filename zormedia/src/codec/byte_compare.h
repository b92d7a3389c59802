// Length of the common prefix of two byte strings, a word at a time: a
// portable form in plain C++ (8 bytes in a 64-bit word) and one that takes
// 16 bytes at a time with SSE2 where the compiler targets it. The tests run
// both against a byte-by-byte count.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  define ZOR_CODEC_COMPARE_SSE2 1
#  include <emmintrin.h>
#endif

namespace zor::codec {
namespace portable {

// Number of leading bytes, at most max, with a[i] == b[i]. The strings may
// overlap (a run compares a frame with itself one pixel further on).
inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return n + size_t(std::countr_zero(diff)) / 8;
      else
        return n + size_t(std::countl_zero(diff)) / 8;
    }
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

} // namespace portable

#ifdef ZOR_CODEC_COMPARE_SSE2
namespace sse2 {

// As portable::common_prefix. Skips and long matches compare hundreds of
// bytes, where 16 at a time halves the steps.
inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n + 16 <= max) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFFu) return n + size_t(std::countr_zero(~same));
    n += 16;
  }
  return n + portable::common_prefix(a + n, b + n, max - n);
}

} // namespace sse2

inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
  return sse2::common_prefix(a, b, max);
}
#else
inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
  return portable::common_prefix(a, b, max);
}
#endif

} // namespace zor::codec
