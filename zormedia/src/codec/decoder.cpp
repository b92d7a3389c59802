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

struct HistoryEntry {
  uint32_t position;
  uint32_t length;
};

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

// Carries out a run code at p, both methods: its lead of LeadBits (the
// pixel's first byte in the low 8 bits of `lead`) is still at the reader,
// then come the pixel's other bytes and the count. D is the run pixel
// width (1 to 3) and L the lanes of summed pixels as for decode_window (0
// for a plain frame). False when the run does not fit in the frame.
template <unsigned D, unsigned L, unsigned LeadBits>
inline bool decode_run(BitReader& in, uint32_t lead, uint8_t* out, size_t& p, size_t size) {
  static_assert(D >= 1 && D <= kMaxRunPixelBytes);
  in.skip(LeadBits);
  uint8_t pixel[kMaxRunPixelBytes] = {uint8_t(lead), 0, 0};
  take_pixel_tail<D>(in, pixel);
  const size_t n = in.take_count();
  if (n > (size - p) / D) return false;
  if constexpr (L == 0) {
    fill_pixels(out + p, pixel, D, n);
  } else if ((pixel[0] | pixel[1] | pixel[2]) == 0) {
    lanes::repeat_pixel<L>(out, p, n * D);
  } else {
    fill_pixels(out + p, pixel, D, n);
    lanes::sum_lanes<L>(out, p, p + n * D);
  }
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
      } else if (!decode_run<D, 0, short_code::kRunBits>(in, top, out, p, size)) {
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

// D is the run pixel width as for decode_short. L is 0 for method 3; for
// method 4 it is the number of byte lanes (1 to 4) and the frame is kept as
// summed pixels while it is decoded (see lane_sums.h), so every stretch is
// summed while it is still in the cache instead of in a second pass over the
// frame. `end` receives the position reached: the end of the last code
// carried out.
template <unsigned D, unsigned L>
DecodeStatus decode_window(uint8_t* out, const FrameGeometry& g, BitReader& reader, size_t& end) {
  BitReader in = reader; // as in decode_short
  const size_t size = g.frame_size;
  const size_t row = g.row_length;
  // Match sources: slot 0 reaches 1 to 64 bytes back, slots 1-11 s rows up
  // and up to 64 bytes left, slots 12-23 s - 11 rows up and up to 63 right.
  uint64_t offset[kMatchSlots];
  for (unsigned s = 0; s < kMatchSlots; ++s) offset[s] = match_offset(s, row);

  HistoryEntry history[kHistorySize];
  unsigned history_next = 0;
  unsigned history_filled = 0;

  // Copies of differences: with L lanes, the source's pixels plus the
  // constant per lane that keeps the sums running.
  const auto copy = [out](size_t from, size_t to, size_t n) {
    if constexpr (L == 0) {
      copy_forward(out, from, to, n);
    } else {
      lanes::add_copy<L>(out, from, to, n, copy_offsets<L>(out, from, to));
    }
  };

  size_t p = 0;
  DecodeStatus status = DecodeStatus::ok;
  while (p < size) {
    in.refill();
    const uint32_t c = in.peek(window_code::kBits);
    if (c >= window_code::kLiteralFrom) { // 11 + byte: literal
      // Detailed content has stretches of literals: when the next code
      // is one too (its 2 first bits follow this one's 10 within the 25
      // that a refill makes ready), both are taken at once.
      constexpr unsigned kLiteralBits = window_code::kLiteralBits;
      const uint32_t two = in.peek(2 * kLiteralBits + window_code::kLiteralPrefixBits);
      if (((two >> kLiteralBits) & 3u) == 3u && size - p >= 2) {
        in.skip(2 * kLiteralBits);
        const uint8_t first = uint8_t(two >> 12), second = uint8_t(two >> 2);
        if constexpr (L == 0) {
          out[p] = first;
          out[p + 1] = second;
        } else {
          out[p] = uint8_t(first + byte_or_zero(out, p, L));
          out[p + 1] = uint8_t(second + byte_or_zero(out, p + 1, L));
        }
        p += 2;
      } else {
        in.skip(kLiteralBits);
        if constexpr (L == 0)
          out[p] = uint8_t(c >> 2);
        else
          out[p] = uint8_t((c >> 2) + byte_or_zero(out, p, L));
        ++p;
      }
    } else if (c < window_code::kRunBelow) { // 0000 + pixel, count n: run
      if constexpr (D == 0) {
        status = DecodeStatus::corrupt;
        break;
      } else if (!decode_run<D, L, window_code::kBits>(in, c, out, p, size)) {
        status = DecodeStatus::corrupt;
        break;
      }
    } else if (c < window_code::kSkip) { // copy from the row above
      in.skip(window_code::kBits);
      const size_t n = c - window_code::kCopyBias;
      if (p < row || n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      copy(p - row, p, n);
      p += n;
    } else if (c < window_code::kLongSkip) { // short skip
      in.skip(window_code::kBits);
      const size_t n = c - window_code::kSkipBias;
      if (n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      // The bytes kept from the buffer are differences too.
      if constexpr (L != 0) lanes::sum_lanes<L>(out, p, p + n);
      p += n;
    } else if (c < window_code::kRepeat) { // long skip
      in.skip(window_code::kBits);
      const uint32_t g64 = in.take_count();
      const size_t n = long_skip_length(c - window_code::kLongSkip, g64);
      if (n > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      if constexpr (L != 0) lanes::sum_lanes<L>(out, p, p + n);
      p += n;
    } else if (c < window_code::kMatch) { // history repeat
      in.skip(window_code::kBits);
      const unsigned index = c - window_code::kRepeat;
      if (index >= history_filled) {
        status = DecodeStatus::corrupt;
        break;
      }
      const HistoryEntry e = history[index];
      if (e.length > size - p) {
        status = DecodeStatus::corrupt;
        break;
      }
      copy(e.position, p, e.length);
      p += e.length;
    } else { // match
      in.skip(window_code::kBits);
      const uint32_t v = c - window_code::kMatch;
      const size_t n = in.take_count();
      const uint64_t back = offset[v >> kMatchColumnBits];
      const uint64_t r = v & (kMatchReach - 1u);
      if (n > size - p || p + r < back) {
        status = DecodeStatus::corrupt;
        break;
      }
      const size_t from = size_t(p + r - back);
      // A source at or after p (a slot 12+ code in a frame with rows
      // shorter than 64 bytes) has nothing written to copy yet.
      if (from >= p) {
        status = DecodeStatus::corrupt;
        break;
      }
      history[history_next] = {uint32_t(p), uint32_t(n)};
      history_next = (history_next + 1) & (kHistorySize - 1u);
      if (history_filled < kHistorySize) ++history_filled;
      copy(from, p, n);
      p += n;
    }
    if (in.overrun()) {
      status = DecodeStatus::truncated;
      break;
    }
  }
  reader = in;
  end = p;
  return status;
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

DecodeStatus decode_window_any(unsigned d, bool delta, uint8_t* out, const FrameGeometry& g, BitReader& in,
                               size_t& end) {
  if (delta) {
    switch (d) {
      case 1:
        return decode_window<1, 1>(out, g, in, end);
      case 2:
        return decode_window<2, 2>(out, g, in, end);
      case 3:
        return decode_window<3, 3>(out, g, in, end);
      default:
        return decode_window<0, 4>(out, g, in, end); // d is 4: refused above it
    }
  }
  switch (d) {
    case 1:
      return decode_window<1, 0>(out, g, in, end);
    case 2:
      return decode_window<2, 0>(out, g, in, end);
    case 3:
      return decode_window<3, 0>(out, g, in, end);
    default:
      return decode_window<0, 0>(out, g, in, end);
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

  BitReader in(src, src_len);
  DecodeStatus status;
  if (method == 2) {
    status = decode_short_any(g.bytes_per_pixel, dst, g, in);
  } else {
    size_t end = 0;
    status = decode_window_any(g.bytes_per_pixel, method == 4, dst, g, in, end);
    // A broken frame is left as differences rather than summed into a
    // second wrong picture: the bytes decoded so far go back to what a
    // plain window decode would have left.
    if (method == 4 && status != DecodeStatus::ok) difference_lanes(dst, end, g.bytes_per_pixel);
  }
  if (consumed) {
    const uint64_t bytes = (in.consumed_bits() + 7) / 8;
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
