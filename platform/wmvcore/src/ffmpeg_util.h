// Small pieces of FFmpeg plumbing shared by the reader, detector and writer.
#ifndef WMVCORE_FFMPEG_UTIL_H
#define WMVCORE_FFMPEG_UTIL_H

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace wmv {

constexpr AVRational kHns = {1, 10000000};  // 100 ns units

// Opens a local file for demuxing. The name is always a path: it is given to
// FFmpeg behind "file:" and only the file protocol is allowed, so a name
// that looks like a URL never reaches the network or another protocol.
// `format`: a demuxer name to force, or nullptr to probe.
int open_local_input(const std::string& path, const char* format, AVFormatContext** ic);

// The same for output files.
int open_local_output(const std::string& path, AVIOContext** pb);

}  // namespace wmv

#endif
