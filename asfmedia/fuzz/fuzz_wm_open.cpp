// Fuzz target: any bytes as a file, opened with wm_open and read through.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asfmedia.h"

namespace {

// Inputs go to a file of their own (the runtime reads files by name),
// removed again after each input.
std::string make_input_file(const uint8_t* data, size_t size) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_wm_open_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return path;
}

// Pictures above this many pixels are not read: the decoder's time, not
// the library's, would dominate.
constexpr int64_t kMaxPixels = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  const std::string path = make_input_file(data, size);
  if (path.empty()) return 0;
  wm_handle* h = wm_open(path.c_str(), nullptr);
  if (!h) {
    std::remove(path.c_str());
    return 0;
  }
  int32_t w = 0, hh = 0, bpp = 0, frames = 0;
  double rate = 0;
  wm_video_info(h, &w, &hh, &bpp, &frames, &rate);
  if (int64_t{w} * hh > 0 && int64_t{w} * hh <= kMaxPixels) {
    std::vector<uint8_t> frame(size_t(w) * size_t(hh) * size_t((bpp + 7) / 8));
    for (int i = 0; i < 8; ++i) wm_video_read(h, frame.data());
    wm_video_seek(h, uint32_t(frames > 0 ? frames - 1 : 0));
    wm_video_read(h, frame.data());
  }
  std::vector<uint8_t> pcm(2048 * 4);
  for (int i = 0; i < 8 && wm_audio_read(h, pcm.data(), 1000) > 0; ++i) {}
  wm_audio_seek(h, 333);
  wm_audio_read(h, pcm.data(), 2048);
  char text[WM_TEXT_SIZE];
  wm_get_title(h, text);
  wm_get_description(h, text);
  wm_close(h);
  std::remove(path.c_str());
  return 0;
}
