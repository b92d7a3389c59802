#include "quiet_log.h"

#include <string>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace qvx {

int find_stream_info_quietly(AVFormatContext* fmt) {
  const unsigned n = fmt->nb_streams;
  std::vector<AVDictionary*> options(n, nullptr);
  const std::string offset = std::to_string(kQuietLogOffset);
  for (AVDictionary*& d : options) av_dict_set(&d, "log_level_offset", offset.c_str(), 0);
  const int err = avformat_find_stream_info(fmt, n ? options.data() : nullptr);
  for (AVDictionary*& d : options) av_dict_free(&d);
  return err;
}

}  // namespace qvx
