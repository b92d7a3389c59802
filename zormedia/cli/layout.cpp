/*
 * Converts pictures between the tightly packed rows of a ZOR frame and FFmpeg's frames, whose rows
 * may be padded. Both directions pass through copy_rows, which drops or adds the padding and turns
 * bottom-up rows over, so swscale sees its pictures the right way up. ToZor learns its input from
 * each picture and builds its scaler when needed; FromZor knows both ends at construction and sets
 * up everything there. Each converter owns its scaler and one padded frame and reuses them from
 * call to call, so one object must not convert on two threads at once.
 */
#include "layout.h"

#include <cstring>

#include "common.h"
#include "zormedia.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zorcli {

namespace {

// swscale may write and read whole SIMD blocks past the end of a row, so its
// pictures always come from av_frame_get_buffer with this alignment and are
// copied to or from the unpadded rows of a ZOR frame.
constexpr int kAlign = 64;

// The caller owns the frame. Format and size must be set before av_frame_get_buffer, which works
// out the planes from them; for PAL8 it also provides the palette in data[1].
AVFrame* padded_frame(AVPixelFormat fmt, uint32_t w, uint32_t h) {
  AVFrame* f = av_frame_alloc();
  if (!f) fail_input("out of memory");
  f->format = fmt;
  f->width = int(w);
  f->height = int(h);
  if (av_frame_get_buffer(f, kAlign) < 0) {
    av_frame_free(&f);
    fail_input("out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " picture");
  }
  return f;
}

// Only row_bytes of each row are copied, so padding is neither read nor written. With flip and 4
// rows, row 0 comes from row 3. Turning over twice gives the start again, so the same flag serves
// both directions. Signed strides let rows that run backwards in memory work too.
void copy_rows(uint8_t* to, ptrdiff_t to_stride, const uint8_t* from, ptrdiff_t from_stride, size_t row_bytes,
               uint32_t rows, bool flip) {
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t sy = flip ? rows - 1 - y : y;
    std::memcpy(to + ptrdiff_t(y) * to_stride, from + ptrdiff_t(sy) * from_stride, row_bytes);
  }
}

// Chooses exact rounding and full horizontal chroma over speed, which shows where YUV meets RGB.
const int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

} // namespace

// Must list the same depths as pixel_format_of, which answers AV_PIX_FMT_NONE for others.
bool depth_supported(uint32_t bpp) {
  return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// The component order matters only for 24 and 32 bits and alpha only for 32; the 15 and 16-bit
// words have one fixed layout.
AVPixelFormat pixel_format_of(uint32_t bpp, const Layout& layout, bool alpha) {
  switch (bpp) {
    case 8:
      return AV_PIX_FMT_PAL8;
    case 15:
      return AV_PIX_FMT_RGB555LE;
    case 16:
      return AV_PIX_FMT_RGB565LE;
    case 24:
      return layout.rgb_order ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
    case 32:
      if (alpha) return layout.rgb_order ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
      return layout.rgb_order ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_BGR0;
    default:
      return AV_PIX_FMT_NONE;
  }
}

void palette_to_argb(const uint8_t* e, bool rgb_order, uint32_t* argb) {
  for (int i = 0; i < 256; ++i, e += 3) {
    const uint32_t b = rgb_order ? e[2] : e[0], g = e[1], r = rgb_order ? e[0] : e[2];
    // Alpha is set to opaque because ZOR entries carry none. In B,G,R order the bytes 10 20 30
    // (hex) become 0xFF302010.
    argb[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

void argb_to_palette(const uint32_t* argb, bool rgb_order, uint8_t* e) {
  for (int i = 0; i < 256; ++i, e += 3) {
    const uint8_t r = uint8_t(argb[i] >> 16), g = uint8_t(argb[i] >> 8), b = uint8_t(argb[i]);
    e[0] = rgb_order ? r : b;
    e[1] = g;
    e[2] = rgb_order ? b : r;
  }
}

ToZor::ToZor(uint32_t width, uint32_t height, uint32_t bpp, const Layout& layout, bool alpha)
    : width_(width), height_(height), bpp_(bpp), layout_(layout) {
  // For 8 bits this gives PAL8, which swscale can read but not write, so it is replaced below.
  target_ = pixel_format_of(bpp, layout, alpha);
  // 8 bits from a picture that is neither palette nor grey: 3-3-2 colour
  // cube, whose palette is fixed.
  if (bpp == 8) target_ = AV_PIX_FMT_BGR8;
}

ToZor::~ToZor() {
  // Both calls accept null, so an object that never needed swscale is destroyed the same way.
  sws_freeContext(sws_);
  av_frame_free(&scratch_);
}

// Tries the cheapest way first: indices or grey copied as they are, then a plain row copy when the
// format already matches, then swscale.
void ToZor::convert(const AVFrame* in, Picture& out) {
  const size_t row = size_t(width_) * bytes_per_pixel(bpp_);
  out.pixels.resize(row * height_);
  const bool same_size = uint32_t(in->width) == width_ && uint32_t(in->height) == height_;
  const auto fmt = AVPixelFormat(in->format);

  // Indices cannot be interpolated, so a palette picture of another size goes through the colour
  // cube instead. The palette is read anew for each picture, since it may change between frames.
  if (bpp_ == 8 && same_size && (fmt == AV_PIX_FMT_PAL8 || fmt == AV_PIX_FMT_GRAY8)) {
    copy_rows(out.pixels.data(), ptrdiff_t(row), in->data[0], in->linesize[0], row, height_,
              layout_.bottom_up);
    out.palette.resize(ZOR_PALETTE_SIZE);
    if (fmt == AV_PIX_FMT_PAL8) {
      uint32_t argb[256];
      std::memcpy(argb, in->data[1], sizeof argb);
      argb_to_palette(argb, layout_.rgb_order, out.palette.data());
    } else {
      for (int i = 0; i < 256; ++i) std::memset(&out.palette[size_t(i) * 3], i, 3);
    }
    return;
  }
  if (same_size && fmt == target_) {
    copy_rows(out.pixels.data(), ptrdiff_t(row), in->data[0], in->linesize[0], row, height_,
              layout_.bottom_up);
  } else {
    // The input may change format or size in mid-stream, and a scaler fits just one combination.
    // The scratch frame depends on the output alone and outlives such a change.
    if (!sws_ || sws_in_fmt_ != in->format || sws_in_w_ != in->width || sws_in_h_ != in->height) {
      sws_freeContext(sws_);
      sws_ = sws_getContext(in->width, in->height, fmt, int(width_), int(height_), target_, kSwsFlags,
                            nullptr, nullptr, nullptr);
      if (!sws_)
        fail_input(std::string("cannot convert pictures from ") +
                   (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") + " to " +
                   av_get_pix_fmt_name(target_));
      sws_in_fmt_ = in->format;
      sws_in_w_ = in->width;
      sws_in_h_ = in->height;
    }
    if (!scratch_) scratch_ = padded_frame(target_, width_, height_);
    sws_scale(sws_, in->data, in->linesize, 0, in->height, scratch_->data, scratch_->linesize);
    copy_rows(out.pixels.data(), ptrdiff_t(row), scratch_->data[0], scratch_->linesize[0], row, height_,
              layout_.bottom_up);
  }
  if (bpp_ == 8) {
    out.palette.resize(ZOR_PALETTE_SIZE);
    // Red sits in the low three bits, green in the next three, blue in the top two, each stretched
    // to 0..255. Index 10 has red 2 and green 1, which gives 72, 36, 0.
    for (int v = 0; v < 256; ++v) {
      const uint8_t r = uint8_t((v & 7) * 255 / 7), g = uint8_t((v >> 3 & 7) * 255 / 7),
                    b = uint8_t((v >> 6) * 255 / 3);
      uint8_t* e = &out.palette[size_t(v) * 3];
      e[0] = layout_.rgb_order ? r : b;
      e[1] = g;
      e[2] = layout_.rgb_order ? b : r;
    }
  }
}

FromZor::FromZor(uint32_t width, uint32_t height, uint32_t bpp, const Layout& layout,
                 AVPixelFormat out_format)
    : width_(width),
      height_(height),
      bpp_(bpp),
      layout_(layout),
      source_(pixel_format_of(bpp, layout)),
      out_(out_format) {
  staging_ = padded_frame(source_, width, height);
  // A null sws_ afterwards means that the formats are equal, and convert takes the plain copy on
  // that sign.
  if (out_ != source_) {
    sws_ = sws_getContext(int(width), int(height), source_, int(width), int(height), out_, kSwsFlags, nullptr,
                          nullptr, nullptr);
    if (!sws_) fail_input(std::string("cannot convert pictures to ") + av_get_pix_fmt_name(out_));
  }
}

FromZor::~FromZor() {
  sws_freeContext(sws_);
  av_frame_free(&staging_);
}

void FromZor::convert(const uint8_t* frame, const uint8_t* palette, AVFrame* out) {
  const size_t row = size_t(width_) * bytes_per_pixel(bpp_);
  // The rows are turned over here, before any conversion, so both ways out deliver top-down
  // pictures.
  copy_rows(staging_->data[0], staging_->linesize[0], frame, ptrdiff_t(row), row, height_, layout_.bottom_up);
  if (bpp_ == 8) {
    uint32_t argb[256];
    if (palette) {
      palette_to_argb(palette, layout_.rgb_order, argb);
    } else {
      // Without a palette the indices are read as grey: 128 becomes 0xFF808080.
      for (uint32_t i = 0; i < 256; ++i) argb[i] = 0xFF000000u | i << 16 | i << 8 | i;
    }
    std::memcpy(staging_->data[1], argb, sizeof argb);
  }
  if (!sws_) {
    // Copies by the frames' own format and size, so out must match staging_ in both.
    av_frame_copy(out, staging_);
    return;
  }
  sws_scale(sws_, staging_->data, staging_->linesize, 0, int(height_), out->data, out->linesize);
}

} // namespace zorcli
