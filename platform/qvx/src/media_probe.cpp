/*
 * Estimates how many video frames and audio samples a file holds without decoding it through.
 * probe_file() opens the file, picks the main stream of each type and takes the stored frame
 * count, or else multiplies duration by rate. Failures are only traced, and the result then keeps
 * opened false and both totals at 0.
 */
#include "media_probe.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "error_state.h"
#include "quiet_log.h"
#include "trace_log.h"

namespace qvx {
namespace {

// Duration of a stream in seconds: its own duration where the container
// keeps one, else the file's.
double stream_seconds(const AVFormatContext* fmt, const AVStream* st) {
  // A duration of 900000 in units of 1/90000 s gives 10 seconds. The file's own duration is in
  // units of AV_TIME_BASE instead.
  if (st->duration > 0 && st->time_base.den > 0)
    return static_cast<double>(st->duration) * av_q2d(st->time_base);
  if (fmt->duration > 0) return static_cast<double>(fmt->duration) / AV_TIME_BASE;
  return 0.0;
}

int64_t rounded(double v) {
  // Written as a negated comparison so that NaN also gives 0. The upper limit is checked before
  // llround(), whose result would not be defined for values out of range.
  if (!(v > 0.0)) return 0;
  if (v > 9.0e15) return INT64_MAX;
  return static_cast<int64_t>(std::llround(v));
}

// Closes the input on every way out, an exception from the trace's texts
// included.
struct InputCloser {
  // A reference, because the closer is made while the pointer is still null and must see what
  // avformat_open_input() stores later.
  AVFormatContext*& fmt;
  ~InputCloser() { avformat_close_input(&fmt); }
};

} // namespace

ProbeResult probe_file(const std::string& name) {
  ProbeResult result;
  if (name.empty()) return result;
  AVFormatContext* fmt = nullptr;
  const InputCloser closer{fmt};
  int err = avformat_open_input(&fmt, name.c_str(), nullptr, nullptr);
  if (err < 0) {
    trace(0, "probe \"%s\": %s", name.c_str(), av_error_text(err).c_str());
    return result;
  }
  err = find_stream_info_quietly(fmt);
  if (err < 0) {
    trace(0, "probe \"%s\": no stream information: %s", name.c_str(), av_error_text(err).c_str());
    return result;
  }
  result.opened = true;
  int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v >= 0) {
    const AVStream* st = fmt->streams[v];
    if (st->nb_frames > 0) {
      result.video_frames = st->nb_frames;
    } else {
      AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      // For 10 seconds at 30000/1001 frames per second the product is about 299.7, rounded to 300.
      if (rate.num > 0 && rate.den > 0) result.video_frames = rounded(stream_seconds(fmt, st) * av_q2d(rate));
    }
    // A still picture (cover art) counts as one frame.
    if (result.video_frames == 0 && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) result.video_frames = 1;
  }
  int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a >= 0) {
    const AVStream* st = fmt->streams[a];
    int rate = st->codecpar->sample_rate;
    if (rate > 0) result.audio_samples = rounded(stream_seconds(fmt, st) * rate);
  }
  trace(1, "probe \"%s\": format %s, %lld video frames, %lld audio samples", name.c_str(), fmt->iformat->name,
        static_cast<long long>(result.video_frames), static_cast<long long>(result.audio_samples));
  return result;
}

} // namespace qvx
