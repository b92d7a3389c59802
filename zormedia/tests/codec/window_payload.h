// Random window coder payloads for the decoder tests.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <vector>

#include "code_trace.h"
#include "codec/decoder.h"
#include "test_frames.h"

namespace zortest {

// Window coder payloads of codes of every kind, most of them legal where
// they stand (runs of zero and of other differences, copies from above,
// short and long skips, repeats, matches from every slot, overlapping ones
// included), so that most frames decode whole. Runs and long skips cover at
// most `longest` bytes (at least 66), so that large frames take many codes.
// With `stretch`, every other stretch of that many bytes is detailed content
// instead: literals and short matches and copies, a few bits per byte where
// the rest takes a fraction of a bit.
inline std::vector<uint8_t> random_window_payload(uint32_t w, uint32_t h, unsigned d, Rng& rng,
                                                  size_t longest = codes::kMaxSkip, size_t stretch = 0) {
  const size_t row = size_t(w) * d, size = row * h;
  const auto pick = [&rng](size_t n) { return n ? rng() % n : 0; };
  Bits bits;
  std::vector<uint32_t> lengths; // of the matches so far
  size_t p = 0;
  while (p < size) {
    const bool detailed = stretch != 0 && (p / stretch) % 2 == 1;
    const size_t left = detailed ? std::min<size_t>(size - p, 16) : size - p;
    const unsigned kind = detailed ? std::array<unsigned, 5>{3, 6, 7, 10, 10}[pick(5)] : unsigned(pick(10));
    if (kind <= 2 && d <= 3 && left >= 2 * d) { // run
      const bool zero = pick(3) != 0;
      bits.put(0, 4);
      for (unsigned j = 0; j < d; ++j) bits.put(zero ? 0 : uint32_t(pick(256)), 8);
      const uint32_t n = 2 + uint32_t(pick(std::min<size_t>(std::min(left, longest) / d, 767) - 1));
      bits.count(n);
      p += n * d;
    } else if (kind == 3 && p >= row && left >= 2) { // copy from the row above
      const uint32_t n = 2 + uint32_t(pick(std::min<size_t>(left, 129) - 1));
      bits.put(0xFE + n, 12);
      p += n;
    } else if (kind == 4 && left >= 2) { // short skip
      const uint32_t n = 2 + uint32_t(pick(std::min<size_t>(left, 65) - 1));
      bits.put(0x17E + n, 12);
      p += n;
    } else if (kind == 5 && left >= 66) { // long skip
      const size_t n = 66 + pick(std::min<size_t>(std::min(left, longest), codes::kMaxSkip) - 65);
      bits.put(uint32_t(0x1C0 + (n - 66) % 64), 12);
      bits.count(uint32_t(2 + (n - 66) / 64));
      p += n;
    } else if (kind == 6 && !lengths.empty()) { // repeat of a recent match
      const size_t m = lengths.size() - 1 - pick(std::min<size_t>(lengths.size(), 1024));
      if (lengths[m] <= left) {
        bits.put(uint32_t(0x200 + m % 1024), 12);
        p += lengths[m];
      }
    } else if (kind >= 7 && kind <= 9 && left >= 2) { // match
      const uint32_t slot = uint32_t(pick(24)), r = uint32_t(pick(64));
      const size_t back = slot == 0 ? 64 : slot <= 11 ? 64 + slot * row : (slot - 11) * row;
      if (p + r >= back && p + r - back < p) {
        const uint32_t n = 2 + uint32_t(pick(std::min<size_t>(left, pick(2) ? 64 : 767) - 1));
        bits.put(0x600 + slot * 64 + r, 12);
        bits.count(n);
        lengths.push_back(n);
        p += n;
      }
    } else { // literal
      bits.put(3, 2);
      bits.put(uint32_t(pick(256)), 8);
      p += 1;
    }
  }
  return bits.bytes(0);
}

struct Decoded {
  zor::codec::DecodeStatus status;
  size_t consumed;
  std::vector<uint8_t> frame;
};

// The library's checked decoder on exactly the payload's bytes, in a buffer
// of that length, so that a read past them is out of bounds.
inline Decoded library_decode(std::vector<uint8_t> frame, const std::vector<uint8_t>& payload, uint32_t w,
                              uint32_t h, uint32_t bpp, uint32_t method) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[payload.size() + 1]);
  std::copy(payload.begin(), payload.end(), src.get());
  size_t consumed = 0;
  const zor::codec::DecodeStatus s = zor::codec::decode_frame(frame.data(), frame.size(), src.get(),
                                                              payload.size(), w, h, bpp, method, &consumed);
  return {s, consumed, std::move(frame)};
}

} // namespace zortest
