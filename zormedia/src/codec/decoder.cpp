#include "codec/decoder.h"

#include <cstring>

#include "codec/bit_reader.h"
#include "codec/bitstream.h"
#include "codec/byte_copy.h"
#include "codec/frame_geometry.h"
#include "codec/lane_sums.h"
#include "zor_guard.h"
#include "zormedia.h"

namespace zor::codec {
namespace {

// Reads a run's pixel whose first byte has been taken already. With three
// bytes per pixel the pixel can outrun the ready bits, so the window is
// refilled before the second and third bytes.
template <unsigned D>
inline void take_pixel_tail(BitReader& in, uint8_t* pixel) {
  if constexpr (D >= 2) {
    if constexpr (D == 3) in.refill();
    pixel[1] = uint8_t(in.take(8));
  }
  if constexpr (D == 3) pixel[2] = uint8_t(in.take(8));
}

// Carries out a method 2 run code at p: its lead of LeadBits (the pixel's
// first byte in the low 8 bits of `lead`) is still at the reader, then come
// the pixel's other bytes and the count. D is the run pixel width (1 to 3).
// False when the run does not fit in the frame.
template <unsigned D, unsigned LeadBits>
inline bool decode_run(BitReader& in, uint32_t lead, uint8_t* out, size_t& p, size_t size) {
  static_assert(D >= 1 && D <= kMaxRunPixelBytes);
  in.skip(LeadBits);
  uint8_t pixel[kMaxRunPixelBytes] = {uint8_t(lead), 0, 0};
  take_pixel_tail<D>(in, pixel);
  const size_t n = in.take_count();
  if (n > (size - p) / D) return false;
  fill_pixels(out + p, pixel, D, n);
  p += n * D;
  return true;
}

// D is the run pixel width: 1, 2 or 3, or 0 when runs are not defined (four
// bytes per pixel and more) and a run code is corrupt.
template <unsigned D>
DecodeStatus decode_short(uint8_t* out, const FrameGeometry& g, BitReader& reader) {
  // The reader works on a copy: stores into the frame may alias anything
  // the compiler cannot prove apart, which would keep its state in memory.
  BitReader in = reader;
  const size_t size = g.frame_size;
  const size_t row = g.row_length;
  size_t p = 0;
  DecodeStatus status = DecodeStatus::ok;
  while (p < size) {
    in.refill();
    const uint32_t top = in.peek(short_code::kLeadBits);
    if (top >= short_code::kLiteral << 1) { // 1 + byte: literal
      in.skip(short_code::kLiteralBits);
      out[p++] = uint8_t(top >> 1);
    } else if ((top >> 7) == short_code::kCopyPrefix) { // 010 + n: copy from the row above
      in.skip(short_code::kCopyBits);
      const size_t n = ((top >> 1) & 63u) + kFieldMin;
      if (p < row || n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      copy_forward(out, p - row, p, n);
      p += n;
    } else if ((top >> 6) == short_code::kSkipPrefix) { // 0110 + n: short skip
      in.skip(short_code::kSkipBits);
      const size_t n = (top & 63u) + kFieldMin;
      if (n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      p += n;
    } else if ((top >> 6) == short_code::kLongSkipPrefix) { // 0111 + r, count g: long skip
      in.skip(short_code::kSkipBits);
      const uint32_t g64 = in.take_count();
      const size_t n = long_skip_length(top & 63u, g64);
      if (n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      p += n;
    } else { // 00 + pixel, count n: run
      if constexpr (D == 0) {
        status = DecodeStatus::corrupt;
        break;
      } else if (!decode_run<D, short_code::kRunBits>(in, top, out, p, size)) {
        status = DecodeStatus::corrupt;
        break;
      }
    }
    if (in.overrun()) {
      status = DecodeStatus::truncated;
      break;
    }
  }
  reader = in;
  return status;
}

// ---- methods 3 and 4 ------------------------------------------------------
//
// The decoder's state is the bit position and the frame position; each code
// is read from a window loaded at the bit position (bit_reader.h). Two forms
// of the loop share one body:
//
// - the fast form runs while the wide window is readable and more than
//   kMaxSkip bytes of the frame remain. Then no code can reach past the frame
//   end (the longest, a long skip, covers kMaxSkip bytes) and no code can
//   reach past the readable bytes (a code is at most 44 bits of the 57 in
//   the window), so neither is checked. And a valid payload still holds at
//   least 32 bits at that point (no code of fewer than 32 bits covers more
//   than kMaxSkip bytes), so the window's 8 bytes end at most 4 bytes past
//   the payload, as zor_decode promises its callers;
// - the careful form decodes the rest with the narrow window and every
//   check: codes that do not fit the frame, and payloads that run out.
//
// Method 4 decodes short codes as differences exactly as method 3 does and
// sums the lanes (lane_sums.h) behind the decoding, as soon as no match or
// copy from above can reach the bytes any more: their sources lie at most
// `lag` bytes back. Long codes, and on flat content all codes, are carried
// out on pixels instead (see kSummedFrom). A short copy whose source has been summed already (a repeat,
// or any copy just after codes carried out on pixels) takes its differences
// back from the sums. A broken frame is turned back into differences.

struct HistoryEntry {
  uint32_t position;
  uint32_t length;
};

struct WindowState {
  uint8_t* out;
  const uint8_t* src;
  size_t length; // readable bytes at src
  size_t size;   // of the frame
  size_t row;
  const uint64_t* offset; // of the match slots
  HistoryEntry* history;
  size_t matches;     // so far: the next match's entry is matches mod kHistorySize
  size_t p;           // frame bytes decoded
  uint64_t pos;       // bits consumed
  size_t summed;      // method 4: bytes [0, summed) hold pixels, the rest differences
  size_t summed_from; // method 4: codes this long or longer are carried out on pixels
  DecodeStatus status;
};

// Method 4 codes of at least `summed_from` bytes are carried out on pixels,
// as the lane operations of lane_sums.h do it in one pass: the bytes before
// them are summed first. Copies stay on pixels while nothing is left to sum.
// On detailed content, mostly short codes, `summed_from` is kSummedFrom:
// shorter codes are decoded as differences and summed behind, and literals
// go back to differences. Flat content mixes long codes with medium ones,
// and which way each of those went would be a branch the processor cannot
// foretell; there `summed_from` is 0 and every code, literals too, is
// carried out on pixels. A stretch of the frame whose codes took less than
// half a bit per byte counts as flat. Either way gives the same pixels, so
// the choice is only one of speed.
constexpr size_t kSummedFrom = 32;

// Sums the differences up to the frame position, for a code carried out on
// pixels.
template <unsigned L>
void sum_to_p(WindowState& s) {
  if (s.summed < s.p) lanes::sum_lanes<L>(s.out, s.summed, s.p);
  s.summed = s.p;
}

// n bytes of differences at `to` taken byte by byte in increasing order from
// the source at `from` (from < to), whose bytes below `summed` are pixels.
template <unsigned L>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void copy_differences(uint8_t* out, size_t from, size_t to, size_t n, size_t summed) {
  for (size_t i = 0; i < n; ++i) {
    const size_t x = from + i;
    out[to + i] = x < summed ? uint8_t(out[x] - byte_or_zero(out, x, L)) : out[x];
  }
}

// Two overlapping words of differences: the W-byte words at d and at
// d + n - W are the pixels at s and s + n - W minus the pixels L bytes
// before them.
template <unsigned L, typename Word>
inline void differences_in_two_words(uint8_t* d, const uint8_t* s, size_t n) {
  constexpr size_t W = sizeof(Word);
  Word a, a_before, b, b_before;
  std::memcpy(&a, s, W);
  std::memcpy(&a_before, s - L, W);
  std::memcpy(&b, s + n - W, W);
  std::memcpy(&b_before, s + n - W - L, W);
  a = sub_bytes(a, a_before);
  b = sub_bytes(b, b_before);
  std::memcpy(d, &a, W);
  std::memcpy(d + n - W, &b, W);
}

// n (2 to 16) bytes of differences at d taken from the pixels at s, which lie
// at least L bytes into the frame and end at or before d: as copy_code, in
// two overlapping halves, each the pixels minus the pixels L bytes before.
template <unsigned L>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
copy_summed_as_differences(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8)
    differences_in_two_words<L, uint64_t>(d, s, n);
  else if (n >= 4)
    differences_in_two_words<L, uint32_t>(d, s, n);
  else
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(s[i] - s[i - L]);
}

// The copy of a match, repeat or copy from above: n bytes from `from` to the
// frame position, byte by byte in increasing order (from < s.p).
template <unsigned L>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
copy_in_frame(WindowState& s, size_t from, size_t n) {
  if constexpr (L != 0) {
    if (n >= s.summed_from || s.summed == s.p) {
      sum_to_p<L>(s);
      lanes::add_copy<L>(s.out, from, s.p, n, copy_offsets<L>(s.out, from, s.p));
      s.summed = s.p + n;
      return;
    }
    if (from < s.summed) {
      if (from + n <= s.summed && from >= L && n <= 16 && s.p - from >= n)
        copy_summed_as_differences<L>(s.out + s.p, s.out + from, n);
      else
        copy_differences<L>(s.out, from, s.p, n, s.summed);
      return;
    }
  }
  copy_code(s.out, from, s.p, n);
}

// Carries out the code at s.pos. D is the run pixel width (0: runs are
// corrupt), L the lanes of method 4 (0 for method 3). False when decoding
// stops at a code that breaks the rules (s.status set); the bit position is
// then past the code, as far as it was read, except for a run where runs are
// not defined. The careful form checks every length against the frame; the
// caller checks for a payload that ran out.
template <unsigned D, unsigned L, bool Fast>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool
window_step(WindowState& s) {
  namespace wc = window_code;
  uint8_t* const out = s.out;
  const size_t p = s.p;
  const uint64_t w = Fast ? wide_window(s.src, s.pos) : narrow_window(s.src, s.length, s.pos);
  const uint32_t c = uint32_t(w >> (64 - wc::kBits));
  const auto corrupt = [&s] {
    s.status = DecodeStatus::corrupt;
    return false;
  };
  if (c >= wc::kMatch) {
    if (c >= wc::kLiteralFrom) { // 11 + byte: literal
      // Detailed content has stretches of literals: when the next code is
      // one too (its prefix is in either window), both are taken at once.
      constexpr unsigned kLiteralBits = wc::kLiteralBits;
      out[p] = uint8_t(w >> (64 - kLiteralBits));
      if (((w >> (64 - kLiteralBits - wc::kLiteralPrefixBits)) & 3u) == 3u && (Fast || s.size - p >= 2)) {
        out[p + 1] = uint8_t(w >> (64 - 2 * kLiteralBits));
        s.p = p + 2;
        s.pos += 2 * kLiteralBits;
      } else {
        s.p = p + 1;
        s.pos += kLiteralBits;
      }
      if constexpr (L != 0) {
        // Flat content: a literal among codes on pixels becomes a pixel,
        // so that the codes after it need not sum it first.
        if (s.summed_from == 0 && s.summed == p) {
          for (size_t q = p; q < s.p; ++q) out[q] = uint8_t(out[q] + byte_or_zero(out, q, L));
          s.summed = s.p;
        }
      }
      return true;
    }
    // match
    const uint32_t v = c - wc::kMatch;
    s.pos += wc::kBits;
    const CountCode n = count_at(Fast ? w << wc::kBits : narrow_window(s.src, s.length, s.pos));
    s.pos += n.bits;
    if (!Fast && n.value > s.size - p) return corrupt();
    // Before the frame start the subtraction wraps to a huge value; a
    // source at or after p (a slot 12+ code in a frame with rows shorter
    // than 64 bytes) has nothing written to copy yet.
    const size_t from = size_t(p + (v & (kMatchReach - 1u)) - s.offset[v >> kMatchColumnBits]);
    if (from >= p) return corrupt();
    s.history[s.matches % kHistorySize] = {uint32_t(p), n.value};
    ++s.matches;
    copy_in_frame<L>(s, from, n.value);
    s.p = p + n.value;
    return true;
  }
  if (c >= wc::kRepeat) { // history repeat
    s.pos += wc::kBits;
    const unsigned index = c - wc::kRepeat;
    if (index >= s.matches) return corrupt(); // an entry no match has filled
    const HistoryEntry e = s.history[index];
    if (!Fast && e.length > s.size - p) return corrupt();
    copy_in_frame<L>(s, e.position, e.length);
    s.p = p + e.length;
    return true;
  }
  if (c >= wc::kRunBelow) {
    s.pos += wc::kBits;
    if (c < wc::kSkip) { // copy from the row above
      const size_t n = c - wc::kCopyBias;
      if (p < s.row || (!Fast && n > s.size - p)) return corrupt();
      copy_in_frame<L>(s, p - s.row, n);
      s.p = p + n;
    } else if (c < wc::kLongSkip) { // short skip: the buffer's bytes stay
      const size_t n = c - wc::kSkipBias;
      if (!Fast && n > s.size - p) return corrupt();
      s.p = p + n;
    } else { // long skip
      const CountCode g = count_at(Fast ? w << wc::kBits : narrow_window(s.src, s.length, s.pos));
      s.pos += g.bits;
      const size_t n = long_skip_length(c - wc::kLongSkip, g.value);
      if (!Fast && n > s.size - p) return corrupt();
      s.p = p + n;
    }
    return true;
  }
  // 0000 + pixel, count n: run
  if constexpr (D == 0) {
    return corrupt();
  } else {
    constexpr unsigned kTail = 8 * (D - 1); // bits of the pixel's other bytes
    uint8_t pixel[kMaxRunPixelBytes] = {uint8_t(c), 0, 0};
    s.pos += wc::kBits;
    const uint64_t t = Fast ? w << wc::kBits : narrow_window(s.src, s.length, s.pos);
    if constexpr (D >= 2) pixel[1] = uint8_t(t >> 56);
    if constexpr (D == 3) pixel[2] = uint8_t(t >> 48);
    s.pos += kTail;
    const CountCode n = count_at(Fast ? t << kTail : narrow_window(s.src, s.length, s.pos));
    s.pos += n.bits;
    if (!Fast && n.value > (s.size - p) / D) return corrupt();
    const size_t bytes = size_t(n.value) * D;
    if constexpr (L != 0) {
      if (bytes >= s.summed_from) {
        sum_to_p<L>(s);
        if ((pixel[0] | pixel[1] | pixel[2]) == 0) { // zero differences repeat the pixel before
          lanes::repeat_pixel<L>(out, p, bytes);
        } else {
          fill_pixels(out + p, pixel, D, n.value);
          lanes::sum_lanes<L>(out, p, p + bytes);
        }
        s.summed = p + bytes;
        s.p = p + bytes;
        return true;
      }
    }
    fill_pixels(out + p, pixel, D, n.value);
    s.p = p + bytes;
    return true;
  }
}

// D is the run pixel width as for decode_short; L is 0 for method 3 and the
// number of byte lanes (1 to 4) for method 4. `pos` receives the bits
// consumed and `summed` the bytes turned into pixels (method 4; the rest of
// the frame holds the differences a plain decode leaves).
template <unsigned D, unsigned L>
DecodeStatus decode_window(uint8_t* out, const FrameGeometry& g, const uint8_t* src, size_t length,
                           uint64_t& pos, size_t& summed) {
  // Match sources: slot 0 reaches 1 to 64 bytes back, slots 1-11 s rows up
  // and up to 64 bytes left, slots 12-23 s - 11 rows up and up to 63 right.
  uint64_t offset[kMatchSlots];
  uint64_t lag = 0; // the farthest back any match or copy from above reads
  for (unsigned k = 0; k < kMatchSlots; ++k) {
    offset[k] = match_offset(k, g.row_length);
    if (offset[k] > lag) lag = offset[k];
  }
  HistoryEntry history[kHistorySize];
  WindowState s{out, src, length, g.frame_size, g.row_length,    offset, history, 0,
                0,   0,   0,      kSummedFrom,  DecodeStatus::ok};

  // Method 4 sums in steps of at least this many bytes, and at each step
  // looks at how flat the stretch since the step before was: codes that
  // took less than half a bit per byte are flat content.
  constexpr size_t kSumStep = 4096;
  uint64_t sum_at = lag + kSumStep;
  size_t step_p = 0;     // frame position at the step before
  uint64_t step_pos = 0; // bit position at the step before
  const auto sum_behind = [&] {
    if constexpr (L != 0) {
      if (s.p >= sum_at) {
        s.summed_from = 2 * (s.pos - step_pos) < s.p - step_p ? 0 : kSummedFrom;
        step_p = s.p;
        step_pos = s.pos;
        // Codes carried out on pixels may have moved the sums on already.
        if (s.p - lag > s.summed) {
          lanes::sum_lanes<L>(s.out, s.summed, s.p - lag);
          s.summed = s.p - lag;
        }
        sum_at = s.summed + lag + kSumStep;
      }
    }
  };

  const size_t size = g.frame_size;
  const size_t fast_p_end = size > kMaxSkip ? size - kMaxSkip : 0;
  const uint64_t fast_pos_end = length >= 8 ? (uint64_t(length) - 7) * 8 : 0; // wide window readable
  while (s.p < fast_p_end && s.pos < fast_pos_end) {
    if (!window_step<D, L, true>(s)) break;
    sum_behind();
  }
  if (s.status == DecodeStatus::ok) {
    const uint64_t readable_bits = uint64_t(length) * 8;
    while (s.p < size) {
      if (!window_step<D, L, false>(s)) break;
      if (s.pos > readable_bits) { // codes were taken from beyond the payload
        s.status = DecodeStatus::truncated;
        break;
      }
      sum_behind();
    }
  }
  if constexpr (L != 0) {
    if (s.status == DecodeStatus::ok) {
      lanes::sum_lanes<L>(out, s.summed, size);
      s.summed = size;
    }
  }
  pos = s.pos;
  summed = s.summed;
  return s.status;
}

DecodeStatus decode_short_any(unsigned d, uint8_t* out, const FrameGeometry& g, BitReader& in) {
  switch (d) {
    case 1:
      return decode_short<1>(out, g, in);
    case 2:
      return decode_short<2>(out, g, in);
    case 3:
      return decode_short<3>(out, g, in);
    default:
      return decode_short<0>(out, g, in);
  }
}

DecodeStatus decode_window_any(unsigned d, bool delta, uint8_t* out, const FrameGeometry& g,
                               const uint8_t* src, size_t length, uint64_t& pos, size_t& summed) {
  if (delta) {
    switch (d) {
      case 1:
        return decode_window<1, 1>(out, g, src, length, pos, summed);
      case 2:
        return decode_window<2, 2>(out, g, src, length, pos, summed);
      case 3:
        return decode_window<3, 3>(out, g, src, length, pos, summed);
      default:
        return decode_window<0, 4>(out, g, src, length, pos, summed); // d is 4: refused above it
    }
  }
  switch (d) {
    case 1:
      return decode_window<1, 0>(out, g, src, length, pos, summed);
    case 2:
      return decode_window<2, 0>(out, g, src, length, pos, summed);
    case 3:
      return decode_window<3, 0>(out, g, src, length, pos, summed);
    default:
      return decode_window<0, 0>(out, g, src, length, pos, summed);
  }
}

} // namespace

DecodeStatus decode_frame(uint8_t* dst, size_t dst_size, const uint8_t* src, size_t src_len, uint32_t width,
                          uint32_t height, uint32_t bits_per_pixel, uint32_t method, size_t* consumed) {
  if (consumed) *consumed = 0;
  const FrameGeometry g = FrameGeometry::of(width, height, bits_per_pixel);
  if (!g.valid || method < 1 || method > 4 || dst_size < g.frame_size) return DecodeStatus::unsupported;
  if (method == 4 && g.bytes_per_pixel > 4) return DecodeStatus::unsupported;
  if (g.frame_size == 0) return DecodeStatus::ok;
  if (!dst || (!src && src_len > 0)) return DecodeStatus::unsupported;

  if (method == 1) {
    const size_t n = src_len < g.frame_size ? src_len : g.frame_size;
    std::memmove(dst, src, n);
    if (consumed) *consumed = n;
    return n == g.frame_size ? DecodeStatus::ok : DecodeStatus::truncated;
  }

  DecodeStatus status;
  uint64_t bits = 0;
  if (method == 2) {
    BitReader in(src, src_len);
    status = decode_short_any(g.bytes_per_pixel, dst, g, in);
    bits = in.consumed_bits();
  } else {
    size_t summed = 0;
    status = decode_window_any(g.bytes_per_pixel, method == 4, dst, g, src, src_len, bits, summed);
    // A broken frame is left as differences rather than summed into a
    // second wrong picture: the bytes summed so far go back to what a
    // plain window decode would have left.
    if (method == 4 && status != DecodeStatus::ok) difference_lanes(dst, summed, g.bytes_per_pixel);
  }
  if (consumed) {
    const uint64_t bytes = (bits + 7) / 8;
    *consumed = size_t(bytes < src_len ? bytes : src_len);
  }
  return status;
}

} // namespace zor::codec

extern "C" ZOR_API int32_t zor_decode(void* destination, const void* source, uint32_t width, uint32_t height,
                                      uint32_t bits_per_pixel, uint32_t method) {
  using namespace zor::codec;
  const FrameGeometry g = FrameGeometry::of(width, height, bits_per_pixel);
  if (!g.valid || !destination || !source) return 0;
  // No length comes with the payload. A stored frame is frame size bytes;
  // a coded one is never longer than the limit mark + 1 bytes, and the
  // caller keeps 4 bytes readable behind it, so reading stops there.
  const size_t readable = method == 1 ? size_t(g.frame_size) : size_t(limit_mark(g.frame_size)) + 1u + 4u;
  // Nothing here allocates; the guard only keeps an exception from
  // reaching a C caller should that change.
  zor::guarded(0, [&] {
    decode_frame(static_cast<uint8_t*>(destination), g.frame_size, static_cast<const uint8_t*>(source),
                 readable, width, height, bits_per_pixel, method);
    return 0;
  });
  return 0;
}
