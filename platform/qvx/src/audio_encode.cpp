/*
 * Cuts interleaved 16-bit blocks of varying length into frames of the size the encoder takes.
 * open() chooses sample format, rate and bit rate, starts the encoder, then sets up the converter
 * and the FIFO that write() depends on. write() converts a block into a scratch buffer, queues it
 * and encodes as many whole frames as the FIFO holds. close() encodes the remainder and finishes
 * the file. The converter changes just the sample format, so callers must deliver samples already
 * at rate() and channels().
 */
#include "audio_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "error_state.h"
#include "qvx.h"
#include "text_format.h"
#include "trace_log.h"

namespace qvx {
namespace {

AVSampleFormat pick_sample_format(const AVCodec* codec) {
  const AVSampleFormat* fmts = codec->sample_fmts;
  if (fmts == nullptr) return AV_SAMPLE_FMT_S16;
  // 16-bit first: the blocks are 16-bit, so this avoids a conversion.
  for (AVSampleFormat want : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT}) {
    for (const AVSampleFormat* p = fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
      if (*p == want) return want;
    }
  }
  // None of the four preferred formats is listed, so the encoder's first one is taken and the
  // converter from open() produces it.
  return fmts[0];
}

// Returns the input rate when the encoder lists it or lists nothing, else the nearest listed rate.
// For example, 24000 Hz into WMA gives 22050, which is 1950 away while 32000 is 8000 away. On a
// tie the rate listed earlier wins.
int pick_rate(const AVCodec* codec, int in_rate) {
  // The WMA encoders list no rates but refuse anything above 48 kHz.
  static const int kWmaRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000, 0};
  const int* rates = codec->supported_samplerates;
  if (rates == nullptr && (codec->id == AV_CODEC_ID_WMAV1 || codec->id == AV_CODEC_ID_WMAV2))
    rates = kWmaRates;
  if (rates == nullptr || *rates == 0) return in_rate;
  int best = rates[0];
  for (const int* r = rates; *r != 0; ++r) {
    if (*r == in_rate) return in_rate;
    if (std::abs(*r - in_rate) < std::abs(best - in_rate)) best = *r;
  }
  return best;
}

} // namespace

AudioOutput::~AudioOutput() {
  swr_free(&conv_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  av_frame_free(&frame_);
  // The planes share one allocation that starts at tmp_[0], so the samples are freed first and the
  // pointer array after them.
  if (tmp_ != nullptr) av_freep(&tmp_[0]);
  av_freep(&tmp_);
}

bool AudioOutput::open(const std::string& name, const OutputChoice& choice, const Preset& preset, int in_rate,
                       int in_channels, std::string& error) {
  if (!prepare(name, choice, error)) return false;
  AVCodecContext* c = enc_;
  c->sample_fmt = pick_sample_format(choice.codec);
  c->sample_rate = pick_rate(choice.codec, in_rate > 0 ? in_rate : 44100);
  av_channel_layout_default(&c->ch_layout, in_channels >= 2 ? 2 : 1);
  c->time_base = AVRational{1, c->sample_rate};
  // Turns presets 1 to 3 into table indexes 0 to 2. Preset 2 in stereo with AAC, for example, asks
  // for 80000 * 2 = 160000 bit/s.
  const int level = std::clamp(preset.level, 1, 3) - 1;
  const int64_t stereo = c->ch_layout.nb_channels >= 2 ? 2 : 1;
  if (choice.codec->id == AV_CODEC_ID_FLAC) {
    static const int kLevel[] = {0, 5, 8};
    c->compression_level = kLevel[level];
  } else if (choice.codec->id == AV_CODEC_ID_WMAV2) {
    static const int64_t kRate[] = {32000, 64000, 96000}; // per channel
    c->bit_rate = kRate[level] * stereo;
  } else if (choice.codec->id != AV_CODEC_ID_PCM_S16LE) {
    static const int64_t kRate[] = {48000, 80000, 128000}; // per channel
    c->bit_rate = kRate[level] * stereo;
  }
  // FFmpeg's own Vorbis encoder is marked experimental; it is used only when
  // libvorbis is absent.
  if (std::strcmp(choice.codec->name, "vorbis") == 0) c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (!start(nullptr, error)) return false;

  // FFmpeg fills in frame_size when the encoder is opened, so this must come after start().
  // Encoders without a fixed frame size get blocks of 4096.
  frame_size_ = c->frame_size > 0 && !(choice.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                    ? c->frame_size
                    : 4096;
  // This is just a starting capacity, as av_audio_fifo_write enlarges the FIFO when a block needs
  // more room.
  fifo_ = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, frame_size_ * 2);
  frame_ = av_frame_alloc();
  AVChannelLayout in_layout;
  av_channel_layout_default(&in_layout, c->ch_layout.nb_channels);
  // Input and output rate are equal, so nothing is resampled here.
  int err = swr_alloc_set_opts2(&conv_, &c->ch_layout, c->sample_fmt, c->sample_rate, &in_layout,
                                AV_SAMPLE_FMT_S16, c->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (fifo_ == nullptr || frame_ == nullptr || err < 0 || swr_init(conv_) < 0) {
    error_code_ = QVX_ERR_CODEC;
    error = format("Cannot set up audio conversion for \"%s\"", name.c_str());
    return false;
  }
  trace(1, "audio output \"%s\": %d Hz, %d channels, %s, %lld bit/s, blocks of %d", name.c_str(),
        c->sample_rate, c->ch_layout.nb_channels, av_get_sample_fmt_name(c->sample_fmt),
        static_cast<long long>(c->bit_rate), frame_size_);
  return true;
}

bool AudioOutput::write(const int16_t* samples, int frames, std::string& error) {
  if (frames <= 0) return true;
  if (frames > tmp_capacity_) {
    if (tmp_ != nullptr) av_freep(&tmp_[0]);
    av_freep(&tmp_);
    // Cleared before allocating, so that after a failure a later call does not take the freed
    // buffer for usable.
    tmp_capacity_ = 0;
    if (av_samples_alloc_array_and_samples(&tmp_, nullptr, enc_->ch_layout.nb_channels, frames,
                                           enc_->sample_fmt, 0) < 0) {
      error_code_ = QVX_ERR_MEMORY;
      error = format("Out of memory for audio output \"%s\"", name_.c_str());
      return false;
    }
    tmp_capacity_ = frames;
  }
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(samples)};
  int n = swr_convert(conv_, tmp_, tmp_capacity_, in, frames);
  if (n < 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(tmp_), n) < n) {
    error_code_ = QVX_ERR_CODEC;
    error = format("Cannot convert audio for \"%s\"", name_.c_str());
    return false;
  }
  // With frames of 1024 and blocks of 1500, the first call encodes one frame and leaves 476
  // samples queued for the next call.
  while (av_audio_fifo_size(fifo_) >= frame_size_) {
    if (!encode_from_fifo(frame_size_, error)) return false;
  }
  return true;
}

bool AudioOutput::encode_from_fifo(int frames, std::string& error) {
  // A fresh buffer is taken for each frame, because the encoder may still hold a reference to the
  // previous one.
  av_frame_unref(frame_);
  frame_->nb_samples = frames;
  frame_->format = enc_->sample_fmt;
  frame_->sample_rate = enc_->sample_rate;
  if (av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_, 0) < 0) {
    error_code_ = QVX_ERR_MEMORY;
    error = format("Out of memory for audio output \"%s\"", name_.c_str());
    return false;
  }
  int got = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frames);
  // Happens when close() asks for a full frame: with 300 samples left of 1024, the other 724
  // become silence.
  if (got < frames) {
    av_samples_set_silence(frame_->data, std::max(got, 0), frames - std::max(got, 0),
                           enc_->ch_layout.nb_channels, enc_->sample_fmt);
  }
  // The time base is 1/sample_rate, so the time stamp is simply the number of samples encoded
  // before this frame.
  frame_->pts = next_pts_;
  next_pts_ += frames;
  return encode(frame_, error);
}

bool AudioOutput::close(std::string& error) {
  bool ok = true;
  if (is_open()) {
    int left = av_audio_fifo_size(fifo_);
    if (left > 0) {
      // Codecs with fixed frames get the last one padded with silence.
      const bool short_ok =
          codec_->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
      ok = encode_from_fifo(short_ok ? left : frame_size_, error);
    }
  }
  // The file is still finished after a failed last frame, but the caller gets the first error and
  // not one from finishing.
  if (!ok) {
    std::string ignored;
    finish(ignored);
    return false;
  }
  return finish(error);
}

} // namespace qvx
