/*
 * Turns one media file at a time into decoded frames. open() sets up the demuxer, picks a stream
 * and starts its decoder; next() then moves packets from demuxer to decoder and hands back one
 * frame per call. The FFmpeg contexts live between calls, and flushing_ records that reading is
 * over and only buffered frames remain. Opening again releases the previous file first, so one
 * object can serve several files in turn.
 */
#include "media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "error_state.h"
#include "quiet_log.h"
#include "text_format.h"
#include "trace_log.h"

namespace qvx {

MediaInput::~MediaInput() {
  close();
}

// The FFmpeg calls accept null and reset the pointers, so this can run repeatedly and after a
// partly finished open(). stream_ is owned by fmt_ and is only cleared.
void MediaInput::close() {
  av_packet_free(&pkt_);
  avcodec_free_context(&dec_);
  avformat_close_input(&fmt_);
  stream_ = nullptr;
}

// Failure paths return without cleaning up; whatever was allocated stays in the members until the
// next open() or the destructor calls close().
bool MediaInput::open(const std::string& name, AVMediaType type, std::string& error) {
  close();
  name_ = name;
  flushing_ = false;
  skipped_ = 0;
  const char* what = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
  int err = avformat_open_input(&fmt_, name.c_str(), nullptr, nullptr);
  if (err < 0) {
    error = format("Cannot open %s input \"%s\": %s", what, name.c_str(), av_error_text(err).c_str());
    return false;
  }
  err = find_stream_info_quietly(fmt_);
  if (err < 0) {
    error = format("Cannot read %s input \"%s\": %s", what, name.c_str(), av_error_text(err).c_str());
    return false;
  }
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(fmt_, type, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) {
    error = format(index == AVERROR_DECODER_NOT_FOUND ? "No decoder for the %s stream of \"%s\""
                                                      : "No %s stream in \"%s\"",
                   what, name.c_str());
    return false;
  }
  stream_ = fmt_->streams[index];
  // Only the chosen stream is demuxed; the others are dropped early.
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    if (static_cast<int>(i) != index) fmt_->streams[i]->discard = AVDISCARD_ALL;
  }
  dec_ = avcodec_alloc_context3(codec);
  pkt_ = av_packet_alloc();
  if (dec_ == nullptr || pkt_ == nullptr) {
    error = format("Out of memory opening \"%s\"", name.c_str());
    return false;
  }
  avcodec_parameters_to_context(dec_, stream_->codecpar);
  dec_->pkt_timebase = stream_->time_base;
  // The library promises to run no threads of its own.
  dec_->thread_count = 1;
  quiet_codec(dec_);
  err = avcodec_open2(dec_, codec, nullptr);
  if (err < 0) {
    error = format("Cannot start the %s decoder %s for \"%s\": %s", what, codec->name, name.c_str(),
                   av_error_text(err).c_str());
    return false;
  }
  if (type == AVMEDIA_TYPE_VIDEO) {
    trace(0, "opened video input \"%s\": %s %dx%d, %s, rate %d/%d", name.c_str(), fmt_->iformat->name,
          dec_->width, dec_->height, codec->name, stream_->avg_frame_rate.num, stream_->avg_frame_rate.den);
  } else {
    trace(0, "opened audio input \"%s\": %s, %s %d Hz, %d channels", name.c_str(), fmt_->iformat->name,
          codec->name, dec_->sample_rate, dec_->ch_layout.nb_channels);
  }
  return true;
}

// Asks the decoder for a frame before reading, because one packet may yield several frames or
// none. Only EAGAIN, meaning it needs input, leads to another read.
int MediaInput::next(AVFrame* frame) {
  if (dec_ == nullptr) return 0;
  int errors_in_row = 0;
  for (;;) {
    int r = avcodec_receive_frame(dec_, frame);
    if (r == 0) return 1;
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN)) {
      // A decoder that fails while draining has nothing more to give.
      if (flushing_ || ++errors_in_row > 1000) return 0;
      ++skipped_;
      trace(1, "decode error in \"%s\": %s", name_.c_str(), av_error_text(r).c_str());
      continue;
    }
    if (flushing_) return 0;
    r = av_read_frame(fmt_, pkt_);
    if (r < 0) {
      if (r != AVERROR_EOF) trace(0, "read error in \"%s\": %s", name_.c_str(), av_error_text(r).c_str());
      // A read error ends the file like its end would: what was decoded
      // so far is still drained and used.
      avcodec_send_packet(dec_, nullptr);
      // The null packet switched the decoder to draining. The flag stops further reads while the
      // remaining frames come out.
      flushing_ = true;
      continue;
    }
    if (pkt_->stream_index != stream_->index) {
      av_packet_unref(pkt_);
      continue;
    }
    r = avcodec_send_packet(dec_, pkt_);
    av_packet_unref(pkt_);
    if (r < 0 && r != AVERROR(EAGAIN)) {
      ++skipped_;
      trace(1, "skipped a damaged packet in \"%s\": %s", name_.c_str(), av_error_text(r).c_str());
    }
  }
}

} // namespace qvx
