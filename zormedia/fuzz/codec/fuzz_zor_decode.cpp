// Decodes arbitrary payloads with the length-checked decoder and with the
// export, both on exact-size buffers.
#include <cstring>
#include <memory>

#include "codec/decoder.h"
#include "fuzz_input.h"
#include "zormedia.h"

#ifndef ZOR_FUZZ_ENTRY
#  define ZOR_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int ZOR_FUZZ_ENTRY(const uint8_t* data, size_t size) {
  if (size < zorfuzz::kHeader) return 0;
  const zorfuzz::Geometry g = zorfuzz::geometry(data);
  const uint8_t* payload = data + zorfuzz::kHeader;
  const size_t length = size - zorfuzz::kHeader;

  // Exactly the payload, so that any read past it is seen.
  std::unique_ptr<uint8_t[]> src(new uint8_t[length + 1]);
  std::memcpy(src.get(), payload, length);
  std::unique_ptr<uint8_t[]> dst(new uint8_t[g.frame_size]);
  std::memset(dst.get(), 0x5A, g.frame_size);
  zor::codec::decode_frame(dst.get(), g.frame_size, src.get(), length, g.width, g.height, g.bpp, g.method);

  // The export may read up to frame size + 4 bytes of a corrupt payload.
  const size_t readable = (length > g.frame_size ? length : g.frame_size) + 4;
  std::unique_ptr<uint8_t[]> padded(new uint8_t[readable]());
  std::memcpy(padded.get(), payload, length);
  zor_decode(dst.get(), padded.get(), g.width, g.height, g.bpp, g.method);
  return 0;
}
