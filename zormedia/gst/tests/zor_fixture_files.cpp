/*
 * Makes test pictures, palettes and sound by formula and passes them through the zormedia library
 * to and from files. write_file draws on the make_ functions, read_file gives back decoded frames
 * and samples, and read_coded gives the frames still compressed. The generators depend only on the
 * spec and frame number, so a test can make a frame again and compare it. Each library session
 * allocates a handle, creates or opens the file, transfers, closes and frees; the first failed
 * transfer ends the loop, but close and free still run.
 */
#include "zor_fixture_files.h"

#include "zormedia.h"

namespace zorfix {

namespace {

// The caller owns the state, so equal seeds give equal series. The shift drops the low 8 bits,
// which repeat soonest in a generator of this kind.
uint32_t lcg(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

} // namespace

// Rounds up to whole bytes, so 15 bits take 2 bytes just as 16 do.
uint32_t bytes_per_pixel(uint32_t bpp) {
  return (bpp + 7) / 8;
}

size_t frame_size(const FileSpec& spec) {
  return size_t(spec.width) * spec.height * bytes_per_pixel(spec.bpp);
}

// Animated: a checker background with a block of noise that moves and a
// band that changes every frame, so delta frames carry skips, copies and
// literals. Screen: a desktop-like picture (flat windows, lines of "text")
// where a small area changes per frame, as in a screen recording.
std::vector<uint8_t> make_frame(const FileSpec& spec, uint32_t f) {
  const uint32_t bypp = bytes_per_pixel(spec.bpp);
  const uint32_t w = spec.width, h = spec.height;
  std::vector<uint8_t> frame(frame_size(spec));
  // The seed comes from the frame number alone, so frames can be made in any order, or singly,
  // with the same result.
  uint32_t seed = 12345u + f * 7919u;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * bypp];
      for (uint32_t c = 0; c < bypp; ++c) {
        uint8_t v;
        if (spec.content == Content::kScreen) {
          bool window = x > w / 8 && x < w * 6 / 8 && y > h / 10 && y < h * 8 / 10;
          bool text = window && (y % 12) < 7 && ((x * 37 + y * 11) % 23) < 9;
          v = window ? (text ? uint8_t(0x10 + c) : uint8_t(0xf0 - c * 5)) : uint8_t(0x30 + c * 20);
        } else {
          v = ((x / 8 + y / 8) & 1) ? uint8_t(0xe0 - c * 16) : uint8_t(0x20 + c * 8);
        }
        p[c] = v;
      }
    }
  }
  // The changing part.
  if (spec.content == Content::kScreen) {
    uint32_t line = (f / 4) % (h / 2 > 0 ? h / 2 : 1);
    uint32_t y0 = h / 10 + 2 + (line / 12) * 12, x0 = w / 8 + 4 + (f % 4) * 20;
    for (uint32_t y = y0; y < y0 + 7 && y < h; ++y)
      for (uint32_t x = x0; x < x0 + 18 && x < w; ++x)
        for (uint32_t c = 0; c < bypp; ++c) frame[(size_t(y) * w + x) * bypp + c] = uint8_t(lcg(seed) & 0x3f);
  } else {
    // The + 1 keeps the block at least one pixel wide and high. It is cut at the edges, not
    // wrapped: at width 41 it is 11 wide, and in frame 12 it starts at 36 and covers columns 36 to
    // 40.
    uint32_t bw = w / 4 + 1, bh = h / 4 + 1;
    uint32_t x0 = (f * 3) % w, y0 = (f * 2) % h;
    for (uint32_t y = y0; y < y0 + bh && y < h; ++y)
      for (uint32_t x = x0; x < x0 + bw && x < w; ++x)
        for (uint32_t c = 0; c < bypp; ++c) frame[(size_t(y) * w + x) * bypp + c] = uint8_t(lcg(seed));
    uint32_t band = f % h;
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < bypp; ++c) frame[(size_t(band) * w + x) * bypp + c] = uint8_t(f + x);
  }
  if (spec.content == Content::kScreen && bypp == 4) // a screen grab's X byte
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 0;
  if (spec.bpp == 15) // the top bit of each little-endian word is 0
    for (size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x7f;
  return frame;
}

std::vector<uint8_t> make_palette(const FileSpec& spec, uint32_t f) {
  // A changing palette holds for 5 frames and cycles through three: 0 for frames 0 to 4, then 1,
  // then 2, and 0 again from frame 15.
  uint32_t which = spec.palette == Palette::kChanging ? (f / 5) % 3 : 0;
  std::vector<uint8_t> pal(768);
  for (uint32_t i = 0; i < 256; ++i) {
    pal[3 * i] = uint8_t(i * (which + 1));
    pal[3 * i + 1] = uint8_t(255 - i + which * 40);
    pal[3 * i + 2] = uint8_t((i * 7) ^ (which * 85));
  }
  return pal;
}

std::vector<uint8_t> make_audio(const FileSpec& spec) {
  std::vector<uint8_t> pcm(size_t(spec.audio_frames) * spec.audio_channels * 2);
  uint32_t seed = 99;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    auto v = uint16_t(lcg(seed));
    pcm[i] = uint8_t(v);
    pcm[i + 1] = uint8_t(v >> 8);
  }
  return pcm;
}

int32_t write_file(const std::string& path, const FileSpec& spec) {
  zor_handle* h = zor_handle_alloc();
  int32_t rc = zor_create(h, path.c_str());
  if (rc == ZOR_OK) {
    if (spec.frames)
      zor_video_set_format(h, spec.method, spec.width, spec.height, spec.bpp, spec.rate, spec.key_interval);
    if (spec.audio_rate) zor_audio_set_format(h, 1, spec.audio_rate, spec.audio_channels, 16, -1);
    std::vector<uint8_t> pcm = make_audio(spec);
    size_t sample_bytes = size_t(spec.audio_channels) * 2, at = 0;
    for (uint32_t f = 0; f < spec.frames && rc == ZOR_OK; ++f) {
      std::vector<uint8_t> frame = make_frame(spec, f);
      std::vector<uint8_t> pal = make_palette(spec, f);
      rc =
          zor_video_write_ex(h, frame.data(), spec.palette != Palette::kNone ? pal.data() : nullptr, nullptr);
      // Audio in pieces between the frames, so the chunks interleave.
      size_t piece = spec.frames ? (pcm.size() / sample_bytes / spec.frames) * sample_bytes : 0;
      // For 22050 stereo samples over 24 frames a piece is 918 samples, or 3672 bytes. The 18 left
      // over are written after the loop, as is everything when there are fewer samples than
      // frames.
      if (rc == ZOR_OK && piece && spec.audio_rate) {
        rc = zor_audio_write(h, pcm.data() + at, int32_t(piece / sample_bytes));
        at += piece;
      }
    }
    if (rc == ZOR_OK && spec.audio_rate && at < pcm.size())
      rc = zor_audio_write(h, pcm.data() + at, int32_t((pcm.size() - at) / sample_bytes));
  }
  // Closing can fail too, but its status is returned only when nothing failed earlier.
  int32_t close_rc = zor_close(h);
  zor_handle_free(h);
  return rc != ZOR_OK ? rc : close_rc;
}

Decoded read_file(const std::string& path) {
  Decoded d;
  zor_handle* h = zor_handle_alloc();
  d.status = zor_open(h, path.c_str());
  if (d.status == ZOR_OK) {
    zor_video_get_format(h, &d.frame_count, &d.method, &d.width, &d.height, &d.bpp, &d.rate, &d.key_interval);
    uint32_t format = 0, bits = 0;
    zor_audio_get_format(h, &d.sample_count, &format, &d.sample_rate, &d.channels, &bits);
    size_t size = size_t(d.width) * d.height * bytes_per_pixel(d.bpp);
    for (uint32_t f = 0; f < d.frame_count && d.status == ZOR_OK; ++f) {
      std::vector<uint8_t> frame(size);
      d.status = zor_video_read(h, frame.data());
      d.frames.push_back(std::move(frame));
      // Fetched after each read, so that palettes[f] belongs to frames[f] even when the palette
      // changes.
      if (d.bpp == 8) {
        std::vector<uint8_t> pal(768, 0);
        zor_video_get_palette(h, pal.data(), nullptr);
        d.palettes.push_back(std::move(pal));
      }
    }
    if (d.status == ZOR_OK && format != 0 && d.sample_count > 0) {
      d.audio.resize(size_t(d.sample_count) * d.channels * (bits / 8));
      int32_t got = 0;
      d.status = zor_audio_read(h, d.audio.data(), int32_t(d.sample_count), &got);
      // A short read counts as an error; otherwise the unread tail of the buffer would pass as
      // silence.
      if (d.status == ZOR_OK && uint32_t(got) != d.sample_count) d.status = ZOR_ERROR_READ;
    }
  }
  zor_close(h);
  zor_handle_free(h);
  return d;
}

Coded read_coded(const std::string& path) {
  Coded c;
  zor_handle* h = zor_handle_alloc();
  c.status = zor_open(h, path.c_str());
  uint32_t frames = 0;
  if (c.status == ZOR_OK)
    zor_video_get_format(h, &frames, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (uint32_t f = 0; f < frames && c.status == ZOR_OK; ++f) {
    uint32_t size = 0, coding = 0;
    int32_t key = 0;
    // The first call has no buffer and only learns the size; the second fetches the payload into a
    // buffer of that size.
    zor_video_read_coded(h, f, nullptr, 0, &size, nullptr, nullptr, nullptr);
    std::vector<uint8_t> payload(size);
    c.status = zor_video_read_coded(h, f, payload.data(), size, &size, &coding, &key, nullptr);
    c.payloads.push_back(std::move(payload));
    c.codings.push_back(coding);
    c.keys.push_back(key);
  }
  zor_close(h);
  zor_handle_free(h);
  return c;
}

} // namespace zorfix
