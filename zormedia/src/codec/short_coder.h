// Method 2: the short coder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/frame_geometry.h"

namespace zor::codec {

// Codes `frame` (g.frame_size bytes) against `reference` (same size, or null
// for a key frame) into `out` (g.frame_size bytes; nothing is stored beyond).
// Returns the coded length, or 0 when the output passed the limit mark or the
// frame is empty: the caller then stores the frame.
uint32_t short_encode(uint8_t* out, const uint8_t* frame, const uint8_t* reference, const FrameGeometry& g);

} // namespace zor::codec
