// Turns fuzzer bytes into a frame geometry, with the pixel count capped so
// that every input runs quickly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorfuzz {

struct Geometry {
  uint32_t width, height, bpp, method;
  size_t frame_size;
};

constexpr size_t kHeader = 4;
constexpr uint32_t kMaxPixels = 64 * 64;

// Bytes 0-3: width, height, bits per pixel, method. Widths above 64 are
// allowed (long rows) as long as width x height stays within the cap.
inline Geometry geometry(const uint8_t* data) {
  static const uint32_t kBpp[8] = {8, 15, 16, 24, 32, 8, 24, 48};
  Geometry g;
  g.width = 1u + data[0] % 200u;
  g.height = 1u + data[1] % 64u;
  while (g.width * g.height > kMaxPixels) g.height = g.height / 2 + 1 > 1 ? g.height / 2 : 1;
  g.bpp = kBpp[data[2] & 7];
  g.method = data[3] % 6u;
  g.frame_size = size_t(g.width) * ((g.bpp + 7) / 8) * g.height;
  return g;
}

} // namespace zorfuzz
