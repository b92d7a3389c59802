#include "ffmpeg_util.h"

#include <mutex>

#include "objects.h"

extern "C" {
#include <libavutil/log.h>
}

namespace wmv {

namespace {
void discard_log(void*, int, const char*, va_list) {}
}  // namespace

void quiet_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(discard_log); });
}

int open_local_input(const std::string& path, const char* format, AVFormatContext** ic) {
  quiet_ffmpeg_log();
  *ic = nullptr;
  const AVInputFormat* fmt = nullptr;
  if (format) {
    fmt = av_find_input_format(format);
    if (!fmt) return AVERROR_DEMUXER_NOT_FOUND;
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path;
  int r = avformat_open_input(ic, url.c_str(), fmt, &opts);
  av_dict_free(&opts);
  return r;
}

int open_local_output(const std::string& path, AVIOContext** pb) {
  quiet_ffmpeg_log();
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path;
  int r = avio_open2(pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  return r;
}

}  // namespace wmv
