/*
 * Turns a fixed table of small stream descriptions into files through the zor_ calls, and checks
 * such files against the same input. No expected data is kept: frames, palettes and audio are
 * computed from the case and a frame number or byte position, so writer and checker agree only
 * while both use the same generators. write_case alternates frames with audio calls and then
 * writes the audio still left; check_case reads in order first, then after seeks. Both stop at the
 * first failure and return its text. Changing a generator or a video case's name makes check_case
 * reject files written before the change.
 */
#include "interop_cases.h"

#include <zormedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zorwin {
namespace {

// Every coding method and pixel size, index chains longer than one block for
// both streams, palettes that change back and forth, audio calls that fill
// several blocks at once or none, and video and audio interleaved.
constexpr InteropCase kCases[] = {
    // name                         method  w   h  bpp  rate  key frames pal
    {"stored_8bit_palette", 1, 24, 16, 8, 10.0, 4, 15, true, 0, 0, 0, 0, 0, 0},
    {"short_8bit_palette_chain", 2, 64, 48, 8, 25.0, 16, 70, true, 0, 0, 0, 0, 0, 0},
    {"short_16bit", 2, 40, 30, 16, 12.5, -1, 20, false, 0, 0, 0, 0, 0, 0},
    {"window_24bit", 3, 33, 17, 24, 29.97, 8, 20, false, 0, 0, 0, 0, 0, 0},
    {"window_delta_32bit", 4, 16, 16, 32, 30.0, 5, 12, false, 0, 0, 0, 0, 0, 0},
    {"window_15bit", 3, 20, 10, 15, 24.0, 6, 10, false, 0, 0, 0, 0, 0, 0},
    //                                                                      format rate  ch bits block samples
    {"av_interleaved", 2, 32, 24, 24, 29.97, -1, 70, false, 1, 22050, 2, 16, 1000, 70 * 735},
    {"audio_only_24bit", 0, 0, 0, 0, 0.0, 0, 0, false, 0xFFFE, 48000, 1, 24, -1, 100000},
    {"audio_8bit_chain", 0, 0, 0, 0, 0.0, 0, 0, false, 1, 8000, 1, 8, 64, 64 * 70 + 13},
    {"empty", 0, 0, 0, 0, 0.0, 0, 0, false, 0, 0, 0, 0, 0, 0},
};

// Sample-frame counts of successive audio write calls: single frames, a call
// of nothing, calls that fill more than one block at once.
constexpr uint32_t kAudioCalls[] = {1, 700, 0, 34, 2047, 5, 100003};
// Sample-frame counts of successive audio read calls.
constexpr int32_t kAudioReads[] = {999, 1, 4096, 37, 70001};

// Xor-shifts and multiplications by odd constants can each be undone modulo 2^32, so different
// inputs never give the same result. Only unsigned arithmetic is used, which wraps identically on
// every platform.
uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// 32-bit FNV-1a. The cast to uint8_t keeps the hash the same whether char is signed or not.
uint32_t name_seed(const char* name) {
  uint32_t h = 2166136261U;
  for (; *name; ++name) h = (h ^ static_cast<uint8_t>(*name)) * 16777619U;
  return h;
}

// Rounds up to whole bytes: 15 bits give 22 / 8 = 2, and the 0 of a case without video gives 0.
uint32_t bytes_per_pixel(const InteropCase& c) {
  return (c.bits_per_pixel + 7) / 8;
}
size_t frame_bytes(const InteropCase& c) {
  return size_t{c.width} * c.height * bytes_per_pixel(c);
}
uint32_t sample_frame_bytes(const InteropCase& c) {
  return c.channels * (c.bits_per_sample / 8);
}
// Resolves -1 as the interface describes; check_case needs the real size to aim seeks at a block
// edge.
uint32_t block_frames(const InteropCase& c) {
  return c.block_frames == -1 ? c.sample_rate : static_cast<uint32_t>(c.block_frames);
}
// The value the file must report: -1 at 29.97 frames a second becomes 29. write_case passes the
// unresolved -1 to the library, so check_case tests that the library resolves it alike.
uint32_t key_interval(const InteropCase& c) {
  return c.key_interval == -1 ? static_cast<uint32_t>(c.rate) : static_cast<uint32_t>(c.key_interval);
}

// A picture the coders have work with: smooth areas (runs, copies from the
// row above), a block that moves from frame to frame (delta coding, window
// matches) and one noisy row that moves too (literals).
std::vector<uint8_t> make_frame(const InteropCase& c, uint32_t n) {
  // Height must not be 0, because the noisy row is chosen modulo the height.
  const uint32_t d = bytes_per_pixel(c);
  std::vector<uint8_t> f(frame_bytes(c));
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x)
      for (uint32_t k = 0; k < d; ++k) {
        // With one byte per pixel the mask keeps the background to indices 0 to 63, in runs of up
        // to four pixels. Otherwise each byte of a pixel gets its own slope: x = 10, y = 4 gives
        // 50, 25 + 40 = 65 and 16 + 80 = 96.
        const uint32_t v = d == 1 ? (x / 4 + y / 3) & 0x3F : (x * 3 + y * 5) / (k + 1) + 40 * k;
        f[(size_t{y} * c.width + x) * d + k] = static_cast<uint8_t>(v);
      }
  // Clamping the block to the picture keeps the subtractions below from wrapping and the divisors
  // at 1 or more. At width 24, frame 6 starts the block at 18 % 17 = 1, and the largest start, 16,
  // still ends it at the right edge.
  const uint32_t bw = std::min(8U, c.width), bh = std::min(6U, c.height);
  const uint32_t bx = (n * 3) % (c.width - bw + 1), by = (n * 2) % (c.height - bh + 1);
  for (uint32_t y = by; y < by + bh; ++y)
    for (uint32_t x = bx; x < bx + bw; ++x)
      for (uint32_t k = 0; k < d; ++k)
        f[(size_t{y} * c.width + x) * d + k] = static_cast<uint8_t>(n * 37 + k * 11);
  // Drawn after the block, so noise wins where they meet. It covers only the first half of the
  // row's bytes.
  const uint32_t noisy_row = (n * 7) % c.height;
  uint32_t s = mix32(name_seed(c.name) ^ n);
  for (uint32_t i = 0; i < c.width * d / 2; ++i) {
    s = mix32(s + i);
    f[size_t{noisy_row} * c.width * d + i] = static_cast<uint8_t>(s);
  }
  return f;
}

// Palettes A, B, A, ... each held for 7 frames, so the writer stores a
// palette again after it changed back.
uint32_t palette_id(uint32_t n) {
  // Frames 0 to 6 use palette 0, 7 to 13 palette 1, and frame 14 is back at 0, so a case needs at
  // least 15 frames to see the return.
  return (n / 7) % 2;
}

std::vector<uint8_t> make_palette(uint32_t id) {
  std::vector<uint8_t> p(ZOR_PALETTE_SIZE);
  for (uint32_t i = 0; i < 256; ++i) {
    p[i * 3 + 0] = static_cast<uint8_t>(i * (id + 1));
    p[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    p[i * 3 + 2] = static_cast<uint8_t>(mix32(i + 1000 * id));
  }
  return p;
}

// Bytes [first, first + count) of the whole audio stream, counted in sample
// frames.
std::vector<uint8_t> make_audio(const InteropCase& c, uint32_t first, uint32_t count) {
  const uint32_t sfb = sample_frame_bytes(c);
  std::vector<uint8_t> a(size_t{count} * sfb);
  // Each byte depends only on its position in the stream, not on the call that asked for it. That
  // is what lets check_case read in other portions than write_case wrote. With 3 bytes per sample
  // frame, first = 700 starts at byte 2100.
  const uint64_t start = uint64_t{first} * sfb;
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<uint8_t>(mix32(static_cast<uint32_t>(start + i) ^ 0x5A5A5A5AU));
  return a;
}

// Runs on every early return as well. It drops the status of zor_close, so the two functions below
// close explicitly on success to report it, and the deleter then closes the same handle again.
struct HandleDeleter {
  void operator()(zor_handle* h) const {
    zor_close(h);
    zor_handle_free(h);
  }
};
using Handle = std::unique_ptr<zor_handle, HandleDeleter>;

std::string status(const char* what, int32_t st) {
  return std::string(what) + " returned " + std::to_string(st);
}

} // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const InteropCase> interop_cases() {
  return kCases;
}

std::string write_case(const InteropCase& c, const std::string& path) {
  Handle h(zor_handle_alloc());
  if (!h) return "zor_handle_alloc returned null";
  if (int32_t st = zor_create(h.get(), path.c_str()); st != ZOR_OK) return status("zor_create", st);
  // A format is set only for a stream the case has; check_case expects a count of 0 for the other.
  if (c.frames > 0)
    zor_video_set_format(h.get(), c.method, c.width, c.height, c.bits_per_pixel, c.rate, c.key_interval);
  if (c.sample_frames > 0)
    zor_audio_set_format(h.get(), c.audio_format, c.sample_rate, c.channels, c.bits_per_sample,
                         c.block_frames);

  // Both are shared by the frame loop and the loop after it, so the audio position and the cycle
  // of call sizes carry on from one to the other.
  uint32_t audio_done = 0;
  size_t call = 0;
  auto write_audio = [&](uint32_t want) -> std::string {
    // Cutting the call to what is left keeps audio_done from passing sample_frames, which would
    // wrap this subtraction. For 4493 sample frames the first six calls write 2787, and the
    // seventh shrinks from 100003 to 1706.
    const uint32_t n = std::min(want, c.sample_frames - audio_done);
    const std::vector<uint8_t> a = make_audio(c, audio_done, n);
    // A count of 0 still needs a valid pointer.
    const uint8_t dummy = 0;
    if (int32_t st = zor_audio_write(h.get(), n ? a.data() : &dummy, static_cast<int32_t>(n)); st != ZOR_OK)
      return status("zor_audio_write", st) + " at sample frame " + std::to_string(audio_done);
    audio_done += n;
    return "";
  };

  for (uint32_t n = 0; n < c.frames; ++n) {
    const std::vector<uint8_t> f = make_frame(c, n);
    const std::vector<uint8_t> pal = c.palette ? make_palette(palette_id(n)) : std::vector<uint8_t>();
    uint32_t written = 0;
    if (int32_t st = zor_video_write_ex(h.get(), f.data(), c.palette ? pal.data() : nullptr, &written);
        st != ZOR_OK)
      return status("zor_video_write_ex", st) + " at frame " + std::to_string(n);
    // The modulo turns 2047 into 547 and 100003 into 1003, so one round of seven calls writes 2290
    // sample frames. The 70 frames of av_interleaved thus take 22900 of its 51450, leaving 28550
    // for the loop below.
    if (c.sample_frames > 0 && audio_done < c.sample_frames) {
      // Smaller calls between frames, so that chunks and index blocks
      // of the two streams interleave through the file.
      std::string e = write_audio(kAudioCalls[call++ % std::size(kAudioCalls)] % 1500);
      if (!e.empty()) return e;
    }
  }
  // Audio-only cases do all their writing here. The 0 in the list makes no progress, but the sizes
  // around it do, so the loop ends.
  while (audio_done < c.sample_frames) {
    std::string e = write_audio(kAudioCalls[call++ % std::size(kAudioCalls)]);
    if (!e.empty()) return e;
  }
  if (int32_t st = zor_close(h.get()); st != ZOR_OK) return status("zor_close", st);
  return "";
}

std::string check_case(const InteropCase& c, const std::string& path) {
  Handle h(zor_handle_alloc());
  if (!h) return "zor_handle_alloc returned null";
  if (int32_t st = zor_open(h.get(), path.c_str()); st != ZOR_OK) return status("zor_open", st);

  uint32_t frame_count = 0, method = 0, width = 0, height = 0, bpp = 0, key = 0;
  double rate = 0;
  zor_video_get_format(h.get(), &frame_count, &method, &width, &height, &bpp, &rate, &key);
  if (frame_count != c.frames) return "frame_count " + std::to_string(frame_count);
  // A case of method 3 may report 3 or 4; for other cases the number must match exactly.
  const bool method_ok =
      c.method == 3 ? method == 3 || method == 4 : method == static_cast<uint32_t>(c.method);
  if (!method_ok) return "video_method " + std::to_string(method);

  if (c.frames > 0) {
    const double whole = std::trunc(c.rate);
    // The expected rate has its fraction cut, not rounded, to billionths: 29.97 is slightly less
    // than that as a double and becomes 29 + 969999999 / 1e9.
    const double stored = whole + std::trunc((c.rate - whole) * 1e9) / 1e9;
    if (width != c.width || height != c.height || bpp != c.bits_per_pixel || key != key_interval(c) ||
        std::fabs(rate - stored) > 1e-9)
      return "video format " + std::to_string(width) + "x" + std::to_string(height) + " bpp " +
             std::to_string(bpp) + " key " + std::to_string(key) + " rate " + std::to_string(rate);

    std::vector<uint8_t> got(frame_bytes(c));
    for (uint32_t n = 0; n < c.frames; ++n) {
      if (int32_t st = zor_video_read(h.get(), got.data()); st != ZOR_OK)
        return status("zor_video_read", st) + " at frame " + std::to_string(n);
      if (got != make_frame(c, n)) return "frame " + std::to_string(n) + " differs";
      if (c.palette) {
        std::vector<uint8_t> pal(ZOR_PALETTE_SIZE);
        int32_t changed = -1;
        if (zor_video_get_palette(h.get(), pal.data(), &changed) != 1)
          return "no palette at frame " + std::to_string(n);
        // A change is due at frame 0 and wherever the id differs from the frame before, such as 7
        // and 14. Testing n == 0 first keeps n - 1 from wrapping.
        const int32_t expect_changed = n == 0 || palette_id(n) != palette_id(n - 1);
        if (pal != make_palette(palette_id(n)) || changed != expect_changed)
          return "palette at frame " + std::to_string(n) + " differs (changed " + std::to_string(changed) +
                 ")";
      }
    }
    // This leaves the stream at its end, so the first seek below must also recover from a failed
    // read.
    if (zor_video_read(h.get(), got.data()) == ZOR_OK) return "a frame was read past the last one";

    // Random access: backwards, onto and between key frames, beyond the end.
    const uint32_t targets[] = {c.frames - 1,   c.frames / 2 + 1, 0, key_interval(c) + 1, c.frames + 10, 3,
                                key_interval(c)};
    for (uint32_t t : targets) {
      // A target past the end must deliver the last frame: with 15 frames, seeking to 25 gives
      // frame 14.
      const uint32_t expect = std::min(t, c.frames - 1);
      zor_video_seek(h.get(), t);
      if (int32_t st = zor_video_read(h.get(), got.data()); st != ZOR_OK)
        return status("zor_video_read", st) + " after seeking to " + std::to_string(t);
      if (got != make_frame(c, expect)) return "frame after seeking to " + std::to_string(t) + " differs";
    }
  } else {
    std::vector<uint8_t> got(16);
    if (int32_t st = zor_video_read(h.get(), got.data()); st != ZOR_ERROR_ARGUMENT)
      return status("zor_video_read without video", st);
  }

  uint32_t sample_count = 0, format = 0, sample_rate = 0, channels = 0, bits = 0;
  zor_audio_get_format(h.get(), &sample_count, &format, &sample_rate, &channels, &bits);
  if (sample_count != c.sample_frames) return "sample_count " + std::to_string(sample_count);
  if (c.sample_frames > 0) {
    if (format != c.audio_format || sample_rate != c.sample_rate || channels != c.channels ||
        bits != c.bits_per_sample)
      return "audio format " + std::to_string(format) + " " + std::to_string(sample_rate) + " " +
             std::to_string(channels) + "x" + std::to_string(bits);
    const uint32_t sfb = sample_frame_bytes(c);
    uint32_t pos = 0;
    // The loop leaves only after a read at the end has returned ZOR_OK with 0 sample frames. For
    // 4493 they go 999, 1, 3493 of the 4096 asked for, then 0 of 37.
    for (size_t call = 0;; ++call) {
      const int32_t want = kAudioReads[call % std::size(kAudioReads)];
      std::vector<uint8_t> got(size_t(want) * sfb);
      int32_t n = -1;
      if (int32_t st = zor_audio_read(h.get(), got.data(), want, &n); st != ZOR_OK)
        return status("zor_audio_read", st) + " at sample frame " + std::to_string(pos);
      const uint32_t expect = std::min<uint32_t>(static_cast<uint32_t>(want), c.sample_frames - pos);
      if (n != static_cast<int32_t>(expect))
        return "zor_audio_read delivered " + std::to_string(n) + " sample frames at " + std::to_string(pos);
      // Drops the part of the buffer a short read leaves unfilled, so that whole vectors can be
      // compared.
      got.resize(size_t(expect) * sfb);
      if (got != make_audio(c, pos, expect))
        return "audio at sample frame " + std::to_string(pos) + " differs";
      pos += expect;
      if (expect == 0) break;
    }

    const uint32_t bf = block_frames(c);
    // bf - 1 and bf are the last sample frame of the first block and the first of the second;
    // reading 1500 from bf - 1 has to cross that edge.
    const uint32_t targets[] = {c.sample_frames / 2 + 3, 0, bf - 1, bf, c.sample_frames - 1};
    for (uint32_t t : targets) {
      // A stream no longer than one block has no sample frame at bf, so that target is left out.
      if (t >= c.sample_frames) continue;
      zor_audio_seek(h.get(), t);
      const uint32_t expect = std::min(1500U, c.sample_frames - t);
      std::vector<uint8_t> got(size_t{1500} * sfb);
      int32_t n = -1;
      if (int32_t st = zor_audio_read(h.get(), got.data(), 1500, &n); st != ZOR_OK)
        return status("zor_audio_read", st) + " after seeking to " + std::to_string(t);
      // n may still be -1 if the call did not set it; max keeps that from turning into a huge
      // size.
      got.resize(size_t(std::max(n, 0)) * sfb);
      if (n != static_cast<int32_t>(expect) || got != make_audio(c, t, expect))
        return "audio after seeking to " + std::to_string(t) + " differs";
    }
  } else {
    uint8_t got[16];
    // Starting at -1 shows that the call itself sets the count to 0 when it refuses.
    int32_t n = -1;
    if (int32_t st = zor_audio_read(h.get(), got, 1, &n); st != ZOR_ERROR_ARGUMENT || n != 0)
      return status("zor_audio_read without audio", st);
  }

  if (int32_t st = zor_close(h.get()); st != ZOR_OK) return status("zor_close", st);
  return "";
}

} // namespace zorwin
