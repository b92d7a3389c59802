// Codes a frame (and a reference derived from it) with every method twice:
// both payloads must be equal, fit the frame, and decode back to the frame;
// the window coder's payloads must equal those of its plain model.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../tests/codec/window_model.h"
#include "codec/decoder.h"
#include "fuzz_input.h"
#include "zormedia.h"

#ifndef ZOR_FUZZ_ENTRY
#  define ZOR_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int ZOR_FUZZ_ENTRY(const uint8_t* data, size_t size) {
  if (size < zorfuzz::kHeader + 1) return 0;
  const zorfuzz::Geometry g = zorfuzz::geometry(data);
  const uint8_t* body = data + zorfuzz::kHeader;
  const size_t body_size = size - zorfuzz::kHeader;

  // The frame repeats the input bytes; the reference is the frame with
  // every 7th byte changed when the header asks for one.
  std::vector<uint8_t> frame(g.frame_size), ref(g.frame_size);
  for (size_t i = 0; i < g.frame_size; ++i) frame[i] = body[i % body_size];
  const bool delta = (data[2] & 8) != 0;
  for (size_t i = 0; i < g.frame_size; ++i) ref[i] = i % 7 == 0 ? uint8_t(frame[i] + 1) : frame[i];

  for (int32_t method : {1, 2, 3, 4, int32_t(g.method)}) {
    std::vector<uint8_t> first(g.frame_size), second(g.frame_size);
    int32_t coding1 = -1, coding2 = -1;
    const uint32_t n1 = zor_encode(first.data(), frame.data(), delta ? ref.data() : nullptr, g.width,
                                   g.height, g.bpp, method, &coding1);
    const uint32_t n2 = zor_encode(second.data(), frame.data(), delta ? ref.data() : nullptr, g.width,
                                   g.height, g.bpp, method, &coding2);
    if (n1 != n2 || coding1 != coding2 || std::memcmp(first.data(), second.data(), n1) != 0) std::abort();
    if (n1 > g.frame_size || coding1 < 1 || coding1 > 4) std::abort();
    if (method == 3 || method == 4) {
      const std::vector<uint8_t> model = zortest::model_window_encode(
          frame, delta ? &ref : nullptr, g.width, g.height, g.bpp, method == 4 && g.bpp <= 32);
      const bool model_stored = model.empty();
      if (model_stored != (coding1 == 1)) std::abort();
      if (!model_stored && (model.size() != n1 || std::memcmp(model.data(), first.data(), n1) != 0))
        std::abort();
    }

    std::vector<uint8_t> out = delta ? ref : std::vector<uint8_t>(g.frame_size, 0xEE);
    size_t consumed = 0;
    const auto status = zor::codec::decode_frame(out.data(), out.size(), first.data(), n1, g.width, g.height,
                                                 g.bpp, uint32_t(coding1), &consumed);
    if (status != zor::codec::DecodeStatus::ok || consumed != n1 || out != frame) std::abort();
  }
  return 0;
}
