// Writer and reader against each other: the input chooses a format and a
// sequence of interleaved frame, palette and audio writes; the file is read
// back whole and through seeks, and any difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>

#include <unistd.h>

#include "zormedia.h"

namespace {

// Built on the first call and kept for the life of the process; the pid in the name keeps fuzzers
// running side by side off each other's file.
const std::string& scratch_path() {
  static const std::string path = [] {
    return std::filesystem::temp_directory_path().generic_string() + "/fuzz_zor_container_roundtrip_" +
           std::to_string(getpid()) + ".zor";
  }();
  return path;
}

// A cursor over the fuzz input that cannot fail: past the end byte() gives 0, so every choice
// below still gets a value.
class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
  bool done() const { return pos_ >= n_; }
  // Fills out from the input, repeating it when it runs short.
  void fill(uint8_t* out, size_t len) {
    // Adding i / n_ makes each further n_ bytes differ from the last: with 10 input bytes and pos_
    // 0, out[12] is d_[2] + 1. An empty input gives a plain ramp and avoids the modulo by zero.
    for (size_t i = 0; i < len; ++i) out[i] = n_ ? uint8_t(d_[(pos_ + i) % n_] + i / n_) : uint8_t(i);
    // At most 16 bytes are used up, so one large frame leaves input for further operations. pos_
    // may pass n_, which byte() and done() allow for.
    pos_ += len < 16 ? len : 16;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

void fail(int line) {
  std::fprintf(stderr, "fuzz_zor_container_roundtrip: check failed at line %d\n", line);
  std::abort();
}

// Unlike assert, this still evaluates its argument under NDEBUG, which matters because the calls
// under test sit inside it.
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  static constexpr uint32_t kBpp[] = {8, 16, 24, 32};
  const int32_t method = 1 + in.byte() % 4;
  const uint32_t width = 1 + in.byte() % 24, height = 1 + in.byte() % 12;
  const uint32_t bpp = kBpp[in.byte() % 4];
  const int32_t key_interval = 1 + in.byte() % 9;
  const uint32_t channels = 1 + in.byte() % 2;
  const int32_t block_frames = 1 + in.byte() % 70;
  const size_t frame_size = size_t(width) * height * (bpp / 8);
  const size_t sample_bytes = channels * 2;

  std::vector<std::vector<uint8_t>> frames, palettes;
  std::vector<uint8_t> audio;
  bool audio_written = false;
  std::vector<uint8_t> palette(ZOR_PALETTE_SIZE);
  in.fill(palette.data(), palette.size());

  zor_handle* h = zor_handle_alloc();
  check(zor_create(h, scratch_path().c_str()) == ZOR_OK);
  zor_video_set_format(h, method, width, height, bpp, 25.0, key_interval);
  zor_audio_set_format(h, 1, 8000, channels, 16, block_frames);
  for (int ops = 0; !in.done() && ops < 200; ++ops) {
    const uint8_t op = in.byte();
    if (op % 4 == 0) {
      const int32_t n = in.byte() % 150;
      // The spare byte keeps the vector non-empty when n is 0; it is left out again when the
      // samples are appended to audio.
      std::vector<uint8_t> s(size_t(n) * sample_bytes + 1);
      in.fill(s.data(), s.size());
      check(zor_audio_write(h, s.data(), n) == ZOR_OK);
      audio.insert(audio.end(), s.begin(), s.end() - 1);
      // Set even for n = 0: a write of no samples leaves audio empty but still counts as written
      // in the check after reopening.
      audio_written = true;
    } else {
      std::vector<uint8_t> f(frame_size);
      // Remainders 1 and 2 edit the previous frame, while 3, or the first frame, takes fresh
      // content.
      if (!frames.empty() && op % 4 != 3) {
        // A frame close to the previous one, so delta coding happens.
        f = frames.back();
        const size_t edits = in.byte() % 8;
        // The right side of an assignment is evaluated first, so the new value is read from the
        // input before the offset byte. Zero edits repeat the frame exactly.
        for (size_t e = 0; e < edits; ++e) f[(size_t(in.byte()) * 131 + e * 977) % frame_size] = in.byte();
      } else {
        in.fill(f.data(), f.size());
      }
      // Changes only the first 16 palette bytes; the result stays in force for later frames, hence
      // a copy per frame in palettes.
      if (op & 0x40) in.fill(palette.data(), 16);
      check(zor_video_write_ex(h, f.data(), palette.data(), nullptr) == ZOR_OK);
      frames.push_back(f);
      palettes.push_back(palette);
    }
  }
  check(zor_close(h) == ZOR_OK);

  check(zor_open(h, scratch_path().c_str()) == ZOR_OK);
  if (frames.empty() && !audio_written) {
    // Nothing written: the file keeps its provisional header, which
    // names no stream.
    std::vector<uint8_t> any(frame_size);
    int32_t got = 0;
    check(zor_video_read(h, any.data()) == ZOR_ERROR_ARGUMENT);
    check(zor_audio_read(h, any.data(), 1, &got) == ZOR_ERROR_ARGUMENT);
    zor_close(h);
    zor_handle_free(h);
    return 0;
  }
  uint32_t count = 0, samples = 0;
  zor_video_get_format(h, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  zor_audio_get_format(h, &samples, nullptr, nullptr, nullptr, nullptr);
  check(count == frames.size());
  check(size_t(samples) * sample_bytes == audio.size());
  std::vector<uint8_t> f(frame_size + 1), pal(ZOR_PALETTE_SIZE);
  for (size_t i = 0; i < frames.size(); ++i) {
    check(zor_video_read(h, f.data()) == ZOR_OK);
    check(std::memcmp(f.data(), frames[i].data(), frame_size) == 0);
    if (bpp == 8) {
      check(zor_video_get_palette(h, pal.data(), nullptr) == 1);
      check(pal == palettes[i]);
    }
  }
  for (size_t k = 0; k < 6 && !frames.empty(); ++k) {
    // The target may equal the frame count, one past the end, where the read must give the last
    // frame: with 3 frames, size 7 and k = 0, 7 % 4 = 3 expects frame 2.
    const uint32_t target = uint32_t((k * 2654435761u + size) % (frames.size() + 1));
    zor_video_seek(h, target);
    check(zor_video_read(h, f.data()) == ZOR_OK);
    const size_t want = target < frames.size() ? target : frames.size() - 1;
    check(std::memcmp(f.data(), frames[want].data(), frame_size) == 0);
  }
  std::vector<uint8_t> back;
  // 97 exceeds the largest block_frames, 70, so the read size never matches the block length given
  // to the writer.
  std::vector<uint8_t> buf(97 * sample_bytes);
  for (;;) {
    int32_t got = 0;
    check(zor_audio_read(h, buf.data(), 97, &got) == ZOR_OK);
    back.insert(back.end(), buf.begin(), buf.begin() + long(size_t(got) * sample_bytes));
    // Only a short read ends the loop, so 194 samples take reads of 97, 97 and 0, and the empty
    // one must still return ZOR_OK.
    if (got < 97) break;
  }
  check(back == audio);
  for (size_t k = 0; k < 6 && samples; ++k) {
    const uint32_t target = uint32_t((k * 40503u + size * 7) % samples);
    zor_audio_seek(h, target);
    int32_t got = 0;
    check(zor_audio_read(h, buf.data(), 97, &got) == ZOR_OK);
    // The target lies below samples, so at least one sample is due: 100 samples and target 90 give
    // 10.
    const uint32_t expect = samples - target < 97 ? samples - target : 97;
    check(uint32_t(got) == expect);
    check(std::memcmp(buf.data(), audio.data() + size_t(target) * sample_bytes, size_t(got) * sample_bytes) ==
          0);
  }
  zor_close(h);
  zor_handle_free(h);
  unlink(scratch_path().c_str());
  return 0;
}
