// Internal, length-checked form of the frame decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::codec {

enum class DecodeStatus {
  ok,          // the frame was filled exactly
  truncated,   // the coded bytes ended before the frame was full
  corrupt,     // a code broke the bitstream's rules; decoding stopped before it
  unsupported, // method, geometry or destination size not decodable; nothing written
};

// Decodes one coded frame of `src_len` bytes into `dst` (`dst_size` bytes,
// at least the frame size). Reads no byte at or beyond src + src_len. Writes
// only inside the frame, copies only from inside it and never uses a history
// entry no match has filled. On truncated or corrupt input the bytes decoded
// before the fault stay in `dst`; the rest of the frame is left as it was.
// `consumed` (optional) receives the number of coded bytes the decoder used.
DecodeStatus decode_frame(uint8_t* dst, size_t dst_size, const uint8_t* src, size_t src_len, uint32_t width,
                          uint32_t height, uint32_t bits_per_pixel, uint32_t method,
                          size_t* consumed = nullptr);

} // namespace zor::codec
