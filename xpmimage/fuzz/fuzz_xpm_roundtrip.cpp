// Arbitrary pixels through WriteXpm and ReadXpm: the first byte picks the
// width, the rest are blue-green-red pixels. What is read back must be
// exactly what was written.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "xpmimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz_xpm_roundtrip-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  // Registered after dir exists, so it runs before dir is destroyed.
  static const bool cleanup = [] {
    atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)cleanup;
  const std::string path = dir + "/image.xpm";
  if (size < 4) return 0;
  const uint32_t width = data[0] % 64u + 1;
  const size_t pixelCount = (size - 1) / 3;
  const uint32_t height = static_cast<uint32_t>(pixelCount / width);
  if (height == 0) return 0;

  std::vector<uint8_t> pixels(data + 1, data + 1 + size_t{width} * height * 3);
  const XpmPixelBuffer image{width, height, 0, pixels.data(), nullptr};
  if (WriteXpm(path.c_str(), &image) != XpmSuccess) abort();

  std::vector<uint8_t> back(pixels.size());
  XpmPixelBuffer read{0, 0, 0, back.data(), nullptr};
  if (ReadXpm(path.c_str(), &read) != XpmSuccess) abort();
  if (read.width != width || read.height != height || back != pixels) abort();
  return 0;
}
