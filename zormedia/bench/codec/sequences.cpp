/*
 * Synthesises the benchmark's pixel frames in memory from fixed seeds, without reading any input.
 * The two desktop scenes are painted on a Canvas, a fresh one for each frame, and the camera
 * picture fills either a frame of its own or a rectangle inside a desktop. Shapes and text follow
 * from the frame number alone, while sensor noise comes from a generator that runs on from frame
 * to frame, so frames have to be made in ascending order. The public functions build a sequence on
 * first use and keep it in a static, so later calls get the same object.
 */
#include "sequences.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zorbench {
namespace {

class Canvas {
 public:
  Canvas(uint32_t w, uint32_t h, uint32_t bpp)
      : w_(w), h_(h), d_(bpp / 8), pixels_(size_t(w) * h * (bpp / 8)) {}

  // The rectangle is half open, so x1 and y1 are not painted. It is clipped to the canvas first,
  // and one that lies wholly outside ends up empty and paints nothing.
  void fill(int x0, int y0, int x1, int y1, uint32_t rgb) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, int(w_));
    y1 = std::min(y1, int(h_));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, rgb);
  }
  // Points off the canvas are dropped here, which lets glyph and text draw across an edge without
  // clipping of their own.
  void set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= int(w_) || y >= int(h_)) return;
    uint8_t* p = &pixels_[(size_t(y) * w_ + size_t(x)) * d_];
    // Each channel is scaled to 0..5 and the index is red * 36 + green * 6 + blue, at most 215.
    // The desktop colour 0x3A6EA5 gives 1, 2 and 3, so index 51.
    if (d_ == 1) {
      // A 6x6x6 colour cube palette.
      p[0] = uint8_t(((rgb >> 16 & 255) * 6 / 256) * 36 + ((rgb >> 8 & 255) * 6 / 256) * 6 +
                     (rgb & 255) * 6 / 256);
    } else {
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
    }
  }
  // A 5x7 glyph chosen by `code` from a fixed pseudo font.
  void glyph(int x, int y, unsigned code, uint32_t rgb) {
    // The product wraps modulo 2^64 and the shift leaves its top 35 bits, one for each of the 5 x
    // 7 dots. Code 0 gives no dots at all.
    const uint64_t bits = (uint64_t(code) * 0x9E3779B97F4A7C15ull) >> 29;
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx)
        if ((bits >> (gy * 5 + gx)) & 1u) set(x + gx, y + gy, rgb);
  }
  void text(int x, int y, int columns, unsigned line_seed, uint32_t rgb) {
    // Seeding per line makes a line's content depend on line_seed alone, so the same line can be
    // redrawn elsewhere when it scrolls.
    std::mt19937 rng(line_seed);
    // The length runs from 0 to columns - 1, and columns must be above zero for the remainder to
    // be defined.
    const int length = int(uint32_t(rng()) % unsigned(columns));
    for (int i = 0; i < length; ++i) {
      const unsigned c = uint32_t(rng()) % 40u;
      if (c >= 34) continue; // spaces
      glyph(x + i * 6, y, c, rgb);
    }
  }
  void window(int x, int y, int w, int h, unsigned seed, int scroll_lines) {
    fill(x - 1, y - 1, x + w + 1, y + h + 1, 0x404040);
    fill(x, y, x + w, y + 18, 0x0A246A);
    fill(x, y + 18, x + w, y + h, 0xFFFFFF);
    for (int i = 0; i < 20; ++i) glyph(x + 6 + i * 6, y + 6, seed + unsigned(i), 0xFFFFFF);
    const int lines = (h - 24) / 10;
    // The seed of row l grows with scroll_lines, so one more scrolled line shows in row l what row
    // l + 1 held before: the text moves up by 10 pixels. The factor 1000 keeps windows with
    // different seeds from sharing lines, as long as l + scroll_lines stays below 1000.
    for (int l = 0; l < lines; ++l)
      text(x + 4, y + 22 + l * 10, (w - 8) / 6, seed * 1000 + unsigned(l + scroll_lines), 0x000000);
  }
  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  uint32_t w_, h_, d_;
  std::vector<uint8_t> pixels_;
};

Sequence make_screen(uint32_t bpp) {
  Sequence s;
  s.name = bpp == 24 ? "screen24" : "screen8";
  s.width = 1280;
  s.height = 720;
  s.bpp = bpp;
  // Later drawing covers earlier drawing, so the order of the calls is the stacking order of the
  // windows.
  for (int f = 0; f < 120; ++f) {
    Canvas c(s.width, s.height, bpp);
    c.fill(0, 0, 1280, 720, 0x3A6EA5);
    for (int i = 0; i < 8; ++i) { // desktop icons
      c.fill(20, 20 + i * 80, 52, 52 + i * 80, 0xE0C040);
      c.text(10, 58 + i * 80, 8, unsigned(i), 0xFFFFFF);
    }
    c.fill(0, 690, 1280, 720, 0xC0C0C0); // task bar
    c.text(1180, 702, 8, 77, 0x000000);
    c.window(120, 60, 560, 400, 1, 0);     // static document
    c.window(700, 80, 520, 560, 2, f / 4); // scrolling text
    // The window moves 3 pixels right and 1 down per frame. In frame 119 it stands at (557, 419)
    // and overlaps the task bar.
    const int drag = f * 3;                // dragged window
    c.window(200 + drag, 300 + drag / 3, 420, 300, 3, 0);
    if ((f / 15) % 2 == 0) // blinking cursor in the static document
      c.fill(300, 222, 302, 232, 0x000000);
    s.frames.push_back(c.pixels());
  }
  return s;
}

// One frame of the camera-like scene, w x h pixels of 24 bits, at frame f:
// a slowly panning gradient, a moving disc and sensor noise from rng.
void camera_picture(uint8_t* px, size_t stride, uint32_t w, uint32_t h, int f, std::mt19937& rng) {
  const double pan = f * 0.7;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The scale is fixed at 640 x 360 whatever w and h are, so a smaller area shows the top left
      // part of the scene and may cut the disc.
      const double u = (x + pan) / 640.0, v = y / 360.0;
      double r = 90 + 80 * std::sin(u * 5.1 + v * 1.3);
      double g = 110 + 60 * std::cos(u * 2.3 - v * 3.1);
      double b = 70 + 50 * std::sin(v * 4.0 + u);
      const double bx = 320 + 200 * std::sin(f * 0.05), by = 180 + 100 * std::cos(f * 0.04);
      if ((x - bx) * (x - bx) + (y - by) * (y - by) < 2500) r = 220, g = 60, b = 40;
      uint8_t* p = px + size_t(y) * stride + size_t(x) * 3;
      // One draw per pixel gives -2..2, added alike to all three channels, so the noise changes
      // brightness rather than hue.
      const int n = int(uint32_t(rng()) % 5u) - 2;
      p[0] = uint8_t(std::clamp(int(b) + n, 0, 255));
      p[1] = uint8_t(std::clamp(int(g) + n, 0, 255));
      p[2] = uint8_t(std::clamp(int(r) + n, 0, 255));
    }
}

Sequence make_camera() {
  Sequence s;
  s.name = "camera24";
  s.width = 640;
  s.height = 360;
  s.bpp = 24;
  std::mt19937 rng(42);
  for (int f = 0; f < 120; ++f) {
    std::vector<uint8_t> px(s.frame_size());
    camera_picture(px.data(), size_t(s.width) * 3, s.width, s.height, f, rng);
    s.frames.push_back(std::move(px));
  }
  return s;
}

// A desktop on which a video plays: the screen scene's static windows, a
// text area scrolling a line every 8 frames and, in a player window, a
// 480 x 270 area of camera-like frames that changes completely every frame.
Sequence make_desktop_video() {
  Sequence s;
  s.name = "desktop_video24";
  s.width = 1280;
  s.height = 720;
  s.bpp = 24;
  std::mt19937 rng(4242);
  const int vx = 640, vy = 250; // the video area's top left corner
  for (int f = 0; f < 60; ++f) {
    Canvas c(s.width, s.height, 24);
    c.fill(0, 0, 1280, 720, 0x3A6EA5);
    for (int i = 0; i < 8; ++i) { // desktop icons
      c.fill(20, 20 + i * 80, 52, 52 + i * 80, 0xE0C040);
      c.text(10, 58 + i * 80, 8, unsigned(i), 0xFFFFFF);
    }
    c.fill(0, 690, 1280, 720, 0xC0C0C0); // task bar
    c.text(1180, 702, 8, 77, 0x000000);
    c.window(100, 60, 500, 600, 1, f / 8);      // a document being read
    c.window(vx - 10, vy - 30, 500, 310, 5, 0); // the player's frame
    std::vector<uint8_t> px = c.pixels();
    // The picture is painted straight into the desktop's rows, hence the stride of a full
    // 1280-pixel row. The window drawn before it keeps a margin of 10 pixels at the sides and
    // bottom.
    camera_picture(px.data() + (size_t(vy) * s.width + vx) * 3, size_t(s.width) * 3, 480, 270, f, rng);
    s.frames.push_back(std::move(px));
  }
  return s;
}

Sequence make_noise() {
  Sequence s;
  s.name = "noise24";
  s.width = 1280;
  s.height = 720;
  s.bpp = 24;
  std::mt19937_64 rng(7);
  for (int f = 0; f < 20; ++f) {
    std::vector<uint8_t> px(s.frame_size());
    // Bytes are taken from the draw by shifts, so their order does not depend on the machine. A
    // frame of 2,764,800 bytes divides evenly by 8, which leaves no unfilled tail.
    for (size_t i = 0; i + 8 <= px.size(); i += 8) {
      const uint64_t v = rng();
      for (int k = 0; k < 8; ++k) px[i + size_t(k)] = uint8_t(v >> (8 * k));
    }
    s.frames.push_back(std::move(px));
  }
  return s;
}

} // namespace

// Any depth other than 24 gets the 8-bit sequence.
const Sequence& screen_sequence(uint32_t bpp) {
  static const Sequence s24 = make_screen(24);
  if (bpp == 24) return s24;
  static const Sequence s8 = make_screen(8);
  return s8;
}

const Sequence& camera_sequence() {
  static const Sequence s = make_camera();
  return s;
}

const Sequence& desktop_video_sequence() {
  static const Sequence s = make_desktop_video();
  return s;
}

const Sequence& noise_sequence() {
  static const Sequence s = make_noise();
  return s;
}

} // namespace zorbench
