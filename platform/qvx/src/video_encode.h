// The video output file: 32-bit frames in, the chosen codec out.
#pragma once

#include "encode_common.h"

struct SwsContext;

namespace qvx {

class VideoOutput : public EncodedOutput {
 public:
  VideoOutput() { what_ = "video"; }
  ~VideoOutput();

  // Time base the frames' pts will be given in: the nominal frame period
  // when frames are renumbered; with kept timing a fine clock, except for
  // AVI, which stores one chunk per frame period and so keeps time only on
  // the frame grid.
  static AVRational time_base_for(const OutputChoice& choice, AVRational rate, bool keep_timing);

  // Width and height must be even. `rate` is the nominal frame rate.
  bool open(const std::string& name, const OutputChoice& choice, const Preset& preset, int width, int height,
            AVRational rate, AVRational time_base, std::string& error);
  // Encodes a BGRA frame of the opened size with `pts` in the time base.
  bool write(const AVFrame* bgra, int64_t pts, std::string& error);
  bool close(std::string& error);

 private:
  SwsContext* sws_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// Output size for a first frame of `width` x `height` under `preset`:
// shrunk to the option's limit with the aspect ratio kept, and even.
void output_size(const Preset& preset, int width, int height, int& out_width, int& out_height);

} // namespace qvx
