// Differential: arbitrary bytes as an XPM file, read by our parser and by
// libXpm. Whenever our parser takes the file, the result code, the XpmImage
// record and ReadXpm's record and pixels must be libXpm's exactly.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "xpm_parser_diff.h"

// libXpm and our parser both allocate 4 bytes per claimed pixel before they
// find the pixels missing. Large requests fail in both (XpmNoMemory) instead
// of ending the run as an out-of-memory crash.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz_xpm_parse-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  // Registered after dir exists, so it runs before dir is destroyed.
  static const bool cleanup = [] {
    atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)cleanup;

  const std::string path = dir + "/input.xpm";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) return 0;

  const xpmdiff::Comparison c = xpmdiff::CompareParsers(path.c_str());
  if (!c.difference.empty()) {
    fprintf(stderr, "parsers differ: %s\n", c.difference.c_str());
    abort();
  }
  return 0;
}
