/*
 * Converts BGRA pictures to the encoder's pixel format and feeds them to the encoder set up
 * through the inherited prepare() and start(). open() has to succeed before write(), which uses
 * the frame and the converter without checking them. One frame buffer is reused from picture to
 * picture, and close() only passes on to finish(). The free function and time_base_for() hold no
 * state; they compute a size and a time base of the kind open() takes.
 */
#include "video_encode.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "error_state.h"
#include "qvx.h"
#include "text_format.h"
#include "trace_log.h"

namespace qvx {

void output_size(const Preset& preset, int width, int height, int& out_width, int& out_height) {
  // 0 stands for no limit, so other options only round the size down to even.
  int max_w = 0, max_h = 0;
  if (preset.option == 1) max_w = 640, max_h = 480;
  if (preset.option == 2) max_w = 320, max_h = 240;
  double scale = 1.0;
  if (max_w > 0 && (width > max_w || height > max_h)) {
    // The smaller ratio keeps both sides inside the limit: 660x100 under option 1 takes 640/660
    // rather than 480/100 and becomes 640x96.
    scale = std::min(static_cast<double>(max_w) / width, static_cast<double>(max_h) / height);
  }
  // 4:2:0 chroma needs even sizes; 2x2 is the smallest picture kept.
  out_width = std::max(2, static_cast<int>(width * scale) & ~1);
  out_height = std::max(2, static_cast<int>(height * scale) & ~1);
}

AVRational VideoOutput::time_base_for(const OutputChoice& choice, AVRational rate, bool keep_timing) {
  if (keep_timing && std::strcmp(choice.muxer, "avi") != 0) return AVRational{1, 30000};
  AVRational tb{1, 25};
  // MPEG-4 part 2 cannot code a time base denominator above 65535.
  av_reduce(&tb.num, &tb.den, rate.den, rate.num, 65535);
  // A rate with a zero numerator or denominator ends here and falls back to 25 frames a second.
  if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 25};
  return tb;
}

// Both calls accept null, so this also suits an open() that failed halfway.
VideoOutput::~VideoOutput() {
  sws_freeContext(sws_);
  av_frame_free(&frame_);
}

bool VideoOutput::open(const std::string& name, const OutputChoice& choice, const Preset& preset, int width,
                       int height, AVRational rate, AVRational time_base, std::string& error) {
  if (!prepare(name, choice, error)) return false;
  AVCodecContext* c = enc_;
  c->width = width;
  c->height = height;
  c->time_base = time_base;
  c->framerate = rate;
  c->sample_aspect_ratio = AVRational{1, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  if (const AVPixelFormat* fmts = choice.codec->pix_fmts) {
    bool has420 = false;
    for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p) has420 |= *p == AV_PIX_FMT_YUV420P;
    // 4:2:0 stays when the codec publishes no list; otherwise a codec without it gets its own
    // first format.
    if (!has420) c->pix_fmt = fmts[0];
  }
  // One frame period in time base units, at least 1: 25 frames a second at 1/30000 gives 1200.
  default_duration_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), time_base));
  const int level = std::clamp(preset.level, 1, 3) - 1;
  AVDictionary* opts = nullptr;
  // Freed on every way out, an exception from an error text included.
  struct OptionsFree {
    // A reference, because the calls given &opts may replace the pointer, and the final one must
    // be freed.
    AVDictionary*& d;
    ~OptionsFree() { av_dict_free(&d); }
  } const free_opts{opts};
  if (std::strcmp(choice.codec->name, "libx264") == 0) {
    static const char* const kSpeed[] = {"ultrafast", "veryfast", "medium"};
    static const char* const kCrf[] = {"28", "23", "20"};
    av_dict_set(&opts, "preset", kSpeed[level], 0);
    av_dict_set(&opts, "crf", kCrf[level], 0);
    // x264 then builds no log lines at all, its statistics at close
    // included; the context's offset covers what FFmpeg's wrapper logs.
    av_dict_set(&opts, "x264-params", "log=-1", 0);
  } else if (choice.codec->id == AV_CODEC_ID_H264) {
    static const int64_t kBitsPerPixel[] = {2, 4, 8}; // tenths of a bit per pixel per frame
    // Computed in 64 bits. 320x240 at 25 frames a second and level 2 gives 76800 * 25 * 4 / 10 =
    // 768000 bits a second.
    c->bit_rate = static_cast<int64_t>(width) * height * std::max(1, rate.num / std::max(1, rate.den)) *
                  kBitsPerPixel[level] / 10;
  } else {
    // MPEG-4 part 2 and WMV 8: constant quantiser, a plain quality knob.
    static const int kQuant[] = {8, 4, 2};
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // global_quality is in lambda units, hence the factor; it counts only with the QSCALE flag
    // set. A lower quantiser means better quality.
    c->global_quality = FF_QP2LAMBDA * kQuant[level];
    c->gop_size = 12;
  }
  if (!start(&opts, error)) return false;
  frame_ = av_frame_alloc();
  if (frame_ == nullptr) {
    error_code_ = QVX_ERR_MEMORY;
    error = format("Out of memory for video output \"%s\"", name.c_str());
    return false;
  }
  frame_->format = c->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    error_code_ = QVX_ERR_MEMORY;
    error = format("Out of memory for video output \"%s\"", name.c_str());
    return false;
  }
  // Source and target sizes are equal: only the pixel format changes, so scaling must happen
  // before write().
  sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, c->pix_fmt, SWS_BILINEAR, nullptr,
                        nullptr, nullptr);
  if (sws_ == nullptr) {
    error_code_ = QVX_ERR_CODEC;
    error = format("Cannot convert frames to %s for \"%s\"", av_get_pix_fmt_name(c->pix_fmt), name.c_str());
    return false;
  }
  trace(1, "video output \"%s\": %dx%d %s, time base %d/%d, rate %d/%d", name.c_str(), width, height,
        av_get_pix_fmt_name(c->pix_fmt), time_base.num, time_base.den, rate.num, rate.den);
  return true;
}

bool VideoOutput::write(const AVFrame* bgra, int64_t pts, std::string& error) {
  // The encoder may still hold the previous frame's buffer as a reference.
  if (av_frame_make_writable(frame_) < 0) {
    error_code_ = QVX_ERR_MEMORY;
    error = format("Out of memory for video output \"%s\"", name_.c_str());
    return false;
  }
  sws_scale(sws_, bgra->data, bgra->linesize, 0, enc_->height, frame_->data, frame_->linesize);
  frame_->pts = pts;
  return encode(frame_, error);
}

bool VideoOutput::close(std::string& error) {
  return finish(error);
}

} // namespace qvx
