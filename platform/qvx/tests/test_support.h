// Fixtures for the qvx tests: media made with the ffmpeg tool in a private
// temporary folder, and ffprobe read-outs of the outputs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvxtest {

// Runs a shell command, returns its exit status and (optionally) stdout.
int run(const std::string& command, std::string* out = nullptr);

// The folder shared by all tests of the run (made once, removed at exit).
const std::string& temp_dir();
std::string temp_path(const std::string& name);

// Generated once per run: 3 s 320x240 25 fps dark clip (H.264 in MP4),
// the same in Matroska, and 3 s of a 440 Hz tone at 44.1 kHz.
const std::string& clip_mp4();
const std::string& clip_mkv();
const std::string& tone_wav();
// 20 frames at a nominal 10 fps with a one-second pause after frame 10,
// so it lasts 3 s (Matroska keeps the gap and the nominal rate).
const std::string& gap_mkv();

// ffprobe facts about the first stream of `kind` ("v" or "a") of a file.
struct StreamInfo {
  bool ok = false;
  std::string codec;
  int64_t frames = 0;  // counted by decoding (video)
  double duration = 0; // seconds, from the format
  int64_t duration_ts = 0;
  int sample_rate = 0;
  int width = 0, height = 0;
};
StreamInfo probe(const std::string& file, const char* kind);

// The container of a file as libavformat's probe names it (iformat->name),
// followed for the ISO media family, which one demuxer reads, by "/" and the
// major brand, which tells MP4, QuickTime and M4A apart. Empty when
// libavformat cannot open the file.
std::string container_of(const std::string& file);

// What container_of must give for an output named with extension `ext`
// (any case); empty for an extension the library does not write.
std::string container_for_extension(const std::string& ext);

// The first video frame of `file` as packed RGB, width x height x 3.
std::vector<uint8_t> first_frame_rgb(const std::string& file, int width, int height);

bool file_exists(const std::string& name);

// A short clip of the given size made on demand (5 frames, mpeg4 in mkv).
std::string sized_clip(int width, int height);
// A short tone at the given sample rate.
std::string tone_at(int rate);

} // namespace qvxtest
