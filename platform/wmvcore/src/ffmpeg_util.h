// Small pieces of FFmpeg plumbing shared by the reader, detector and writer.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace wmv {

constexpr AVRational kHns = {1, 10000000}; // 100 ns units

// The runtime never touches FFmpeg's process-wide log level or callback:
// they belong to the host. Instead, every decoder, encoder and resampler it
// opens logs this far below the level FFmpeg gives a message, so errors of
// a damaged file come out as debug messages: silent at FFmpeg's default
// level, still there for a host that asks for more.
constexpr int kLogLevelOffset = AV_LOG_DEBUG - AV_LOG_ERROR;

// avformat_find_stream_info, with its probing decoders at kLogLevelOffset.
int find_stream_info(AVFormatContext* ic);

// Opens a local file for demuxing. The name is always a path: it is given to
// FFmpeg behind "file:" and only the file protocol is allowed, so a name
// that looks like a URL never reaches the network or another protocol.
// `format`: a demuxer name to force, or nullptr to probe.
int open_local_input(const std::string& path, const char* format, AVFormatContext** ic);

// The same for output files.
int open_local_output(const std::string& path, AVIOContext** pb);

} // namespace wmv
