// Keeping FFmpeg's messages about our own work off the host's stderr
// without touching FFmpeg's process-wide log level or callback, which
// belong to the host.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qvx {

// Added to the level of every message a codec context of ours logs
// (FFmpeg applies it from AV_LOG_FATAL on). It moves even a fatal message
// past AV_LOG_TRACE, so a host at any level up to trace shows none, while a
// host callback still receives them (at the moved level) should it want
// them.
inline constexpr int kQuietLogOffset = AV_LOG_TRACE;

// Sets the offset on a codec context before it is opened; the encoders'
// own start-up banners and end statistics are logged through it.
inline void quiet_codec(AVCodecContext* c) {
  if (c != nullptr) c->log_level_offset = kQuietLogOffset;
}

// avformat_find_stream_info with every probing decoder given the same
// offset (those decoders are FFmpeg's, made inside the call).
int find_stream_info_quietly(AVFormatContext* fmt);

} // namespace qvx
