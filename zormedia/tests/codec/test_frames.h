// Deterministic frames for the codec tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "code_trace.h"
#include "zormedia.h"

namespace zortest {

// 32-bit generator with a fixed sequence on every platform.
struct Rng {
  using result_type = uint32_t;
  // The standard fixes the output of mt19937 for a given seed, so equal seeds give equal frames
  // with every standard library.
  explicit Rng(uint32_t seed) : state(std::mt19937(seed)) {}
  // With result_type, max and the call operator, this makes the type a standard uniform random bit
  // generator. The helpers below reduce draws with % instead, since the standard distributions may
  // differ between libraries.
  static constexpr uint32_t min() { return 0; }
  static constexpr uint32_t max() { return 0xFFFFFFFFu; }
  uint32_t operator()() { return uint32_t(state()); }
  std::mt19937 state;
};

// The result of one encode call; coding stays -1 unless the encoder sets it.
struct Encoded {
  std::vector<uint8_t> payload;
  int32_t coding = -1;
};

// Pixels take whole bytes and rows have no padding: 300 x 90 at 16 bits gives 300 * 2 * 90 =
// 54000. The width is widened first so that the product is formed in size_t.
inline size_t frame_bytes(uint32_t w, uint32_t h, uint32_t bpp) {
  return size_t(w) * ((bpp + 7) / 8) * h;
}

// Encodes through the export into an exact-size output buffer.
inline Encoded encode(const std::vector<uint8_t>& frame, const std::vector<uint8_t>* ref, uint32_t w,
                      uint32_t h, uint32_t bpp, int32_t method) {
  std::vector<uint8_t> out(frame_bytes(w, h, bpp));
  Encoded e;
  const uint32_t n =
      zor_encode(out.data(), frame.data(), ref ? ref->data() : nullptr, w, h, bpp, method, &e.coding);
  // The encoder returns the payload length, and the unused rest of the frame-sized buffer is cut
  // off here.
  out.resize(n);
  e.payload = out;
  return e;
}

inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v(n);
  // One draw per byte, of which the low 8 bits are kept.
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// A screen-like frame: a flat desktop, framed windows, lines of glyphs.
inline std::vector<uint8_t> screen(uint32_t w, uint32_t h, unsigned d, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> f(size_t(w) * h * d);
  // Writes the colour low byte first. With d = 1 only the lowest byte remains, so 0x3A6EA5 becomes
  // 0xA5; i % 4 keeps the shift below 32 bits.
  auto put = [&](uint32_t x, uint32_t y, uint32_t colour) {
    for (unsigned i = 0; i < d; ++i)
      f[(size_t(y) * w + x) * d + i] = uint8_t(uint64_t(colour) >> (8 * (i % 4)));
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) put(x, y, 0x3A6EA5u);
  const int windows = 1 + int(rng() % 3);
  for (int k = 0; k < windows; ++k) {
    // Draws are made in declaration order, so reordering these lines changes every later frame.
    // The origin is at most half way across and down, which keeps it inside any frame that isn't
    // empty.
    const uint32_t x0 = rng() % (w / 2 + 1), y0 = rng() % (h / 2 + 1);
    // A window is at least 8 pixels wide and high unless the frame edge clips it.
    const uint32_t x1 = std::min(w, x0 + 8 + rng() % (w / 2 + 1));
    const uint32_t y1 = std::min(h, y0 + 8 + rng() % (h / 2 + 1));
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        const bool border = y == y0 || x == x0 || y + 1 == y1 || x + 1 == x1;
        const bool title = y < y0 + 6;
        uint32_t c = border ? 0x000000u : title ? 0x000080u : 0xF0F0F0u;
        // Glyph-like marks: a few fixed 5x7 shapes in text lines.
        const uint32_t ty = (y - y0) % 10, tx = (x - x0) % 6;
        // A text cell is 6 x 10 pixels with the mark in columns 0 to 4 and rows 2 to 8, leaving
        // gaps between letters and lines.
        if (!border && !title && ty >= 2 && ty < 9 && tx < 5) {
          // The shape depends only on the cell's place in the window, so the same marks recur and
          // give the coder repeats to find. The second cell of the first line has glyph 7 % 5 = 2.
          const uint32_t glyph = ((x - x0) / 6 * 7 + (y - y0) / 10 * 3) % 5;
          if ((0x1F5A3C7u >> ((glyph * 7 + ty + tx) % 25)) & 1u) c = 0x101010u;
        }
        put(x, y, c);
      }
  }
  return f;
}

// A horizontal and vertical gradient with a little noise, like a camera.
inline std::vector<uint8_t> gradient(uint32_t w, uint32_t h, unsigned d, uint32_t seed, unsigned noise_amp) {
  Rng rng(seed);
  std::vector<uint8_t> f(size_t(w) * h * d);
  // Channel i rises by i + 1 per pixel and by 2 per row, modulo 256. An amplitude of 0 makes no
  // draw, which also avoids a modulo by zero; otherwise 0 to noise_amp - 1 is added.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned i = 0; i < d; ++i)
        f[(size_t(y) * w + x) * d + i] = uint8_t(x * (i + 1) + y * 2 + (noise_amp ? rng() % noise_amp : 0));
  return f;
}

// Copies `frame` with a few rectangles changed.
inline std::vector<uint8_t> changed(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, unsigned d,
                                    uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> f = frame;
  // The rectangles may overlap, and a new byte may equal the old one, so the result isn't sure to
  // differ everywhere inside them.
  for (int k = 0; k < 3; ++k) {
    // Needs w and h above zero, as both are divisors.
    const uint32_t x0 = rng() % w, y0 = rng() % h;
    // At most 40 x 20 pixels, clipped at the right and bottom edges.
    const uint32_t x1 = std::min(w, x0 + 1 + rng() % 40), y1 = std::min(h, y0 + 1 + rng() % 20);
    const uint8_t v = uint8_t(rng());
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        for (unsigned i = 0; i < d; ++i) f[(size_t(y) * w + x) * d + i] = uint8_t(v + x + i);
  }
  return f;
}

} // namespace zortest
