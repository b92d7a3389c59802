// A small command-line helper for the shell tests and the benchmark:
//   zor_fixture_tool make FILE [W H BPP FRAMES RATE AUDIO_RATE AUDIO_SECONDS [screen]]
//   zor_fixture_tool check FILE     reads every frame and sample, prints the
//                                   format; exit 1 when the file is not whole
//   zor_fixture_tool decode FILE    the library's own read loop (timing)
//   zor_fixture_tool raw FILE OUT   every decoded frame, unpadded, to OUT
#include "zor_fixture_files.h"

#include "zormedia.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s make|check|decode|raw FILE ...\n", argv[0]);
    return 2;
  }
  std::string cmd = argv[1], path = argv[2];
  if (cmd == "make") {
    zorfix::FileSpec spec;
    if (argc >= 11) {
      spec.width = uint32_t(std::atoi(argv[3]));
      spec.height = uint32_t(std::atoi(argv[4]));
      spec.bpp = uint32_t(std::atoi(argv[5]));
      spec.frames = uint32_t(std::atoi(argv[6]));
      spec.rate = std::atof(argv[7]);
      spec.audio_rate = uint32_t(std::atoi(argv[8]));
      spec.audio_frames = uint32_t(std::atof(argv[9]) * spec.audio_rate);
      if (std::strcmp(argv[10], "screen") == 0) spec.content = zorfix::Content::kScreen;
    } else {
      spec.frames = 50;
      spec.audio_rate = 44100;
      spec.audio_frames = 88200;
    }
    if (spec.bpp == 8) spec.palette = zorfix::Palette::kFixed;
    int32_t rc = zorfix::write_file(path, spec);
    if (rc != ZOR_OK) std::fprintf(stderr, "write failed: %d\n", rc);
    return rc == ZOR_OK ? 0 : 1;
  }
  if (cmd == "check") {
    zorfix::Decoded d = zorfix::read_file(path);
    std::printf(
        "frames %u size %ux%u bpp %u method %u key_interval %u rate %.6f samples %u rate %u "
        "channels %u status %d\n",
        d.frame_count, d.width, d.height, d.bpp, d.method, d.key_interval, d.rate, d.sample_count,
        d.sample_rate, d.channels, d.status);
    return d.status == ZOR_OK ? 0 : 1;
  }
  if (cmd == "decode" || cmd == "raw") {
    FILE* out = nullptr;
    if (cmd == "raw") {
      if (argc < 4 || (out = std::fopen(argv[3], "wb")) == nullptr) return 2;
    }
    zor_handle* h = zor_handle_alloc();
    int32_t rc = zor_open(h, path.c_str());
    uint32_t frames = 0, width = 0, height = 0, bpp = 0;
    zor_video_get_format(h, &frames, nullptr, &width, &height, &bpp, nullptr, nullptr);
    std::vector<uint8_t> frame(size_t(width) * height * ((bpp + 7) / 8));
    for (uint32_t f = 0; f < frames && rc == ZOR_OK; ++f) {
      rc = zor_video_read(h, frame.data());
      if (out) std::fwrite(frame.data(), 1, frame.size(), out);
    }
    zor_close(h);
    zor_handle_free(h);
    if (out) std::fclose(out);
    std::printf("%u frames, status %d\n", frames, rc);
    return rc == ZOR_OK ? 0 : 1;
  }
  return 2;
}
