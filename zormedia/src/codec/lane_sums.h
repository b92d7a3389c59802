// Running sums per byte lane of a pixel, worked into the frame while it is
// being decoded. A delta-filtered frame holds byte differences: difference
// q is pixel byte q minus pixel byte q - D (bytes before the frame count as
// zeros). The decoder sums stretches of differences behind the decoding
// (sum_lanes) and carries long codes out on pixels, where each code turns
// into an operation on pixels:
//
// - copying differences from `from` to `to` gives pixels that are the
//   source's pixels plus a constant per lane: the difference between the
//   pixels just before `to` and those just before `from`. That holds for
//   overlapping copies too, taken in increasing order, because every copied
//   pixel then only depends on pixels already final;
// - a run of zero differences repeats the pixel before it;
// - bytes taken from the buffer as differences (skips) and other stretches
//   of raw differences are summed in place.
//
// Two forms of each operation: a portable one in plain C++ (8 bytes at a
// time in a 64-bit word on little-endian machines, byte by byte elsewhere)
// and one with SSE2 where the compiler targets it. `lanes` names the one the
// decoder uses; the tests run both against a plain byte-by-byte sum.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  define ZOR_CODEC_LANES_SSE2 1
#  include <emmintrin.h>
#endif

namespace zor::codec {

// Byte x - back of the frame, with the bytes before the frame read as zeros.
inline uint8_t byte_or_zero(const uint8_t* buf, size_t x, size_t back) {
  return x >= back ? buf[x - back] : uint8_t(0);
}

// Pixels are handled as numbers: byte j of the pixel (lane j) is bits 8j to
// 8j + 7, whatever the machine's byte order.
template <unsigned D>
constexpr uint32_t pixel_mask = D == 4 ? 0xFFFFFFFFu : (1u << (8 * D)) - 1u;

// The D bytes before position x (zeros before the frame).
template <unsigned D>
inline uint32_t pixel_before(const uint8_t* buf, size_t x) {
  uint32_t v = 0;
  if (std::endian::native == std::endian::little && x >= 4) {
    // One load of the 4 bytes before x, the lanes at the top.
    std::memcpy(&v, buf + x - 4, 4);
    return D == 4 ? v : v >> (8 * (4 - D));
  }
  for (unsigned j = 0; j < D; ++j) v |= uint32_t(byte_or_zero(buf, x + j, D)) << (8 * j);
  return v;
}

// Lane-by-lane a - b, modulo 256 in each byte of a 32- or 64-bit word: each
// byte is subtracted with its top bit set aside, so no borrow crosses lanes.
template <typename Word>
inline Word sub_bytes(Word a, Word b) {
  constexpr Word high = Word(0x8080808080808080ull);
  return ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
}

// The per-lane constant of a copy from `from` to `to`: pixel before `to`
// minus pixel before `from`.
template <unsigned D>
inline uint32_t copy_offsets(const uint8_t* buf, size_t from, size_t to) {
  return sub_bytes(pixel_before<D>(buf, to), pixel_before<D>(buf, from)) & pixel_mask<D>;
}

// Eight bytes of lanes, the first byte in lane `phase` (below D), as a
// little-endian word: byte k holds lane (phase + k) mod D of `pixel`.
template <unsigned D>
inline uint64_t lane_word(uint32_t pixel, unsigned phase) {
  uint64_t x = pixel;
  if constexpr (D > 1) x = ((x >> (8 * phase)) | (x << (8 * (D - phase)))) & pixel_mask<D>;
  if constexpr (D == 1)
    return x * 0x0101010101010101ull;
  else if constexpr (D == 2)
    return x * 0x0001000100010001ull;
  else if constexpr (D == 3)
    return x * 0x0001000001000001ull;
  else
    return x * 0x0000000100000001ull;
}

// The words of all three lane phases of a 3-byte pixel, from one product:
// the later phases are the first word moved down a byte or two, with its
// low bytes (the same lanes again) brought in at the top.
inline void lane_words3(uint32_t pixel, uint64_t (&w)[3]) {
  w[0] = uint64_t(pixel) * 0x0001000001000001ull;
  w[1] = (w[0] >> 8) | (w[0] << 40);
  w[2] = (w[0] >> 16) | (w[0] << 32);
}

namespace portable {

// Byte-wise addition of 8 lanes, without carries between them.
inline uint64_t add_bytes(uint64_t a, uint64_t b) {
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  return ((a & low7) + (b & low7)) ^ ((a ^ b) & ~low7);
}

inline uint64_t load8(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline void store8(uint8_t* p, uint64_t x) {
  std::memcpy(p, &x, 8);
}

// The 8-byte steps take words in memory order as little-endian numbers.
constexpr bool word_steps = std::endian::native == std::endian::little;

// buf[q] = buf[q] + buf[q - D] for q = begin .. end - 1 in increasing order
// (buf[q - D] read as 0 before the frame).
template <unsigned D>
void sum_lanes(uint8_t* buf, size_t begin, size_t end) {
  size_t q = begin;
  if constexpr (word_steps) {
    if (end - begin >= 8) {
      // Byte k of carry: the last sum in the lane of byte q + k.
      uint64_t carry = lane_word<D>(pixel_before<D>(buf, q), 0);
      for (; q + 8 <= end; q += 8) {
        // Each word summed on its own (every byte plus the bytes D,
        // 2D, 4D before it), then the carried sums added.
        uint64_t x = load8(buf + q);
        x = add_bytes(x, x << (8 * D));
        if constexpr (2 * D < 8) x = add_bytes(x, x << (16 * D));
        if constexpr (4 * D < 8) x = add_bytes(x, x << (32 * D));
        x = add_bytes(x, carry);
        store8(buf + q, x);
        carry = lane_word<D>(uint32_t(x >> (8 * (8 - D))), 0);
      }
    }
  }
  for (; q < end; ++q) buf[q] = uint8_t(buf[q] + byte_or_zero(buf, q, D));
}

// buf[to + i] = buf[from + i] + lane i mod D of c, for i = 0 .. n - 1 in
// increasing order, from < to.
template <unsigned D>
void add_copy(uint8_t* buf, size_t from, size_t to, size_t n, uint32_t c) {
  uint8_t* d = buf + to;
  const uint8_t* s = buf + from;
  size_t i = 0;
  unsigned phase = 0; // lane of byte i
  if constexpr (word_steps) {
    if (to - from >= 8 && n >= 8) {
      uint64_t w[D];
      if constexpr (D == 3)
        lane_words3(c, w);
      else
        w[0] = lane_word<D>(c, 0); // every 8 bytes start in lane 0
      // Each step reads bytes written at least 8 bytes earlier.
      for (; i + 8 <= n; i += 8) {
        store8(d + i, add_bytes(load8(s + i), w[phase]));
        phase += 8 % D;
        if (phase >= D) phase -= D;
      }
    }
  }
  for (; i < n; ++i) {
    d[i] = uint8_t(s[i] + (c >> (8 * phase)));
    if (++phase == D) phase = 0;
  }
}

// n bytes at `to`, each lane repeating the pixel before `to` (zeros before
// the frame): a run of zero differences.
template <unsigned D>
void repeat_pixel(uint8_t* buf, size_t to, size_t n) {
  const uint32_t x = pixel_before<D>(buf, to);
  uint8_t* d = buf + to;
  if constexpr (D == 1) {
    std::memset(d, int(x), n);
  } else {
    size_t i = 0;
    if constexpr (word_steps) {
      const uint64_t w = lane_word<D>(x, 0);
      for (; i + 8 <= n; i += 8 - 8 % D) // whole pixels
        store8(d + i, w);
    }
    unsigned phase = 0; // i is a whole number of pixels
    for (; i < n; ++i) {
      d[i] = uint8_t(x >> (8 * phase));
      if (++phase == D) phase = 0;
    }
  }
}

// The encoder's side of the filter: out[q] = in[q] - in[q - d] for q below
// n, with the first pixel taken against zeros (out and in apart).
inline void difference_frame(uint8_t* out, const uint8_t* in, size_t n, unsigned d) {
  const size_t first = d < n ? d : n;
  size_t i = 0;
  for (; i < first; ++i) out[i] = in[i];
  for (; i + 8 <= n; i += 8) // byte lanes: the same in either byte order
    store8(out + i, sub_bytes(load8(in + i), load8(in + i - d)));
  for (; i < n; ++i) out[i] = uint8_t(in[i] - in[i - d]);
}

} // namespace portable

#ifdef ZOR_CODEC_LANES_SSE2
namespace sse2 {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// 16 bytes of lanes of `pixel` for a block starting in each lane.
template <unsigned D>
struct LaneVectors {
  __m128i phase[D];
  explicit LaneVectors(uint32_t pixel) {
    if constexpr (D == 3) {
      uint64_t w[3];
      lane_words3(pixel, w);
      // The upper 8 bytes start 8 bytes on: two lanes further.
      phase[0] = _mm_set_epi64x(int64_t(w[2]), int64_t(w[0]));
      phase[1] = _mm_set_epi64x(int64_t(w[0]), int64_t(w[1]));
      phase[2] = _mm_set_epi64x(int64_t(w[1]), int64_t(w[2]));
    } else {
      for (unsigned k = 0; k < D; ++k) phase[k] = _mm_set1_epi64x(int64_t(lane_word<D>(pixel, k)));
    }
  }
  // For a block starting `offset` bytes after lane 0.
  __m128i at(size_t offset) const { return phase[offset % D]; }
};

// As portable::sum_lanes, 16 bytes at a time: each block is summed on its
// own in log steps (every byte plus the bytes D, 2D, 4D, 8D before it in the
// block), then the sums carried in from the block before are added.
template <unsigned D>
void sum_lanes(uint8_t* buf, size_t begin, size_t end) {
  if (end - begin < 16) {
    portable::sum_lanes<D>(buf, begin, end);
    return;
  }
  __m128i carry = LaneVectors<D>(pixel_before<D>(buf, begin)).phase[0];
  size_t q = begin;
  for (; q + 16 <= end; q += 16) {
    __m128i x = load16(buf + q);
    x = _mm_add_epi8(x, _mm_slli_si128(x, D));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * D));
    if constexpr (4 * D < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * D));
    if constexpr (8 * D < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * D));
    x = _mm_add_epi8(x, carry);
    store16(buf + q, x);
    // Spread the last D sums over the block: byte k continues the lane
    // of byte 16 - D + k mod D.
    __m128i t = _mm_srli_si128(x, 16 - D);
    t = _mm_or_si128(t, _mm_slli_si128(t, D));
    t = _mm_or_si128(t, _mm_slli_si128(t, 2 * D));
    if constexpr (4 * D < 16) t = _mm_or_si128(t, _mm_slli_si128(t, 4 * D));
    if constexpr (8 * D < 16) t = _mm_or_si128(t, _mm_slli_si128(t, 8 * D));
    carry = t;
  }
  for (; q < end; ++q) buf[q] = uint8_t(buf[q] + buf[q - D]);
}

// As portable::add_copy. With the source at least 16 bytes back every block
// reads only final bytes; the last block is laid over the end of the one
// before (writing the same values again) instead of a byte loop.
template <unsigned D>
void add_copy(uint8_t* buf, size_t from, size_t to, size_t n, uint32_t c) {
  if (to - from < 16 || n < 16) {
    portable::add_copy<D>(buf, from, to, n, c);
    return;
  }
  uint8_t* d = buf + to;
  const uint8_t* s = buf + from;
  const LaneVectors<D> lanes(c);
  const auto block = [d, s, &lanes](size_t o) { store16(d + o, _mm_add_epi8(load16(s + o), lanes.at(o))); };
  // Blocks are laid over each other rather than cut short, and each reads
  // only bytes already final (its source lies 16 or more bytes back and
  // every byte before it is written), so a byte written twice gets the
  // same value both times. Most copies are 16 to 48 bytes: three blocks
  // at 0, at 16 or moved back to n - 16, and at n - 16 cover them without
  // a branch on the length.
  if (n <= 48) {
    block(0);
    block(n < 32 ? n - 16 : 16);
    block(n - 16);
    return;
  }
  // 48 bytes a step: a whole number of lanes whatever D is.
  size_t i = 0;
  for (; i + 48 <= n; i += 48) {
    store16(d + i, _mm_add_epi8(load16(s + i), lanes.phase[0]));
    store16(d + i + 16, _mm_add_epi8(load16(s + i + 16), lanes.at(16)));
    store16(d + i + 32, _mm_add_epi8(load16(s + i + 32), lanes.at(32)));
  }
  if (i < n) {
    block(n - 48);
    block(n - 32);
    block(n - 16);
  }
}

// As portable::repeat_pixel.
template <unsigned D>
void repeat_pixel(uint8_t* buf, size_t to, size_t n) {
  if (D == 1 || n < 16) {
    portable::repeat_pixel<D>(buf, to, n);
    return;
  }
  uint8_t* d = buf + to;
  const LaneVectors<D> lanes(pixel_before<D>(buf, to));
  size_t i = 0;
  for (; i + 48 <= n; i += 48) {
    store16(d + i, lanes.phase[0]);
    store16(d + i + 16, lanes.at(16));
    store16(d + i + 32, lanes.at(32));
  }
  for (; i + 16 <= n; i += 16) store16(d + i, lanes.at(i));
  if (i < n) {
    const size_t o = n - 16;
    store16(d + o, lanes.at(o));
  }
}

// As portable::difference_frame.
inline void difference_frame(uint8_t* out, const uint8_t* in, size_t n, unsigned d) {
  const size_t first = d < n ? d : n;
  size_t i = 0;
  for (; i < first; ++i) out[i] = in[i];
  for (; i + 16 <= n; i += 16) store16(out + i, _mm_sub_epi8(load16(in + i), load16(in + i - d)));
  for (; i < n; ++i) out[i] = uint8_t(in[i] - in[i - d]);
}

} // namespace sse2
namespace lanes = sse2;
#else
namespace lanes = portable;
#endif

// Turns the first `end` bytes of a summed frame back into differences
// (bytes before the frame are zeros). Only a broken frame needs it.
inline void difference_lanes(uint8_t* buf, size_t end, unsigned d) {
  for (size_t q = end; q-- > d;) buf[q] = uint8_t(buf[q] - buf[q - d]);
}

} // namespace zor::codec
