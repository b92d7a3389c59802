/*
 * Codes a frame in one greedy forward pass, choosing one code at each position: a skip over bytes
 * equal to the reference, a run of equal pixels, a copy from the row above, or a literal byte.
 * Candidates are compared by the bytes they cover, not by their cost in bits. The best so far is
 * held in kind, length and run_count, and a code that nothing later may replace is written at
 * once. The pixel width is a template parameter, so each width gets its own loop.
 */
#include "codec/short_coder.h"

#include "codec/bit_writer.h"
#include "codec/bitstream.h"
#include "codec/byte_compare.h"

namespace zor::codec {
namespace {

constexpr uint32_t kMaxCopy = short_code::kCopyMax;
// A skip this long (the longest count) is written at once, without
// weighing a run or a copy from the row above against it.
constexpr uint32_t kSkipAtOnce = kCountMax;

enum class Kind { literal, skip, run };

void put_skip(BitWriter& w, uint32_t length) {
  if (length <= kShortSkipMax) {
    w.put(short_code::kSkip + (length - kFieldMin), short_code::kSkipBits);
  } else {
    w.put(short_code::kLongSkip + long_skip_field(length), short_code::kSkipBits);
    put_count(w, long_skip_count(length));
  }
}

// Two zero bits lead the pixel's first byte; then its other bytes.
template <unsigned D>
void put_run(BitWriter& w, const uint8_t* pixel, uint32_t count) {
  w.put(pixel[0], short_code::kRunBits);
  for (unsigned i = 1; i < D; ++i) w.put(pixel[i], 8);
  put_count(w, count);
}

// D is the pixel width for runs (1, 2 or 3), 0 when runs are not written.
template <unsigned D>
uint32_t encode(uint8_t* out, const uint8_t* b, const uint8_t* ref, const FrameGeometry& g) {
  const uint32_t size = g.frame_size;
  const uint32_t row = g.row_length;
  // Widened to 64 bits so that the product cannot wrap on large frames. A mark of 100 gives 808
  // bits: output of exactly 808 goes on, 809 gives up.
  const uint64_t limit_bits = (uint64_t(limit_mark(size)) + 1u) * 8u;
  BitWriter w(out, size);

  uint32_t p = 0;
  while (p < size) {
    Kind kind = Kind::literal;
    uint32_t length = 1;
    uint32_t run_count = 0;
    bool copy_allowed = p >= row;

    if (ref && b[p] == ref[p]) {
      // Comparing size - p first keeps p + kMaxSkip from wrapping near the top of 32 bits.
      const uint32_t e = size - p < kMaxSkip ? size : p + kMaxSkip;
      const uint32_t skip = uint32_t(common_prefix(b + p, ref + p, e - p));
      if (skip >= kSkipAtOnce) {
        put_skip(w, skip);
        p += skip;
        goto next;
      }
      if (skip >= 2) {
        kind = Kind::skip;
        length = skip;
      }
    }

    if constexpr (D != 0) {
      uint32_t m = (size - p) / D;
      if (m > kMaxRun) m = kMaxRun;
      bool longer_run = false;
      if (m >= 2 && common_prefix(b + p, b + p + D, D) == D) {
        // The frame is compared with itself one pixel on, so k equal bytes mean 1 + k / D whole
        // pixels. With D = 3 and k = 7 that is 3 pixels, or 9 bytes; the odd byte is left to the
        // next code.
        const uint32_t n = 1u + uint32_t(common_prefix(b + p, b + p + D, size_t(m - 1) * D)) / D;
        // On equal lengths the skip stays.
        if (n * D > length) {
          kind = Kind::run;
          length = n * D;
          run_count = n;
          longer_run = true;
          // No copy can compete here: there is no row above, or the run is longer than any copy.
          if (p < row || length > kMaxCopy) {
            put_run<D>(w, b + p, n);
            p += length;
            goto next;
          }
        }
      }
      if (!longer_run) copy_allowed = copy_allowed && length <= kMaxCopy;
    } else {
      copy_allowed = copy_allowed && length <= kMaxCopy;
    }

    if (copy_allowed && b[p] == b[p - row]) {
      const uint32_t e = size - p < kMaxCopy ? size : p + kMaxCopy;
      const uint32_t copy = uint32_t(common_prefix(b + p, b + p - row, e - p));
      // Unlike the run test, a tie goes to the later kind: a copy replaces a skip or run of its
      // own length.
      if (copy >= 2 && copy >= length) {
        w.put(short_code::kCopy + (copy - kFieldMin), short_code::kCopyBits);
        p += copy;
        goto next;
      }
    }

    switch (kind) {
      case Kind::literal:
        w.put(short_code::kLiteral | b[p], short_code::kLiteralBits);
        break;
      case Kind::skip:
        put_skip(w, length);
        break;
      case Kind::run:
        if constexpr (D != 0) put_run<D>(w, b + p, run_count);
        break;
    }
    p += length;

  next:
    // Checked after each code, early exits included, so a hopeless frame is abandoned soon.
    if (w.bits() > limit_bits) return 0;
  }
  return uint32_t(w.finish());
}

} // namespace

uint32_t short_encode(uint8_t* out, const uint8_t* frame, const uint8_t* reference, const FrameGeometry& g) {
  if (g.frame_size == 0) return 0;
  switch (g.bytes_per_pixel) {
    case 1:
      return encode<1>(out, frame, reference, g);
    case 2:
      return encode<2>(out, frame, reference, g);
    case 3:
      return encode<3>(out, frame, reference, g);
    // Other widths get no run codes; skips, copies and literals work on bytes and need no pixel
    // width.
    default:
      return encode<0>(out, frame, reference, g);
  }
}

} // namespace zor::codec
