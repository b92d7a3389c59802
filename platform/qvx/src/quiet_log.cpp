#include "quiet_log.h"

#include <cstdio>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace qvx {

int find_stream_info_quietly(AVFormatContext* fmt) {
  // FFmpeg's allocator, not ours: this runs while the caller holds an open
  // AVFormatContext that an exception would leak.
  const unsigned n = fmt->nb_streams;
  if (n == 0) return avformat_find_stream_info(fmt, nullptr);
  auto* options = static_cast<AVDictionary**>(av_calloc(n, sizeof(AVDictionary*)));
  if (options == nullptr) return AVERROR(ENOMEM);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%d", kQuietLogOffset);
  int err = 0;
  for (unsigned i = 0; i < n && err >= 0; ++i) err = av_dict_set(&options[i], "log_level_offset", offset, 0);
  if (err >= 0) err = avformat_find_stream_info(fmt, options);
  for (unsigned i = 0; i < n; ++i) av_dict_free(&options[i]);
  av_free(options);
  return err;
}

} // namespace qvx
