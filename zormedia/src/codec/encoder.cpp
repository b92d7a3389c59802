#include <cstring>

#include "codec/frame_geometry.h"
#include "codec/short_coder.h"
#include "codec/window_coder.h"
#include "zor_guard.h"
#include "zormedia.h"

extern "C" ZOR_API uint32_t zor_encode(void* output, const void* frame, const void* reference, uint32_t width,
                                       uint32_t height, uint32_t bits_per_pixel, int32_t method,
                                       int32_t* coding) {
  using namespace zor::codec;
  const FrameGeometry g = FrameGeometry::of(width, height, bits_per_pixel);
  if (!g.valid || (g.frame_size > 0 && (!output || !frame))) {
    if (coding) *coding = 0;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint8_t*>(frame);
  const auto* ref = static_cast<const uint8_t*>(reference);

  int32_t used = method;
  // A coder that fails in any way leaves 0, and the frame is stored.
  const uint32_t length = zor::guarded(0u, [&]() -> uint32_t {
    switch (method) {
      case 1:
        return 0;
      case 3:
        return window_encode(out, in, ref, g, false);
      case 4:
        // The delta filter keeps one previous pixel of up to 4 bytes;
        // wider pixels get the same window coder without it.
        if (g.bytes_per_pixel <= 4) return window_encode(out, in, ref, g, true);
        used = 3;
        return window_encode(out, in, ref, g, false);
      default:
        // Unknown methods get the short coder and are reported as
        // method 2, so that what is written can always be decoded.
        used = 2;
        return short_encode(out, in, ref, g);
    }
  });
  if (length == 0) {
    if (g.frame_size > 0) std::memcpy(out, in, g.frame_size);
    if (coding) *coding = 1;
    return g.frame_size;
  }
  if (coding) *coding = used;
  return length;
}
