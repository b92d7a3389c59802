// Methods 3 and 4: the window coder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/frame_geometry.h"

namespace zor::codec {

// Codes `frame` against `reference` (or null for a key frame) into `out`
// (g.frame_size bytes; nothing is stored beyond). With `delta` the frame's
// horizontal byte differences are coded (method 4, 1 to 4 bytes per pixel).
// Returns the coded length, or 0 when the output passed the limit mark, the
// frame is empty or the coder's tables could not be allocated: the caller
// then stores the frame.
uint32_t window_encode(uint8_t* out, const uint8_t* frame, const uint8_t* reference, const FrameGeometry& g,
                       bool delta);

} // namespace zor::codec
