// Feeds arbitrary bytes to ReadXpm as a file. Whatever libXpm accepts must
// read into an exact-size buffer, and must then survive a write and a read
// back unchanged, with the same bytes on a second write.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "xpmimage.h"

namespace {

// Images above this are not read into a buffer: the harness would only
// measure the machine's memory.
constexpr uint64_t kMaxPixels = 1u << 22;

const std::string& WorkDir() {
  static const std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz_xpm_read-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  // Registered after dir exists, so it runs before dir is destroyed.
  static const bool cleanup = [] {
    atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)cleanup;
  return dir;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

} // namespace

// libXpm allocates 4 bytes per claimed pixel before it finds the pixels
// missing. Large requests fail (and libXpm reports XpmNoMemory) instead of
// ending the run as an out-of-memory crash.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

// libXpm leaks on some files (the rows of a two-character code table when
// the pixels are cut short, the first value of a key given twice in one
// colour entry, which it otherwise accepts). Reads run with leak tracking
// off; writing, which allocates only here, stays checked.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

static int32_t ReadIgnoringLibXpmLeaks(const char* path, XpmPixelBuffer* image) {
  if (__lsan_disable != nullptr) __lsan_disable();
  const int32_t status = ReadXpm(path, image);
  if (__lsan_enable != nullptr) __lsan_enable();
  return status;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = WorkDir() + "/input.xpm";
  if (!WriteAll(input, data, size)) return 0;

  XpmPixelBuffer image{};
  if (ReadIgnoringLibXpmLeaks(input.c_str(), &image) != XpmSuccess) return 0;
  if (uint64_t{image.width} * image.height > kMaxPixels) return 0;
  const size_t bytes = size_t{image.width} * image.height * 3;
  std::vector<uint8_t> pixels(bytes);
  XpmPixelBuffer full{0, 0, 0, pixels.data(), nullptr};
  const int32_t status = ReadIgnoringLibXpmLeaks(input.c_str(), &full);
  if (status == XpmColorFailed) return 0;
  if (status != XpmSuccess || full.width != image.width || full.height != image.height ||
      full.colorCount != image.colorCount) {
    abort();
  }
  if (bytes == 0) return 0;

  const std::string once = WorkDir() + "/first.xpm";
  const std::string twice = WorkDir() + "/second.xpm";
  if (WriteXpm(once.c_str(), &full) != XpmSuccess) abort();
  if (WriteXpm(twice.c_str(), &full) != XpmSuccess) abort();
  // Files written from the same pixels are identical but for the array
  // name, which libXpm takes from the file name.
  std::string a = ReadAll(once);
  std::string b = ReadAll(twice);
  const auto name = a.find("first_xpm");
  if (name == std::string::npos) abort();
  a.replace(name, 9, "second_xpm");
  if (a != b) abort();

  std::vector<uint8_t> back(bytes);
  XpmPixelBuffer reread{0, 0, 0, back.data(), nullptr};
  if (ReadIgnoringLibXpmLeaks(once.c_str(), &reread) != XpmSuccess || back != pixels) abort();
  return 0;
}
