// The pixel layout of the frames the tool writes and reads, and the
// conversions between it and FFmpeg's pictures.
//
// Rows are top-down without padding. 32 bits: B,G,R,X (bgr0; bgra when the
// source has alpha). 24 bits: B,G,R (bgr24). 16 bits: RGB 5-6-5 in a
// little-endian word (rgb565le). 15 bits: RGB 5-5-5, top bit 0 (rgb555le).
// 8 bits: palette indices; palette entries are 3 bytes B,G,R; a grey source
// gets the grey ramp. Files of another writer are read with --order rgb
// (24/32 bits and palette entries as R,G,B) and --bottom-up.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
struct SwsContext;
}

namespace zorcli {

struct Layout {
  bool rgb_order = false; // components R,G,B instead of B,G,R
  bool bottom_up = false;
};

inline uint32_t bytes_per_pixel(uint32_t bpp) {
  return (bpp + 7) / 8;
}
bool depth_supported(uint32_t bpp);

// FFmpeg's format for a ZOR depth (8 gives AV_PIX_FMT_PAL8).
AVPixelFormat pixel_format_of(uint32_t bpp, const Layout& layout, bool alpha = false);

// A frame in ZOR layout: unpadded rows, and for 8 bits the palette.
struct Picture {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette; // 768 bytes when 8 bits, else empty
};

// Turns decoded pictures into ZOR frames of one geometry and depth.
class ToZor {
 public:
  ToZor(uint32_t width, uint32_t height, uint32_t bpp, const Layout& layout, bool alpha);
  ~ToZor();
  ToZor(const ToZor&) = delete;
  ToZor& operator=(const ToZor&) = delete;
  void convert(const AVFrame* in, Picture& out);

 private:
  uint32_t width_, height_, bpp_;
  Layout layout_;
  SwsContext* sws_ = nullptr;
  int sws_in_fmt_ = -1, sws_in_w_ = 0, sws_in_h_ = 0;
  AVPixelFormat target_ = AV_PIX_FMT_NONE;
  AVFrame* scratch_ = nullptr; // padded output of swscale
};

// Turns ZOR frames into FFmpeg pictures of a chosen format.
class FromZor {
 public:
  FromZor(uint32_t width, uint32_t height, uint32_t bpp, const Layout& layout, AVPixelFormat out_format);
  ~FromZor();
  FromZor(const FromZor&) = delete;
  FromZor& operator=(const FromZor&) = delete;
  // out must have its buffers (av_frame_get_buffer) for width x height.
  void convert(const uint8_t* frame, const uint8_t* palette, AVFrame* out);
  AVPixelFormat source_format() const { return source_; }

 private:
  uint32_t width_, height_, bpp_;
  Layout layout_;
  AVPixelFormat source_, out_;
  SwsContext* sws_ = nullptr;
  AVFrame* staging_ = nullptr; // the ZOR frame in a padded FFmpeg picture
};

// Palette entries of 3 bytes to FFmpeg's 0xAARRGGBB words and back.
void palette_to_argb(const uint8_t* entries, bool rgb_order, uint32_t* argb);
void argb_to_palette(const uint32_t* argb, bool rgb_order, uint8_t* entries);

} // namespace zorcli
