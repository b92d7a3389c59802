// Muxer and encoder pair shared by the video and the audio output.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "output_formats.h"

namespace qvx {

class EncodedOutput {
 public:
  EncodedOutput() = default;
  EncodedOutput(const EncodedOutput&) = delete;
  EncodedOutput& operator=(const EncodedOutput&) = delete;
  ~EncodedOutput();

  bool is_open() const { return header_written_; }
  const std::string& name() const { return name_; }
  AVCodecContext* encoder() { return enc_; }
  // QVX_ERR_* of the last failure.
  int32_t error_code() const { return error_code_; }

 protected:
  // Allocates the muxer and the encoder context; the caller then sets the
  // encoder's parameters and calls start().
  bool prepare(const std::string& name, const OutputChoice& choice, std::string& error);
  // Opens the encoder, creates the file and writes the header.
  bool start(AVDictionary** codec_options, std::string& error);
  // Sends `frame` (null: drain) and writes every packet that comes out.
  bool encode(const AVFrame* frame, std::string& error);
  // Drains the encoder, writes the trailer and closes the file.
  bool finish(std::string& error);
  // Closes without a trailer (after a failure); the file stays as written.
  void abandon();

  const char* what_ = "video";
  std::string name_;
  AVFormatContext* oc_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* st_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool header_written_ = false;
  int64_t bytes_ = 0;
  // Packet duration (encoder time base) for packets the encoder leaves
  // without one; MP4 edit lists drop a last frame of unknown duration.
  int64_t default_duration_ = 0;
  int32_t error_code_ = 0;
};

} // namespace qvx
