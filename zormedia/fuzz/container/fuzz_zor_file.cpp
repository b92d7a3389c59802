// Hostile files through the reader: the input becomes a file, which is
// opened, asked for its formats, read, seeked and read again on both
// streams.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "zormedia.h"

namespace {

// One file per process, rewritten for every input and removed at exit.
struct Scratch {
  std::string path;
  ~Scratch() {
    if (!path.empty()) unlink(path.c_str());
  }
};

const char* scratch_path() {
  static Scratch scratch{[] {
    std::string p = (std::filesystem::temp_directory_path() / "fuzz_zor_file_XXXXXX").generic_string();
    std::vector<char> buf(p.begin(), p.end());
    buf.push_back(0);
    const int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    return std::string(buf.data());
  }()};
  return scratch.path.c_str();
}

bool put_file(const uint8_t* data, size_t size) {
#ifdef _WIN32
  const int fd = open(scratch_path(), O_WRONLY | O_TRUNC | O_BINARY); // no CR before LF
#else
  const int fd = open(scratch_path(), O_WRONLY | O_TRUNC | O_CLOEXEC);
#endif
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const auto r = write(fd, data + done, static_cast<unsigned>(size - done));
    if (r <= 0) break;
    done += size_t(r);
  }
  close(fd);
  return done == size;
}

// Frames above this are not read: the reader allocates a frame buffer of
// the header's frame size, which a few bytes of input can make gigabytes.
constexpr uint64_t kMaxFrameBytes = 1u << 22;
constexpr uint64_t kMaxAudioBytes = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!put_file(data, size)) return 0;
  zor_handle* h = zor_handle_alloc();
  if (!h) return 0;
  if (zor_open(h, scratch_path()) == ZOR_OK) {
    uint32_t frames = 0, method = 0, width = 0, height = 0, bpp = 0, key = 0;
    double rate = 0;
    zor_video_get_format(h, &frames, &method, &width, &height, &bpp, &rate, &key);
    uint32_t samples = 0, format = 0, sample_rate = 0, channels = 0, bits = 0;
    zor_audio_get_format(h, &samples, &format, &sample_rate, &channels, &bits);

    const uint64_t frame_bytes = uint64_t(width) * height * ((uint64_t(bpp) + 7) / 8);
    if (frame_bytes <= kMaxFrameBytes) {
      std::vector<uint8_t> frame(size_t(frame_bytes) + 1);
      std::vector<uint8_t> palette(ZOR_PALETTE_SIZE);
      int32_t changed = 0;
      for (int i = 0; i < 4; ++i) zor_video_read(h, frame.data());
      zor_video_get_palette(h, palette.data(), &changed);
      const uint32_t targets[] = {frames / 2, 0, frames, 0xFFFFFFFFu, frames ? frames - 1 : 0};
      for (uint32_t t : targets) {
        zor_video_seek(h, t);
        zor_video_read(h, frame.data());
        zor_video_get_palette(h, palette.data(), &changed);
      }
    }

    const uint64_t frame_size = uint64_t(channels) * (bits / 8);
    if (frame_size > 0 && frame_size <= kMaxAudioBytes) {
      const int32_t n = int32_t(kMaxAudioBytes / frame_size < 1000 ? kMaxAudioBytes / frame_size : 1000);
      std::vector<uint8_t> buf(size_t(n) * size_t(frame_size));
      int32_t got = 0;
      for (int i = 0; i < 4; ++i) zor_audio_read(h, buf.data(), n, &got);
      const uint32_t targets[] = {samples / 2, 0, samples, samples ? samples - 1 : 0, 0xFFFFFFFFu};
      for (uint32_t t : targets) {
        zor_audio_seek(h, t);
        zor_audio_read(h, buf.data(), n, &got);
        zor_audio_read(h, buf.data(), 1, &got);
      }
    }
  }
  zor_close(h);
  zor_handle_free(h);
  return 0;
}
