// Frame geometry shared by the decoder and the coders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::codec {

// A frame is one string of bytes: rows of width x bytes-per-pixel bytes
// without padding. Every size is unsigned 32-bit in the bitstream (payload
// lengths are 32-bit), so geometries whose frame does not fit are refused
// rather than silently wrapped.
struct FrameGeometry {
  uint32_t bytes_per_pixel = 0;
  uint32_t row_length = 0;
  uint32_t frame_size = 0;
  bool valid = false;

  static FrameGeometry of(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    FrameGeometry g;
    // Bytes per pixel in 32 bits, as every coder of this bitstream
    // computes it: the largest bit counts wrap to 0 bytes per pixel, an
    // empty frame, never to a frame far larger than the caller's buffer.
    const uint64_t d = uint32_t(bits_per_pixel + 7u) >> 3;
    const uint64_t row = uint64_t(width) * d;
    if (row > UINT32_MAX) return g;
    const uint64_t size = row * height;
    if (size > UINT32_MAX) return g;
    g.bytes_per_pixel = uint32_t(d);
    g.row_length = uint32_t(row);
    g.frame_size = uint32_t(size);
    g.valid = true;
    return g;
  }
};

// Coding ends as soon as the output byte being filled lies beyond this mark:
// a coded frame must save about 5 percent or the frame is stored. The mark is
// the frame size times 0.95 in double precision, truncated; for every 32-bit
// size that equals size x 95 / 100 in integers, which is used here so that no
// floating-point mode (x87 extended precision, for one) can move it.
constexpr uint32_t limit_mark(uint32_t frame_size) {
  return uint32_t(uint64_t(frame_size) * 95u / 100u);
}

} // namespace zor::codec
