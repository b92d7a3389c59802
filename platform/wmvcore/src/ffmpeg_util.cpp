/*
 * Opens local media through FFmpeg for the other sources, passing negative FFmpeg error codes
 * straight back. Each call builds an option dictionary, lends it to FFmpeg and frees what is left.
 */
#include "ffmpeg_util.h"

#include <vector>

namespace wmv {

int find_stream_info(AVFormatContext* ic) {
  // FFmpeg expects one dictionary per stream already known, so the array is sized before probing,
  // which may itself add streams.
  std::vector<AVDictionary*> options(ic->nb_streams, nullptr);
  for (AVDictionary*& o : options) av_dict_set_int(&o, "log_level_offset", kLogLevelOffset, 0);
  const int r = avformat_find_stream_info(ic, options.empty() ? nullptr : options.data());
  for (AVDictionary*& o : options) av_dict_free(&o);
  return r;
}

int open_local_input(const std::string& path, const char* format, AVFormatContext** ic) {
  *ic = nullptr;
  const AVInputFormat* fmt = nullptr;
  if (format) {
    fmt = av_find_input_format(format);
    if (!fmt) return AVERROR_DEMUXER_NOT_FOUND;
  }
  // The name first: building it may throw, and nothing may be held then.
  const std::string url = "file:" + path;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  int r = avformat_open_input(ic, url.c_str(), fmt, &opts);
  // FFmpeg removes the entries it used and leaves the rest, so the dictionary is freed on success
  // and failure alike.
  av_dict_free(&opts);
  return r;
}

int open_local_output(const std::string& path, AVIOContext** pb) {
  const std::string url = "file:" + path;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  int r = avio_open2(pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  return r;
}

} // namespace wmv
