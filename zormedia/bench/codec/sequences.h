// Deterministic test sequences for the codec benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorbench {

struct Sequence {
  std::string name;
  uint32_t width = 0, height = 0, bpp = 0;
  uint32_t key_interval = 30;
  std::vector<std::vector<uint8_t>> frames;
  size_t frame_size() const { return size_t(width) * ((bpp + 7) / 8) * height; }
  size_t raw_bytes() const { return frame_size() * frames.size(); }
};

// 1280 x 720 desktop, 120 frames: windows with text, one dragged a few
// pixels per frame, a text area scrolling a line every 4 frames, a blinking
// cursor. bpp 24 (blue, green, red) or 8 (palette indices).
const Sequence& screen_sequence(uint32_t bpp);
// 640 x 360, 120 frames: a slowly panning gradient scene with moving shapes
// and sensor noise.
const Sequence& camera_sequence();
// 1280 x 720 x 24 bits, 60 frames: a desktop with a document scrolling
// slowly and a 480 x 270 video area playing camera-like frames.
const Sequence& desktop_video_sequence();
// 1280 x 720 x 24 bits of noise, 20 frames.
const Sequence& noise_sequence();

} // namespace zorbench
