// Which muxer and encoder an output file gets, from its extension and the
// preset.
#pragma once

#include <string>

struct AVCodec;

namespace qvx {

enum class MediaKind { video, audio };

struct OutputChoice {
  const char* extension = nullptr; // as matched, lower case, with the dot
  const char* muxer = nullptr;     // libavformat short name
  const AVCodec* codec = nullptr;  // encoder found in the linked FFmpeg
};

// Finds the muxer and encoder for `file_name`. On failure returns false and
// puts a message naming the file into `error`; `unknown_extension` tells an
// unsupported extension (QVX_ERR_FORMAT) from a missing encoder
// (QVX_ERR_CODEC).
bool choose_output(MediaKind kind, const std::string& file_name, OutputChoice& out, std::string& error,
                   bool& unknown_extension);

// Preset and option as kept by the converter.
struct Preset {
  int level = 2;  // 1 draft, 2 standard, 3 high
  int option = 0; // 0 input size, 1 at most 640x480, 2 at most 320x240
};

} // namespace qvx
