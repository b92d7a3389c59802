// The audio output file: interleaved 16-bit blocks in, the chosen codec out.
#pragma once

#include <cstdint>

#include "encode_common.h"

struct SwrContext;
struct AVAudioFifo;

namespace qvx {

class AudioOutput : public EncodedOutput {
 public:
  AudioOutput() { what_ = "audio"; }
  ~AudioOutput();

  // Picks the rate nearest to `in_rate` the encoder supports and mono or
  // stereo after `in_channels`.
  bool open(const std::string& name, const OutputChoice& choice, const Preset& preset, int in_rate,
            int in_channels, std::string& error);
  int rate() const { return enc_ ? enc_->sample_rate : 0; }
  int channels() const { return enc_ ? enc_->ch_layout.nb_channels : 0; }
  AVChannelLayout* layout() { return enc_ ? &enc_->ch_layout : nullptr; }

  bool write(const int16_t* samples, int frames, std::string& error);
  // Encodes what is left (padded with silence where the codec needs whole
  // frames) and closes the file.
  bool close(std::string& error);

 private:
  bool encode_from_fifo(int frames, std::string& error);

  SwrContext* conv_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  uint8_t** tmp_ = nullptr;
  int tmp_capacity_ = 0;
  int frame_size_ = 0;
  int64_t next_pts_ = 0;
};

} // namespace qvx
