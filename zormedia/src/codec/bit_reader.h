// MSB-first bit readers: a reader over a 32-bit window for the short coder's
// payloads, and windows at a bit position for the window decoder.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bitstream.h"

namespace zor::codec {

// A refill loads the 4 bytes starting with the one that holds the next
// unused bit, so the reader never reads more than 3 bytes beyond the byte of
// the last bit it was asked for: a valid payload is never read more than 4
// bytes past its end, which is what callers that know no length (zor_decode)
// are asked to keep readable. It also never reads at or beyond `length`
// bytes: past them it takes zeros without touching memory, and the caller
// learns from overrun() that the codes it took were invented.
class BitReader {
 public:
  BitReader(const uint8_t* src, size_t length)
      : src_(src), length_(length), wide_end_(length >= 4 ? length - 3 : 0) {}

  // Makes at least 25 unused bits ready.
  void refill() {
    const uint64_t byte = position_ >> 3;
    uint32_t w;
    if (byte < wide_end_) { // 4 bytes readable at `byte`
      std::memcpy(&w, src_ + byte, 4);
      if constexpr (std::endian::native == std::endian::little) w = byteswap32(w);
    } else {
      w = 0;
      for (unsigned i = 0; i < 4; ++i) w = (w << 8) | (byte + i < length_ ? src_[byte + i] : 0u);
    }
    window_ = w << (position_ & 7);
    ready_ = 32 - unsigned(position_ & 7);
  }

  // The next n unused bits (1 to 25 after a refill), not consumed.
  uint32_t peek(unsigned n) const {
    assert(n >= 1 && n <= ready_);
    return window_ >> (32 - n);
  }
  void skip(unsigned n) {
    assert(n <= ready_);
    // n is at most 25, so the shift stays below 32.
    window_ <<= n;
    ready_ -= n;
    position_ += n;
  }
  uint32_t take(unsigned n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }

  // Reads a count code (2 to 767); refills first.
  uint32_t take_count() {
    refill();
    const uint32_t top = peek(kCountLongBits);
    if ((top >> kCountLongValueBits) == 0) { // seven zeros: the long form
      skip(kCountLongBits);
      return (top & ((1u << kCountLongValueBits) - 1u)) + kCountLongFrom;
    }
    const unsigned zeros = unsigned(std::countl_zero(top << 16));
    const unsigned width = 2 * zeros + 2;
    skip(width);
    return top >> (kCountLongBits - width);
  }

  // Bits consumed so far.
  uint64_t consumed_bits() const { return position_; }
  // True once codes have been taken from beyond the readable bytes.
  bool overrun() const { return position_ > uint64_t(length_) * 8u; }

  static uint32_t byteswap32(uint32_t x) {
#if defined(__GNUC__)
    return __builtin_bswap32(x);
#else
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x & 0xFF00u) << 8) | (x << 24);
#endif
  }

 private:
  const uint8_t* src_;
  size_t length_;
  size_t wide_end_;       // 4-byte loads start before this
  uint64_t position_ = 0; // bits consumed
  uint32_t window_ = 0;   // the bits from position_ on, at the top
  unsigned ready_ = 0;    // of them valid
};

// The window decoder keeps only a bit position and takes the bits of each
// code from a window loaded at that position: the next code's place then
// depends on one load and the length of the code before, not on a chain of
// refills. Two windows, the bits from `pos` on at the top of a 64-bit word:
//
// - wide_window: the 8 bytes from byte pos / 8, at least 57 bits. The caller
//   makes sure those bytes are readable. For a caller that knows no length
//   (zor_decode) that needs more than the readable length: the window may
//   only reach 4 bytes past the payload's end, which the decoder ensures by
//   taking it only while enough of the frame remains (see decoder.cpp).
// - narrow_window: as BitReader::refill, the 4 bytes from byte pos / 8, at
//   least 25 bits; nothing at or beyond `length` is read, zeros stand in.
inline uint64_t wide_window(const uint8_t* src, uint64_t pos) {
  uint64_t x;
  std::memcpy(&x, src + (pos >> 3), 8);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
    x = __builtin_bswap64(x);
#else
    x = ((x & 0x00000000FFFFFFFFull) << 32) | (x >> 32);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
#endif
  }
  return x << (pos & 7);
}

inline uint64_t narrow_window(const uint8_t* src, size_t length, uint64_t pos) {
  const uint64_t byte = pos >> 3;
  uint32_t w = 0;
  if (byte + 4 <= length) {
    std::memcpy(&w, src + byte, 4);
    if constexpr (std::endian::native == std::endian::little) w = BitReader::byteswap32(w);
  } else {
    for (unsigned i = 0; i < 4; ++i) w = (w << 8) | (byte + i < length ? src[byte + i] : 0u);
  }
  return (uint64_t(w) << 32) << (pos & 7);
}

// A count code at the top of `bits` (16 bits of it valid at least): its
// value (2 to 767) and its width in bits.
struct CountCode {
  uint32_t value;
  unsigned bits;
};
inline CountCode count_at(uint64_t bits) {
  constexpr unsigned kZerosBits = kCountLongBits - kCountLongValueBits; // 7
  if ((bits >> (64 - kZerosBits)) == 0)                                 // seven zeros: the long form
    return {uint32_t(bits >> (64 - kCountLongBits)) % (1u << kCountLongValueBits) + kCountLongFrom,
            kCountLongBits};
  const unsigned width = 2 * unsigned(std::countl_zero(bits)) + 2;
  return {uint32_t(bits >> (64 - width)), width};
}

} // namespace zor::codec
