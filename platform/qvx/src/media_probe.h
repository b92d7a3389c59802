// Totals of a media file found by reading its headers with libavformat.
#pragma once

#include <cstdint>
#include <string>

namespace qvx {

struct ProbeResult {
  bool opened = false;
  int64_t video_frames = 0;  // main video stream; 0 without one
  int64_t audio_samples = 0; // main audio stream, samples per channel
};

ProbeResult probe_file(const std::string& name);

} // namespace qvx
