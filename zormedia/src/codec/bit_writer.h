// MSB-first bit writer with bounded stores, and the count code.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"

namespace zor::codec {

// Fields land most significant bit first; the last byte is padded with zero
// bits. The writer never stores beyond its capacity: a code may end a few
// bytes past the limit mark, which for tiny frames lies past the output
// buffer, and such a frame is stored anyway, so the overflowing bytes are
// simply dropped.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Appends the low n bits of value, n from 1 to 32.
  void put(uint32_t value, unsigned n) {
    assert(n >= 1 && n <= 32);
    assert(n == 32 || value < (uint32_t(1) << n));
    acc_ = (acc_ << n) | value;
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      store4(uint32_t(acc_ >> pending_));
    }
  }

  // Total bits written so far.
  uint64_t bits() const { return uint64_t(flushed_) * 8u + pending_; }

  // Index of the byte the writer is filling (0 before any bit): the byte
  // holding the last bit written.
  uint64_t current_byte() const { return bits() == 0 ? 0 : (bits() - 1) / 8; }

  // Pads the last byte with zeros and returns the number of bytes begun.
  size_t finish() {
    const uint64_t total = bits();
    unsigned left = pending_;
    while (left >= 8) {
      left -= 8;
      store1(uint8_t(acc_ >> left));
    }
    if (left > 0) store1(uint8_t(acc_ << (8 - left)));
    pending_ = 0;
    return size_t((total + 7) / 8);
  }

 private:
  void store1(uint8_t byte) {
    if (flushed_ < capacity_) out_[flushed_] = byte;
    ++flushed_;
  }
  void store4(uint32_t word) {
    if (flushed_ < capacity_ && capacity_ - flushed_ >= 4) {
      uint8_t* o = out_ + flushed_;
      o[0] = uint8_t(word >> 24);
      o[1] = uint8_t(word >> 16);
      o[2] = uint8_t(word >> 8);
      o[3] = uint8_t(word);
      flushed_ += 4;
    } else {
      store1(uint8_t(word >> 24));
      store1(uint8_t(word >> 16));
      store1(uint8_t(word >> 8));
      store1(uint8_t(word));
    }
  }

  uint8_t* out_;
  size_t capacity_;
  size_t flushed_ = 0;   // whole bytes handed to the output (or dropped)
  uint64_t acc_ = 0;     // the low pending_ bits are not yet stored
  unsigned pending_ = 0; // below 32 between calls
};

// Count code: values 2 to 767. Below 256 a value of k significant bits takes
// k - 2 zeros and its k bits, which is the value itself in 2k - 2 bits; from
// 256 on, seven zeros and the value - 256 in 9 bits.
constexpr unsigned count_code_bits(uint32_t v) {
  if (v == 0) return 0;
  if (v == 1) return 2; // scores charge the count code of 1 as if it were 2 bits
  if (v < kCountLongFrom) return 2u * unsigned(std::bit_width(v)) - 2u;
  return kCountLongBits;
}

inline void put_count(BitWriter& w, uint32_t v) {
  assert(v >= kCountMin && v <= kCountMax);
  if (v < kCountLongFrom)
    w.put(v, count_code_bits(v));
  else
    w.put(v - kCountLongFrom, kCountLongBits);
}

} // namespace zor::codec
