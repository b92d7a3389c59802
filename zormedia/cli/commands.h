// The commands of the zor tool and their options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"

namespace zorcli {

struct EncodeOptions {
  std::string input, output, format;
  std::vector<std::string> input_options; // KEY=VALUE for the demuxer or device
  std::string framerate, video_size;      // device options, as ffmpeg spells them
  int method = 3;
  int key_interval = 0; // 0: the frame rate rounded, 30 when it is unknown
  double duration = 0;  // seconds; 0 = all
  int jobs = 1;
  uint32_t bpp = 0; // 0: 24, or 8 for palette and grey sources
  bool no_audio = false;
  bool quiet = false;
};

struct DecodeOptions {
  std::string input, output;
  std::string start; // frame number, or a time with a unit ("2.5s")
  int64_t frames = -1;
  int crf = -1;
  bool no_audio = false;
  Layout layout;
  bool quiet = false;
};

struct InfoOptions {
  std::string input;
  bool json = false;
};

struct CheckOptions {
  std::string input;
  bool quiet = false;
};

struct RepairOptions {
  std::string input, output;
  double rate = 0; // 0: the header's, else 30
  uint32_t width = 0, height = 0, bpp = 0;
  uint32_t sample_rate = 0, channels = 0;
  bool quiet = false;
};

int run_encode(const EncodeOptions& o);
int run_decode(const DecodeOptions& o);
int run_info(const InfoOptions& o);
int run_check(const CheckOptions& o);
int run_repair(const RepairOptions& o);

// The status text of a container call.
const char* zor_status_text(int32_t status);

} // namespace zorcli
