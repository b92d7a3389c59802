// ZOR files for the plugin's tests and benchmark, written and read with
// the library itself in the kit's layout, so that what GStreamer gives can
// be held against what the library gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorfix {

enum class Content { kAnimated, kScreen };
enum class Palette { kNone, kFixed, kChanging };

struct FileSpec {
  uint32_t width = 64, height = 48, bpp = 24;
  uint32_t frames = 30;
  int32_t method = 3;
  int32_t key_interval = -1; // -1: the rate's integer part
  double rate = 25.0;
  Palette palette = Palette::kNone;
  Content content = Content::kAnimated;
  uint32_t audio_rate = 0; // 0: no audio
  uint32_t audio_channels = 2;
  uint32_t audio_frames = 0;
};

uint32_t bytes_per_pixel(uint32_t bpp);
size_t frame_size(const FileSpec& spec);

// The source frame f of a spec (stored layout), and palette (768 bytes).
std::vector<uint8_t> make_frame(const FileSpec& spec, uint32_t f);
std::vector<uint8_t> make_palette(const FileSpec& spec, uint32_t f);
std::vector<uint8_t> make_audio(const FileSpec& spec);

// Writes the file; returns the library's status of zor_close (or the first
// failure).
int32_t write_file(const std::string& path, const FileSpec& spec);

struct Decoded {
  uint32_t width = 0, height = 0, bpp = 0, frame_count = 0, method = 0, key_interval = 0;
  double rate = 0;
  uint32_t sample_rate = 0, channels = 0, sample_count = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> palettes; // per frame, 8 bits only
  std::vector<uint8_t> audio;
  int32_t status = 0; // first failure, 0 when whole
};

// Reads every frame and sample with zor_video_read and zor_audio_read.
Decoded read_file(const std::string& path);

// The coded payloads of every frame (zor_video_read_coded), with codings
// and key flags: two files hold the same frames when these agree.
struct Coded {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> codings;
  std::vector<int32_t> keys;
  int32_t status = 0;
};
Coded read_coded(const std::string& path);

} // namespace zorfix
