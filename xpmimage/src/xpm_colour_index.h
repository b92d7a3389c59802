// Turning a buffer of blue-green-red pixels into a palette and one palette
// index per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xpmimage {

// Colours are kept as 0xRRGGBB.
struct IndexedImage {
  std::vector<uint32_t> palette;     // distinct colours, in order of first appearance
  std::vector<unsigned int> indices; // one per pixel, row-major (libXpm's element type)
};

inline uint32_t pack_bgr(const uint8_t* bgr) {
  return uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
}

// Indexes pixelCount pixels of 3 bytes each. The palette order is that of a
// row-major scan: a colour's index is the number of distinct colours seen
// before its first pixel. Throws std::bad_alloc when memory runs out.
void index_colours(const uint8_t* bgr, std::size_t pixelCount, IndexedImage& out);

} // namespace xpmimage
