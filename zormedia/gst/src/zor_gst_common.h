// Pieces shared by the elements of the zormedia plugin: the record each
// video/x-zor buffer carries, and the raw formats that match the pixel
// layouts stored in ZOR files.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <cstring>

#include "zormedia.h"

G_BEGIN_DECLS
GST_DEBUG_CATEGORY_EXTERN(zor_gst_debug);
G_END_DECLS

namespace zorgst {

// A video/x-zor buffer holds one frame as the file stores it:
//   byte 0      coding (1 stored, 2 short coder, 3 and 4 window coder)
//   byte 1      flags: kRecordPalette when the palette follows
//   bytes 2..3  0
//   768 bytes   the palette in force for this frame (256 x B, G, R), only
//               with kRecordPalette (8-bit streams carry it on every frame,
//               so that any frame can be decoded or stored after a seek)
//   the rest    the frame's payload, exactly as in the VID chunk
// Key frames are buffers without GST_BUFFER_FLAG_DELTA_UNIT. The coding must
// travel with the frame: a stream coded with method 3 still stores a frame
// (coding 1) whenever coding it would not pay.
constexpr gsize kRecordHead = 4;
constexpr guint8 kRecordPalette = 1;

struct FrameRecord {
  guint32 coding = 0;
  const guint8* palette = nullptr; // ZOR_PALETTE_SIZE bytes or null
  const guint8* payload = nullptr;
  gsize payload_size = 0;
};

// Splits a mapped record; false when it is malformed.
inline bool parse_record(const guint8* data, gsize size, FrameRecord* out) {
  if (size < kRecordHead || data[0] < 1 || data[0] > 4 || (data[1] & ~kRecordPalette) != 0) return false;
  out->coding = data[0];
  gsize at = kRecordHead;
  out->palette = nullptr;
  if (data[1] & kRecordPalette) {
    if (size - at < ZOR_PALETTE_SIZE) return false;
    out->palette = data + at;
    at += ZOR_PALETTE_SIZE;
  }
  out->payload = data + at;
  out->payload_size = size - at;
  return true;
}

inline void write_record_head(guint8* data, guint32 coding, bool palette) {
  data[0] = static_cast<guint8>(coding);
  data[1] = palette ? kRecordPalette : 0;
  data[2] = 0;
  data[3] = 0;
}

inline gsize record_size(gsize payload, bool palette) {
  return kRecordHead + (palette ? ZOR_PALETTE_SIZE : 0) + payload;
}

// Bytes per pixel of a stored frame, 0 for depths the kit does not write.
inline guint bytes_per_pixel(guint bpp) {
  switch (bpp) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// Frame size in bytes, or 0 when the geometry is unusable. The bound keeps
// one frame (plus the decoder's 4 spare bytes) well inside 32 bits, as the
// library refuses frames of 4 GiB and more.
inline guint64 frame_bytes(guint width, guint height, guint bpp) {
  guint bypp = bytes_per_pixel(bpp);
  if (bypp == 0 || width == 0 || height == 0) return 0;
  guint64 size = static_cast<guint64>(width) * height * bypp;
  return size > G_MAXINT32 ? 0 : size;
}

// The raw format in which a decoded frame of each depth leaves the plugin:
// the stored layout unchanged (rows top-down, no conversion of pixels).
inline GstVideoFormat raw_format_for_bpp(guint bpp) {
  switch (bpp) {
    case 8:
      return GST_VIDEO_FORMAT_RGB8P;
    case 15:
      return GST_VIDEO_FORMAT_RGB15;
    case 16:
      return GST_VIDEO_FORMAT_RGB16;
    case 24:
      return GST_VIDEO_FORMAT_BGR;
    case 32:
      return GST_VIDEO_FORMAT_BGRx;
    default:
      return GST_VIDEO_FORMAT_UNKNOWN;
  }
}

// The grey ramp (entry i = i, i, i) that stands for the palette of an 8-bit
// stream that has not carried one.
inline void grey_palette(guint8* palette) {
  for (guint i = 0; i < 256; ++i)
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<guint8>(i);
}

// GStreamer keeps an RGB8P palette as 256 native 32-bit words 0xAARRGGBB.
inline void palette_to_gst(const guint8* bgr, guint8* plane) {
  for (guint i = 0; i < 256; ++i) {
    guint32 v = 0xff000000u | (guint32(bgr[3 * i + 2]) << 16) | (guint32(bgr[3 * i + 1]) << 8) | bgr[3 * i];
    std::memcpy(plane + 4 * i, &v, 4);
  }
}

inline void palette_from_gst(const guint8* plane, guint8* bgr) {
  for (guint i = 0; i < 256; ++i) {
    guint32 v;
    std::memcpy(&v, plane + 4 * i, 4);
    bgr[3 * i] = static_cast<guint8>(v);
    bgr[3 * i + 1] = static_cast<guint8>(v >> 8);
    bgr[3 * i + 2] = static_cast<guint8>(v >> 16);
  }
}

// Words for the container's status codes, for error messages.
inline const char* status_text(int32_t status) {
  switch (status) {
    case ZOR_OK:
      return "no error";
    case ZOR_ERROR_CREATE:
      return "the file could not be created";
    case ZOR_ERROR_WRITE:
      return "a write fell short (disk full?)";
    case ZOR_ERROR_MEMORY:
      return "out of memory";
    case ZOR_ERROR_ARGUMENT:
      return "the stream's format is not usable";
    case ZOR_ERROR_NOT_ZOR:
      return "not a ZOR file";
    case ZOR_ERROR_VERSION:
      return "the file needs a newer reader";
    case ZOR_ERROR_OPEN:
      return "the file could not be opened";
    case ZOR_ERROR_READ:
      return "the file is truncated or damaged";
    default:
      return "unknown error";
  }
}

// The frame rate as a fraction; 0/1 for a rate the file does not know.
inline void rate_to_fraction(double rate, gint* num, gint* den) {
  *num = 0;
  *den = 1;
  if (rate > 0.0 && rate < 1e6) gst_util_double_to_fraction(rate, num, den);
  if (*num <= 0 || *den <= 0) {
    *num = 0;
    *den = 1;
  }
}

// The default key interval: one key frame a second (the rate rounded, at
// least 1), 30 when the rate is unknown.
inline guint default_key_interval(gint fps_n, gint fps_d) {
  if (fps_n <= 0 || fps_d <= 0) return 30;
  guint64 k = (static_cast<guint64>(fps_n) + static_cast<guint64>(fps_d) / 2) / fps_d;
  return k < 1 ? 1 : (k > G_MAXINT32 ? G_MAXINT32 : static_cast<guint>(k));
}

} // namespace zorgst

gboolean zor_demux_register(GstPlugin* plugin);
gboolean zor_dec_register(GstPlugin* plugin);
gboolean zor_enc_register(GstPlugin* plugin);
gboolean zor_mux_register(GstPlugin* plugin);

#define ZOR_CONTAINER_CAPS "video/x-zor-container"
#define ZOR_VIDEO_CAPS     "video/x-zor"
// Coded frames of any picture the container holds; each element adds the
// fields it needs beyond these.
#define ZOR_VIDEO_PICTURE_CAPS \
  ZOR_VIDEO_CAPS ", width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], bpp = (int) { 8, 15, 16, 24, 32 }"
