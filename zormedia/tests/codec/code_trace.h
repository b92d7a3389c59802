// Test helpers: a bit builder for hand-made payloads and a tracer that lists
// the codes of a payload, written apart from the decoder so that the two can
// check each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/bitstream.h"

namespace zortest {

namespace codes = zor::codec;

// Builds a payload bit by bit, most significant bit first.
class Bits {
 public:
  Bits& put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1u);
    return *this;
  }
  // Count code, 2 to 767.
  Bits& count(uint32_t v) {
    if (v >= codes::kCountLongFrom) return put(v - codes::kCountLongFrom, codes::kCountLongBits);
    unsigned k = 0;
    while ((v >> k) != 0) ++k;
    return put(v, 2 * k - 2);
  }
  // The payload plus 4 spare bytes, as callers of the decoder provide.
  std::vector<uint8_t> bytes(size_t spare = 4) const {
    std::vector<uint8_t> out(bytes_);
    out.resize(out.size() + spare, 0xA5);
    return out;
  }
  size_t size() const { return bytes_.size(); }

 private:
  void bit(uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = uint8_t(bytes_.back() | (b << (7 - used_)));
    used_ = (used_ + 1) & 7;
  }
  std::vector<uint8_t> bytes_;
  unsigned used_ = 0;
};

enum class Op { literal, run, copy, skip, repeat, match };

struct Code {
  Op op;
  uint32_t length = 0; // bytes covered
  uint32_t value = 0;  // literal byte, run count (pixels), history index
  uint32_t slot = 0;   // match
  uint32_t part = 0;   // match column part
};

// Lists the codes of a method 2 (window = false) or method 3/4 payload until
// `frame_size` bytes are covered or the payload runs out.
inline std::vector<Code> trace(const std::vector<uint8_t>& data, uint32_t frame_size, unsigned d,
                               bool window) {
  namespace window_code = codes::window_code;
  size_t pos = 0; // bit position
  auto bit = [&]() -> uint32_t {
    const size_t byte = pos >> 3;
    const uint32_t b = byte < data.size() ? (data[byte] >> (7 - (pos & 7))) & 1u : 0u;
    ++pos;
    return b;
  };
  auto get = [&](unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  };
  auto count = [&]() -> uint32_t {
    unsigned zeros = 0;
    constexpr unsigned kLongZeros = codes::kCountLongBits - codes::kCountLongValueBits;
    while (zeros < kLongZeros) {
      const size_t save = pos;
      if (bit() == 1) {
        pos = save;
        break;
      }
      ++zeros;
    }
    if (zeros == kLongZeros) return get(codes::kCountLongValueBits) + codes::kCountLongFrom;
    pos -= zeros;
    return get(2 * zeros + 2);
  };
  std::vector<Code> codes;
  std::vector<uint32_t> history(codes::kHistorySize, 0);
  size_t matches = 0;
  uint32_t p = 0;
  while (p < frame_size && pos < data.size() * 8) {
    Code c{};
    if (!window) {
      if (get(1) == 1) {
        c = {Op::literal, 1, get(8)};
      } else if (get(1) == 0) {
        get(8 * d);
        c.op = Op::run;
        c.value = count();
        c.length = c.value * d;
      } else if (get(1) == 0) {
        c = {Op::copy, get(codes::kFieldBits) + codes::kFieldMin};
      } else if (get(1) == 0) {
        c = {Op::skip, get(codes::kFieldBits) + codes::kFieldMin};
      } else {
        const uint32_t r = get(codes::kFieldBits);
        c = {Op::skip, codes::long_skip_length(r, count())};
      }
    } else {
      const size_t save = pos;
      const uint32_t two = get(2);
      if (two == 3) {
        c = {Op::literal, 1, get(8)};
      } else if (pos = save, get(4) == 0) {
        get(8 * d);
        c.op = Op::run;
        c.value = count();
        c.length = c.value * d;
      } else {
        pos = save;
        const uint32_t v = get(window_code::kBits);
        if (v < window_code::kSkip) {
          c = {Op::copy, v - window_code::kCopyBias};
        } else if (v < window_code::kLongSkip) {
          c = {Op::skip, v - window_code::kSkipBias};
        } else if (v < window_code::kRepeat) {
          c = {Op::skip, codes::long_skip_length(v - window_code::kLongSkip, count())};
        } else if (v < window_code::kMatch) {
          const uint32_t index = v - window_code::kRepeat;
          c = {Op::repeat, index < matches ? history[index] : 0, index};
        } else {
          c.op = Op::match;
          c.slot = (v - window_code::kMatch) >> codes::kMatchColumnBits;
          c.part = (v - window_code::kMatch) & (codes::kMatchReach - 1);
          c.length = count();
          history[matches++ % codes::kHistorySize] = c.length;
        }
      }
    }
    codes.push_back(c);
    if (c.length == 0) break; // a repeat of an unfilled entry
    p += c.length;
  }
  return codes;
}

inline const char* name(Op op) {
  switch (op) {
    case Op::literal:
      return "literal";
    case Op::run:
      return "run";
    case Op::copy:
      return "copy";
    case Op::skip:
      return "skip";
    case Op::repeat:
      return "repeat";
    case Op::match:
      return "match";
  }
  return "?";
}

} // namespace zortest
